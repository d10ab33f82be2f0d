// Transparent serial channel against the simulated camera's serial port: exact command packets,
// delivery of what the camera sends (and what it must skip), reconnects and closing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/SerialPortService.h"
#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "support/LibraryFixture.h"

using testsupport::LibraryFixture;
using Bytes = std::vector<uint8_t>;

namespace {

// Turns bytes into text such as "0a ff ", so a failed comparison prints two readable lines of hex.
std::string Hex(const Bytes& bytes) {
    std::string out;
    // Two digits, a space and the terminating zero fill these four chars exactly.
    char piece[4];
    for (uint8_t b : bytes) {
        std::snprintf(piece, sizeof piece, "%02x ", b);
        out += piece;
    }
    return out;
}

struct Delivery {
    uint32_t value;
    Bytes data;     // the delivered bytes
    Bytes buffer;   // the whole 256-byte buffer the callback was given
};

// Collects what the callback delivers.
struct Inbox {
    // Guards deliveries, which the callback appends to while the test reads. Code that touches the
    // vector must hold it.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Delivery> deliveries;

    static void Callback(uint32_t value, const uint8_t* data, uint32_t length, void* user) {
        auto* inbox = static_cast<Inbox*>(user);
        // Copies 256 bytes from data whatever length says, so it relies on being handed a full
        // 256-byte buffer. The bytes past length are kept so that a test can check they are zero.
        // The copying is done before the lock is taken.
        Delivery d{value, Bytes(data, data + length), Bytes(data, data + 256)};
        {
            std::lock_guard<std::mutex> guard(inbox->lock);
            inbox->deliveries.push_back(std::move(d));
        }
        inbox->changed.notify_all();
    }
    // Counts deliveries since the Inbox was made, not since this call. The predicate is tested
    // before sleeping, so a message that arrived earlier is not missed; false means the time ran
    // out with fewer than count.
    bool WaitFor(size_t count, int timeoutMs = 4000) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                [&] { return deliveries.size() >= count; });
    }
    // Returns a copy, so the test can look through it unlocked while further messages arrive.
    std::vector<Delivery> Snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        return deliveries;
    }
};

Bytes Range(size_t size) {
    Bytes out(size);
    // Gives 1, 8, 15 and so on, wrapping at 256: index 36 gives 253 and index 37 gives 4. As 7 is
    // odd, 256 consecutive bytes are all different, so a shifted or lost byte shows up in a
    // comparison.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
    return out;
}

class SerialTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        handle = Login();
        ASSERT_GE(handle, 1);
    }
    // Without a box, messages go to the fixture's inbox; the pointer is handed over as the
    // callback's user argument.
    bool Open(uint32_t port = 2, Inbox* box = nullptr) {
        return ZOVRA_OpenTransparantSerialControl(handle, port, &Inbox::Callback, box != nullptr ? box : &inbox);
    }
    bool SendText(const std::string& text) {
        return ZOVRA_SendTransparantSerialControl(handle, 3, 0, 0, 0, 0, reinterpret_cast<const uint8_t*>(text.data()),
                                                  static_cast<uint32_t>(text.size()));
    }
    // Sets code 2 through a refusal of its own, so a later "code unchanged" is visible.
    static void MarkCode() { ZOVRA_SetSetting("NoSuchSetting", ""); }

    camsim::SerialPortService serial{sim};
    Inbox inbox;
    int32_t handle = -1;
};

TEST_F(SerialTest, CommandPacketsOfEachKind) {
    ASSERT_TRUE(Open(0x102));  // only the low byte goes out
    ASSERT_TRUE(serial.WaitForLogins(1, 3000));
    const Bytes data5 = {'h', 'e', 'l', 'l', 'o'};
    const Bytes data228 = Range(228);
    // Payload byte 0 is the kind and byte 12 is 1. Kinds 0 to 2 carry the port in byte 4, kind 3
    // the data length there. Kind 0 sends just the low byte of value (0x1234 gives 0x34), kind 1
    // adds b1 and b2 but not b3. Kind 2 puts b1 to b3 in bytes 5 to 7 and value low byte first
    // from byte 8: 9600 is 0x2580, so 0x80, 0x25. Kind 3 ignores value and b1 to b3.
    struct Case {
        int32_t kind;
        uint32_t value;
        uint8_t b1, b2, b3;
        Bytes data;
        Bytes payload;  // after the INF header
    } cases[] = {
        {0, 9, 7, 7, 7, {}, {0, 0, 0, 0, 2, 9, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {0, 0x1234, 0, 0, 0, data5, {0, 0, 0, 0, 2, 0x34, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},  // data ignored
        {1, 0x77, 8, 1, 3, {}, {1, 0, 0, 0, 2, 0x77, 8, 1, 0, 0, 0, 0, 1, 0, 0, 0}},
        {2, 9600, 8, 0, 1, {}, {2, 0, 0, 0, 2, 8, 0, 1, 0x80, 0x25, 0, 0, 1, 0, 0, 0}},
        {3, 99, 1, 2, 3, data5, {3, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}},
        {3, 0, 0, 0, 0, {}, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
    };
    // The service's command count runs on through the whole test, so the target goes up by one per
    // send. Waiting for it makes back() the packet just sent.
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        ASSERT_TRUE(ZOVRA_SendTransparantSerialControl(handle, c.kind, c.value, c.b1, c.b2, c.b3,
                                                       c.data.empty() ? nullptr : c.data.data(),
                                                       static_cast<uint32_t>(c.data.size())));
        ASSERT_TRUE(serial.WaitForCommands(++seen, 3000));
        Bytes expected = zovra::BuildInfPacket(19, c.payload.data(), c.payload.size());
        EXPECT_EQ(Hex(expected), Hex(serial.Commands().back().bytes));
    }
    // The largest send: 228 bytes, a 256-byte packet.
    ASSERT_TRUE(ZOVRA_SendTransparantSerialControl(handle, 3, 0, 0, 0, 0, data228.data(), 228));
    ASSERT_TRUE(serial.WaitForCommands(++seen, 3000));
    const Bytes last = serial.Commands().back().bytes;
    // 12 bytes of INF header, 16 fixed payload bytes and 228 of data make 256. The big-endian size
    // at offset 8 leaves out the header (16 + 228 = 244); the little-endian data length at offset
    // 16 is payload byte 4.
    ASSERT_EQ(256u, last.size());
    EXPECT_EQ(244u, zovra::load_be32(last.data() + 8));
    EXPECT_EQ(228u, zovra::load_le32(last.data() + 16));
    EXPECT_EQ(data228, Bytes(last.begin() + 28, last.end()));
    EXPECT_EQ(1, serial.Connections()) << "sends share the connection made at open";
}

TEST_F(SerialTest, RefusedSendsSendNothing) {
    const Bytes big = Range(229);
    // Starts from code 2, so the 7 below must come from the refused send itself.
    MarkCode();
    EXPECT_FALSE(SendText("x")) << "no channel open yet";
    EXPECT_EQ(7u, ZOVRA_GetLastError());
    ASSERT_TRUE(Open());
    struct Case {
        const char* what;
        int32_t kind;
        const uint8_t* data;
        uint32_t length;
        uint32_t code;  // 0: unchanged
    } cases[] = {
        {"kind 4", 4, nullptr, 0, 0},
        {"kind -1", -1, nullptr, 0, 0},
        {"229 bytes", 3, big.data(), 229, ZOVRA_ERR_INVALID_PARAM},
        {"null data", 3, nullptr, 4, ZOVRA_ERR_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZOVRA_CloseTransparantSerialControl(-3);  // code 9: the marker a refusal without a code keeps
        EXPECT_FALSE(ZOVRA_SendTransparantSerialControl(handle, c.kind, 0, 0, 0, 0, c.data, c.length));
        // A bad kind leaves the 9 set just above in place, while a bad length or null data
        // replaces it with ZOVRA_ERR_INVALID_PARAM.
        EXPECT_EQ(c.code == 0 ? 9u : c.code, ZOVRA_GetLastError());
    }
    // No login has this handle. The last case left ZOVRA_ERR_INVALID_PARAM behind, so the 9 is
    // newly set here.
    EXPECT_FALSE(ZOVRA_SendTransparantSerialControl(handle + 5, 0, 0, 0, 0, 0, nullptr, 0));
    EXPECT_EQ(9u, ZOVRA_GetLastError());
    EXPECT_FALSE(ZOVRA_OpenTransparantSerialControl(handle + 5, 1, nullptr, nullptr));
    EXPECT_EQ(9u, ZOVRA_GetLastError());
    // Gives a packet that was sent by mistake time to arrive; checking at once could pass too
    // early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(serial.Commands().empty());
}

TEST_F(SerialTest, MessagesFromTheCameraReachTheCallback) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(serial.WaitForLogins(1, 3000));
    const Bytes five = {1, 2, 3, 4, 5};
    const Bytes full = Range(256);
    const Bytes longer = Range(300);
    ASSERT_TRUE(serial.SendData(0xBEEF, five));
    ASSERT_TRUE(serial.SendData(7, {}));                          // count 0 is delivered too
    ASSERT_TRUE(serial.SendMessage(21, {9, 9, 9, 9, 9, 9, 9, 9}));  // not serial data: skipped whole
    ASSERT_TRUE(serial.SendData(8, full));
    ASSERT_TRUE(serial.SendData(9, longer));                      // cut to 256, the rest passed over
    ASSERT_TRUE(serial.SendMessage(2, {}));                       // an empty message of another type
    ASSERT_TRUE(serial.SendData(10, five));                       // still in step
    // Seven messages went out and two are to be skipped. The one with value 10 was sent last, so a
    // skipped message delivered by mistake would come before it and upset the comparison below.
    ASSERT_TRUE(inbox.WaitFor(5));
    auto got = inbox.Snapshot();
    ASSERT_EQ(5u, got.size());
    struct Expect {
        uint32_t value;
        Bytes data;
    } expected[] = {{0xBEEF, five}, {7, {}}, {8, full}, {9, Bytes(longer.begin(), longer.begin() + 256)}, {10, five}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].value, got[i].value);
        EXPECT_EQ(Hex(expected[i].data), Hex(got[i].data));
        // The last delivery has 5 bytes and follows one of 256, so bytes left over from the longer
        // message would be found here.
        for (size_t k = got[i].data.size(); k < 256; ++k) ASSERT_EQ(0, got[i].buffer[k]) << "zeroed at " << k;
    }
    EXPECT_EQ(1, serial.Connections()) << "nothing here breaks the connection";
}

TEST_F(SerialTest, SendAfterTheCameraDroppedTheConnectionReconnects) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(SendText("one"));
    ASSERT_TRUE(serial.WaitForCommands(1, 3000));
    serial.DropConnection();
    // The old connection must be gone before the next send, or "two" could still go out on it.
    ASSERT_TRUE(sim.WaitNoOpenConnections(3000));
    ASSERT_TRUE(SendText("two"));
    ASSERT_TRUE(serial.WaitForCommands(2, 3000)) << "the packet must not be lost on the dead connection";
    auto commands = serial.Commands();
    EXPECT_NE(commands[0].connectionId, commands[1].connectionId);
    EXPECT_EQ(2, serial.Logins()) << "the new connection logs in before the packet";
    // Offset 28 is the first data byte, after 12 bytes of header and 16 fixed payload bytes.
    EXPECT_EQ('t', commands[1].bytes[28]);
    // The worker follows the new connection.
    ASSERT_TRUE(serial.SendData(1, {'o', 'k'}));
    ASSERT_TRUE(inbox.WaitFor(1));
    EXPECT_EQ((Bytes{'o', 'k'}), inbox.Snapshot()[0].data);
}

TEST_F(SerialTest, GarbageFromTheCameraDropsTheConnectionAndTheNextSendRecovers) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(serial.WaitForLogins(1, 3000));
    // The size at offset 8 says 4 and four bytes do follow, so the length is consistent in itself.
    ASSERT_TRUE(serial.SendRaw({'X', 'Y', 'Z', 20, 0, 1, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0}));
    ASSERT_TRUE(sim.WaitNoOpenConnections(3000)) << "out of step: the library closes the connection";
    EXPECT_TRUE(inbox.Snapshot().empty());
    ASSERT_TRUE(SendText("again"));
    ASSERT_TRUE(serial.WaitForCommands(1, 3000));
    ASSERT_TRUE(serial.SendData(3, {'y'}));
    ASSERT_TRUE(inbox.WaitFor(1));
    EXPECT_EQ(3u, inbox.Snapshot()[0].value);
}

TEST_F(SerialTest, SecondOpenKeepsThePortAndReplacesTheCallback) {
    Inbox second;
    ASSERT_TRUE(Open(5, &inbox));
    ASSERT_TRUE(Open(6, &second));
    ASSERT_TRUE(ZOVRA_SendTransparantSerialControl(handle, 0, 1, 0, 0, 0, nullptr, 0));
    ASSERT_TRUE(serial.WaitForCommands(1, 3000));
    // Offset 16 is payload byte 4, the port: still 5 from the first open, not 6.
    EXPECT_EQ(5, serial.Commands()[0].bytes[16]);
    EXPECT_EQ(1, serial.Connections()) << "the second open does not connect again";
    ASSERT_TRUE(serial.SendData(1, {1}));
    EXPECT_TRUE(second.WaitFor(1));
    EXPECT_TRUE(inbox.Snapshot().empty());
    ZOVRA_CloseTransparantSerialControl(handle);  // no callback into second after this
}

TEST_F(SerialTest, FailedOpenKeepsTheChannelAndASendConnects) {
    serial.SetLoginReply(camsim::SerialPortService::LoginReply::WrongType);
    MarkCode();
    EXPECT_FALSE(Open(4));
    EXPECT_EQ(2u, ZOVRA_GetLastError()) << "the code stays as it was";
    serial.SetLoginReply(camsim::SerialPortService::LoginReply::Accept);
    // No second open is made: this send has to connect and log in by itself, using port 4 kept
    // from the failed open.
    ASSERT_TRUE(ZOVRA_SendTransparantSerialControl(handle, 0, 1, 0, 0, 0, nullptr, 0));
    ASSERT_TRUE(serial.WaitForCommands(1, 3000));
    EXPECT_EQ(4, serial.Commands()[0].bytes[16]);
    ASSERT_TRUE(serial.SendData(2, {'r'}));
    ASSERT_TRUE(inbox.WaitFor(1)) << "the channel receives after the send connected it";
}

TEST_F(SerialTest, CloseLogoutAndCleanupEndTheChannel) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(serial.WaitForLogins(1, 3000));
    EXPECT_TRUE(ZOVRA_CloseTransparantSerialControl(handle));
    EXPECT_TRUE(ZOVRA_CloseTransparantSerialControl(handle)) << "closing twice";
    EXPECT_TRUE(sim.WaitNoOpenConnections(3000));
    MarkCode();
    EXPECT_FALSE(SendText("x"));
    // The login is still valid and just the channel is gone, hence 7. After the logout below the
    // handle itself is unknown, and the same send gives 9.
    EXPECT_EQ(7u, ZOVRA_GetLastError());

    ASSERT_TRUE(Open());
    ASSERT_TRUE(serial.WaitForLogins(2, 3000));
    ASSERT_TRUE(ZOVRA_Logout(handle));
    EXPECT_TRUE(sim.WaitNoOpenConnections(3000)) << "logout closes the channel";
    EXPECT_FALSE(SendText("x"));
    EXPECT_EQ(9u, ZOVRA_GetLastError());
    EXPECT_FALSE(ZOVRA_CloseTransparantSerialControl(handle + 3));
    EXPECT_EQ(9u, ZOVRA_GetLastError());

    handle = Login();
    ASSERT_TRUE(Open());
    // Logins are counted over the whole test, so this third open waits for 3.
    ASSERT_TRUE(serial.WaitForLogins(3, 3000));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZOVRA_Cleanup());
    EXPECT_LT(testsupport::SecondsSince(start), 3.0);
    EXPECT_TRUE(sim.WaitNoOpenConnections(3000)) << "cleanup closes the channel";
    ASSERT_TRUE(ZOVRA_Init());
}

}  // namespace

namespace {

// A callback that answers every message with a send of its own, after a pause long enough for
// another thread to start closing the channel meanwhile.
struct Echo {
    int32_t handle = -1;
    // Set on the callback's thread and read on the test's, hence atomic.
    std::atomic<bool> entered{false};
    std::atomic<bool> answered{false};
    static void Callback(uint32_t, const uint8_t*, uint32_t, void* user) {
        auto* self = static_cast<Echo*>(user);
        self->entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ZOVRA_SendTransparantSerialControl(self->handle, 0, 1, 0, 0, 0, nullptr, 0);
        self->answered = true;
    }
};

}  // namespace

TEST_F(SerialTest, CloseWhileTheCallbackSendsDoesNotDeadlock) {
    Echo echo;
    echo.handle = handle;
    ASSERT_TRUE(ZOVRA_OpenTransparantSerialControl(handle, 2, &Echo::Callback, &echo));
    ASSERT_TRUE(serial.WaitForLogins(1, 3000));
    ASSERT_TRUE(serial.SendData(1, {'q'}));
    // Close must begin while the callback is inside its 300 ms pause, so the test waits for
    // entered first.
    ASSERT_TRUE(testsupport::WaitFor([&] { return echo.entered.load(); }, 4000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZOVRA_CloseTransparantSerialControl(handle));
    // If close held a lock the callback's send needs while waiting for that callback to end,
    // neither could go on. The pause accounts for about 0.3 s of the 2 s allowed.
    EXPECT_LT(testsupport::SecondsSince(start), 2.0);
    // Echo lives on this test's stack, so the callback must have finished with it before the test
    // returns.
    EXPECT_TRUE(echo.answered.load()) << "the callback's send returned before the close did";
}
