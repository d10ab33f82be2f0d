// Decoder sessions against camsim's decoder: login, the device-type query and the configuration
// commands with the exact bytes the device received. The tests run in a network namespace of
// their own where they can (the query's local ports 5100 to 5199 are shared by the whole host).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/DecoderService.h"
#include "camsim/DeviceAnswerService.h"
#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "support/DecoderConfigRead.h"
#include "support/LibraryFixture.h"
#include "support/PrivateNetwork.h"
#include "support/ProcessResources.h"
#include "support/WineLimits.h"
#include "zovra.h"

namespace {

using camsim::DecoderService;
using camsim::DeviceAnswerService;
using testsupport::SecondsSince;

uint32_t LastError() { return ZOVRA_GetLastError(); }

// The body of each test starts with one simulated camera that has a decoder service attached, a
// separate answer service for the device-type query on the same address, and an initialised
// library. Tests change what the device does through `decoder`, `device` and `sim`, then check
// both the library's return and error code and the packets the simulator recorded.
class DecoderTest : public ::testing::Test {
protected:
    // The order matters: the decoder service is attached before the simulator starts, and the
    // identity is set before the answer service starts, so no connection or query can meet a
    // half-prepared device.
    void SetUp() override {
        const std::string why = testsupport::WineLacks(testsupport::kWineUdpSource);
        if (!why.empty()) GTEST_SKIP() << why;
        // Without root the tests share the host's loopback, where a parallel query may take the
        // same local port now and then.
        if (geteuid() == 0) {
            // A socket stays in the network namespace it was created in, so this has to come
            // before the simulator, the answer service and the library open theirs.
            ASSERT_EQ(testsupport::EnterPrivateNetwork(), "");
        }
        decoder = std::make_unique<DecoderService>(sim);
        ASSERT_TRUE(sim.Start());
        camsim::DeviceIdentity identity;
        // This is one of the types that a login accepts as a decoder, so tests that use the
        // configuration commands need not choose a type themselves.
        identity.deviceType = 0x20009;
        device.SetIdentity(identity);
        // The type query goes to the address given at login, so the answer service has to share
        // the simulator's address.
        ASSERT_TRUE(device.Start(sim.AddressValue()));
        ASSERT_TRUE(ZOVRA_Init());
    }
    // googletest calls this after a skipped or failed SetUp too, so the three calls can run when
    // the library was not initialised and neither service was started.
    void TearDown() override {
        ZOVRA_Cleanup();
        device.Stop();
        sim.Stop();
    }
    // Gives the new handle, or -1 when the login fails. It does not store the handle in `handle_`;
    // a test that needs it there assigns it itself.
    int32_t Login() { return ZOVRA_LoginDec(sim.Address().c_str(), sim.InfPort(), "admin", "secret", this); }
    int32_t DecoderHandle() const { return handle_; }
    // Changes the type in a copy of the current identity, so its other fields keep their values.
    // The library asks for the type during login, so this has to be called before the login it is
    // meant for.
    void SetType(uint32_t type) {
        auto identity = device.Identity();
        identity.deviceType = type;
        device.SetIdentity(identity);
    }

    camsim::CameraSim sim;
    std::unique_ptr<DecoderService> decoder;
    DeviceAnswerService device;
    // Stays -1 until a test assigns it. It is a member so that calls prepared before a login can
    // look up the session of the moment through DecoderHandle().
    int32_t handle_ = -1;
};

// The login itself succeeds for every type listed; the type only decides whether the configuration
// commands are open to the session.
TEST_F(DecoderTest, LoginToDecoderTypesAndToOtherDevices) {
    struct Case {
        uint32_t type;
        bool decoder;
    };
    // 0x2000A lies between the two decoder types, so a range check from 0x20009 to 0x2000B would
    // wrongly accept it and fail here.
    for (Case c : {Case{0x20009, true}, Case{0x2000B, true}, Case{0x2000A, false}, Case{0x010001, false}}) {
        SCOPED_TRACE(c.type);
        SetType(c.type);
        sim.ClearReceived();
        // The answer service's request list is not cleared between cases, unlike the simulator's,
        // so the count before the login is the index of the first query this login sends.
        const size_t queriesBefore = device.Requests().size();
        int32_t handle = Login();
        ASSERT_GE(handle, 1) << LastError();
        // The login carries flag 1 and the credentials.
        auto logins = sim.ReceivedOfType(zovra::kInfLoginRequest);
        ASSERT_EQ(logins.size(), 1u);
        // The user name starts at payload byte 0, the password at byte 32 and the flag, a
        // big-endian word, at byte 64. The string comparisons also need a zero byte after each
        // text.
        EXPECT_STREQ(reinterpret_cast<const char*>(logins[0].payload()), "admin");
        EXPECT_STREQ(reinterpret_cast<const char*>(logins[0].payload() + 32), "secret");
        EXPECT_EQ(zovra::load_be32(logins[0].payload() + 64), 1u);
        // The type query: command 0, its reply port in 5100..5199, low byte first.
        auto queries = device.Requests();
        ASSERT_GT(queries.size(), queriesBefore);
        const auto& query = queries[queriesBefore];
        ASSERT_EQ(query.bytes.size(), 32u);
        // Two byte orders meet in this packet. These leading words are compared in wire order,
        // while the port at byte 12 is little-endian: port 5100 is 0x13EC and travels as EC 13.
        EXPECT_EQ(zovra::load_be32(query.bytes.data()), 0xAFEC0010u);
        EXPECT_EQ(zovra::load_be32(query.bytes.data() + 4), 0x2ABAA800u);
        // The announced port has to be the one the query really came from, not just some port in
        // the range, because the device sends its answer there.
        EXPECT_EQ(zovra::load_le16(query.bytes.data() + 12), query.fromPort);
        EXPECT_GE(query.fromPort, 5100);
        EXPECT_LE(query.fromPort, 5199);
        EXPECT_EQ(query.bytes[16], 0);

        uint8_t buffer[512];
        uint32_t length = 0;
        bool read = ZOVRA_GetDeviceConfig(handle, 0, 0, buffer, sizeof buffer, &length);
        EXPECT_EQ(read, c.decoder);
        // Success also sets a code: a completed read leaves 1000, so the last error is not zero
        // after a call that worked.
        EXPECT_EQ(LastError(), c.decoder ? 1000u : static_cast<uint32_t>(ZOVRA_ERR_NO_CONFIG));
        if (!c.decoder) {
            // Command 3 needs no buffer, so the null pointer is not the reason for this refusal;
            // the device type is.
            EXPECT_FALSE(ZOVRA_SetDeviceConfig(handle, 3, 0, nullptr, 0));
            EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_ERR_NO_CONFIG));
        }
        // The connection stays open until logout.
        EXPECT_EQ(sim.OpenConnections(), 1);
        EXPECT_TRUE(ZOVRA_LogoutDec(handle));
        EXPECT_TRUE(sim.WaitNoOpenConnections(3000));
        // Logging out a handle a second time still succeeds, after the wait above has shown that
        // the first logout closed the connection. A handle that was never given out is refused
        // instead, see LoginRefusalsAndArguments.
        EXPECT_TRUE(ZOVRA_LogoutDec(handle));
    }
}

// A device that accepts the login but does not tell its type gives no session: the login returns
// -1 and the connection already open to it has to be closed again.
TEST_F(DecoderTest, SilentDeviceFailsWithDeviceTypeAfterAbout2Seconds) {
    device.SetMode(DeviceAnswerService::Mode::Silent);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Login(), -1);
    const double seconds = SecondsSince(start);
    EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_ERR_DEVICE_TYPE));
    // The lower bound shows that the library waited out its tries instead of giving up early; the
    // upper one leaves room for a slow host.
    EXPECT_GT(seconds, 1.9);
    EXPECT_LT(seconds, 4.0);
    // Three requests: the second try only listens.
    EXPECT_EQ(device.Requests().size(), 3u);
    EXPECT_TRUE(sim.WaitNoOpenConnections(3000));

    // An answer with a foreign status, or of type 0, is no answer either.
    device.SetMode(DeviceAnswerService::Mode::ForeignStatus);
    EXPECT_EQ(Login(), -1);
    EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_ERR_DEVICE_TYPE));
    // The service answers normally again, so the next failure can only come from the type 0 in the
    // answer.
    device.SetMode(DeviceAnswerService::Mode::Answer);
    SetType(0);
    EXPECT_EQ(Login(), -1);
    EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_ERR_DEVICE_TYPE));
}

// Covers each way a login can fail before a session exists, then calls with handles that name no
// session. The error code is put into a known state between the cases because one of them expects
// it untouched.
TEST_F(DecoderTest, LoginRefusalsAndArguments) {
    struct Case {
        camsim::LoginMode mode;
        uint32_t code;
    };
    ZOVRA_LoginDec("", 1, "a", "b", nullptr);  // sets 2, so "code unchanged" below is visible
    // The last case expects the invalid-parameter code although its parameters are fine: it is the
    // code left by the deliberately bad call before it.
    for (Case c : {Case{camsim::LoginMode::Result1, ZOVRA_ERR_LOGIN_RESULT_1},
                   Case{camsim::LoginMode::Result2, ZOVRA_ERR_LOGIN_RESULT_2},
                   Case{camsim::LoginMode::ShortReply, ZOVRA_ERR_RECV},
                   Case{camsim::LoginMode::WrongType, ZOVRA_ERR_INVALID_PARAM}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        sim.SetLoginMode(c.mode);
        EXPECT_EQ(Login(), -1);
        EXPECT_EQ(LastError(), c.code);  // another reply type leaves the code as it was
        EXPECT_TRUE(sim.WaitNoOpenConnections(3000));
        // Without this the WrongType case would find the receive error of the ShortReply case and
        // could not show that the code was left alone.
        ZOVRA_LoginDec("", 1, "a", "b", nullptr);
    }
    // The device accepts logins again, so the failures below come from the arguments alone.
    sim.SetLoginMode(camsim::LoginMode::Accept);
    // The cases hold plain pointers into this string, so it has to stay alive and unchanged until
    // the loop is done.
    std::string a = sim.Address();
    struct Bad {
        const char* address;
        const char* user;
        const char* password;
    };
    for (Bad b : {Bad{nullptr, "u", "p"}, Bad{"", "u", "p"}, Bad{"255.255.255.255", "u", "p"},
                  Bad{"camera.local", "u", "p"}, Bad{a.c_str(), nullptr, "p"}, Bad{a.c_str(), "u", nullptr}}) {
        ZOVRA_LoginDec("", 1, "a", "b", nullptr);
        EXPECT_EQ(ZOVRA_LoginDec(b.address, sim.InfPort(), b.user, b.password, nullptr), -1);
        EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_PARAM));
    }
    // A closed port: no connection within the 2 s wait.
    auto start = std::chrono::steady_clock::now();
    // A loopback connect to a port without a listener is normally refused at once, yet the login
    // is expected to use up its wait, hence the lower bound below.
    EXPECT_EQ(ZOVRA_LoginDec(a.c_str(), 1, "u", "p", nullptr), -1);
    EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_ERR_WAIT));
    EXPECT_GT(SecondsSince(start), 1.5);

    uint8_t buffer[16];
    uint32_t length = 0;
    // No login in this test succeeded, so 7, -1 and 12345 all name no session. The handle is what
    // gets refused here; the other arguments are usable.
    EXPECT_FALSE(ZOVRA_GetDeviceConfig(7, 0, 0, buffer, sizeof buffer, &length));
    EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_HANDLE));
    EXPECT_FALSE(ZOVRA_SetDeviceConfig(-1, 3, 0, nullptr, 0));
    EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_HANDLE));
    EXPECT_FALSE(ZOVRA_LogoutDec(12345));
    EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_HANDLE));  // unchanged
}

// A good reply reaches the caller as sent, except for the pointers and the first word of each
// record, which the library fills in or converts. A reply with a device error is copied without
// that work.
TEST_F(DecoderTest, ConfigReadCopiesPayloadSetsPointersAndHostOrderRecords) {
    int32_t handle = Login();
    ASSERT_GE(handle, 1);
    // The arguments are the number of items, the number of records and the device status: two
    // items, three records, status 0.
    const std::vector<uint8_t> payload = DecoderService::ConfigPayload(2, 3, 0);
    decoder->SetConfigPayload(payload);
    // The 64 spare bytes and the 0xEE filling make a write past the end of the payload visible.
    std::vector<uint8_t> buffer(payload.size() + 64, 0xEE);
    uint32_t length = 0;
    // The third argument is an arbitrary 99; the request has no payload that could carry it, as
    // the size check below shows.
    ASSERT_TRUE(ZOVRA_GetDeviceConfig(handle, 0, 99, buffer.data(), static_cast<uint32_t>(buffer.size()), &length));
    EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_DEC_OK));
    EXPECT_EQ(length, payload.size());
    auto reads = sim.ReceivedOfType(zovra::kInfDecConfigRead);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].bytes.size(), 12u);  // header alone, length 0

    testsupport::ExpectTwoItemsThreeRecordsCompleted(buffer.data());
    // Records are 136 bytes apart and start at byte 80 here. Their first 4 bytes change to host
    // order, so only the 132 bytes after them are compared: record 2 is checked from byte 84 + 272
    // = 356 up to 488.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(0, std::memcmp(buffer.data() + 84 + 136 * i, payload.data() + 84 + 136 * i, 132));
    }
    // These two comparisons cover bytes 0 to 23 and 40 to 79. The 16 bytes between them are where
    // the pointers go, so they need not match what was sent.
    EXPECT_EQ(0, std::memcmp(buffer.data(), payload.data(), 24));
    EXPECT_EQ(0, std::memcmp(buffer.data() + 40, payload.data() + 40, 40));
    EXPECT_EQ(buffer[payload.size()], 0xEE);

    // Device status 1: code 1003, the reply still copied (records left big-endian).
    decoder->SetConfigPayload(DecoderService::ConfigPayload(0, 1, 1));
    EXPECT_FALSE(ZOVRA_GetDeviceConfig(handle, 0, 0, buffer.data(), static_cast<uint32_t>(buffer.size()), &length));
    EXPECT_EQ(LastError(), 1003u);
    // Without items the first record starts at byte 72 instead of 80. Its word is still 0A 0B 00
    // 00 in memory; had it been converted on a little-endian host, this would read 0x00000B0A.
    EXPECT_EQ(zovra::load_be32(buffer.data() + 72), 0x0A0B0000u);
}

// Each reply breaks a different length rule. The read has to fail with the receive code and must
// not write past the size it was given, whatever it has already stored inside the buffer.
TEST_F(DecoderTest, ConfigReadRefusesRepliesTooLongOrTooShort) {
    int32_t handle = Login();
    ASSERT_GE(handle, 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        uint32_t bufferSize;
    };
    std::vector<uint8_t> payload = DecoderService::ConfigPayload(0, 2, 0);
    // 5000 bytes would fit the caller's 8192, so the refusal has to come from the library's own
    // receive area.
    std::vector<uint8_t> huge(5000, 0);
    std::vector<uint8_t> cutCounts = DecoderService::ConfigPayload(0, 2, 0);
    // The counts still announce two records, but the last one now lacks its final byte, so
    // following the counts would read one byte past the payload.
    cutCounts.resize(cutCounts.size() - 1);
    // The first case is the tightest one, a buffer exactly one byte too small. In the others the
    // buffer is large enough, so the reply alone is at fault.
    const Case cases[] = {
        {"longer than the buffer", zovra::BuildInfPacket(32, payload.data(), payload.size()),
         static_cast<uint32_t>(payload.size() - 1)},
        {"longer than the receive area", zovra::BuildInfPacket(32, huge.data(), huge.size()), 8192},
        {"declared 4 GiB", [] {
             std::vector<uint8_t> h(12, 0);
             // Only the 12 header bytes are sent. The length is the largest a 32-bit field holds:
             // adding the header size to it in 32 bits would wrap to 11 and look harmless.
             zovra::WriteInfHeader(h.data(), 32, 0xFFFFFFFFu);
             return h;
         }(), 8192},
        {"payload without the status byte", zovra::BuildInfPacket(32, "\x01\x00\x00", 3), 8192},
        {"counts past the end", zovra::BuildInfPacket(32, cutCounts.data(), cutCounts.size()), 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decoder->SetReply(zovra::kInfDecConfigRead, DecoderService::Reply::Raw, c.reply);
        // The library is told only `bufferSize`; the 16 bytes behind it are a guard that has to
        // keep its filling.
        std::vector<uint8_t> buffer(c.bufferSize + 16, 0xEE);
        uint32_t length = 12345;
        EXPECT_FALSE(ZOVRA_GetDeviceConfig(handle, 0, 0, buffer.data(), c.bufferSize, &length));
        EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_DEC_RECV));
        for (size_t i = c.bufferSize; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
        // A refused reply can leave bytes behind; a fresh session reads cleanly.
        ZOVRA_LogoutDec(handle);
        handle = Login();
        ASSERT_GE(handle, 1);
    }
}

// Checks the exact payload of each set command and how the device's result becomes an error code.
// The mapping belongs to the command: result 2 gives 1008 for the record, 1015 for the value and
// 1005 for the network.
TEST_F(DecoderTest, SetCommandsSendTheirPayloadsAndMapResults) {
    int32_t handle = Login();
    ASSERT_GE(handle, 1);
    std::vector<uint8_t> record(136);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i);
    // The caller passes the first word in host order and the device gets it big-endian. A
    // little-endian host holds 04 03 02 01 here and has to send 01 02 03 04; the other 132 bytes
    // go out unchanged.
    const uint32_t recordFirst = 0x01020304;
    std::memcpy(record.data(), &recordFirst, 4);
    std::vector<uint8_t> recordSent = record;
    zovra::store_be32(recordSent.data(), recordFirst);
    const std::vector<uint8_t> value = {0x11, 0x22, 0x33, 0x44};
    // Only the first 12 bytes hold addresses. The remaining 8 keep 0x99 and have to reach the
    // device as they are.
    std::vector<uint8_t> network(20, 0x99);
    // Address, mask and gateway, in that order. The gateway lies in the address's own network,
    // otherwise the library would refuse the command before sending it.
    const uint8_t ip[12] = {192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 1, 1};
    std::memcpy(network.data(), ip, sizeof ip);
    // Command 3 takes no buffer: the library makes this 72-byte payload itself, all zero but for
    // bytes 68 to 70.
    std::vector<uint8_t> fixed(72, 0);
    fixed[68] = 0xFF;
    fixed[69] = 0xFF;
    fixed[70] = 0x01;

    struct Case {
        uint32_t command;
        uint8_t type;
        const std::vector<uint8_t>* buffer;
        std::vector<uint8_t> sent;
        uint32_t result;
        uint32_t code;
    };
    const Case cases[] = {
        {0, zovra::kInfDecRecordSet, &record, recordSent, 0, 1000},
        {0, zovra::kInfDecRecordSet, &record, recordSent, 4, 1015},
        {0, zovra::kInfDecRecordSet, &record, recordSent, 2, 1008},
        {1, zovra::kInfDecValueSet, &value, value, 0, 1000},
        {1, zovra::kInfDecValueSet, &value, value, 2, 1015},
        {1, zovra::kInfDecValueSet, &value, value, 9, 1004},
        {2, zovra::kInfDecNetworkSet, &network, network, 0, 1000},
        {2, zovra::kInfDecNetworkSet, &network, network, 2, 1005},
        {3, zovra::kInfDecFixedCommand, nullptr, fixed, 0, 1000},
        {3, zovra::kInfDecFixedCommand, nullptr, fixed, 1, 1004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.command << " result " << c.result);
        decoder->SetResult(c.type, c.result);
        // Drops the login and the packets of earlier cases, so that exactly one packet of the type
        // can be expected.
        sim.ClearReceived();
        // The length passed is 0 although the buffers hold 136, 4 and 20 bytes. The payload must
        // still go out whole, so its size follows from the command and not from this argument.
        bool ok = ZOVRA_SetDeviceConfig(handle, c.command, 7, c.buffer ? c.buffer->data() : nullptr, 0);
        EXPECT_EQ(ok, c.result == 0);
        EXPECT_EQ(LastError(), c.code);
        auto packets = sim.ReceivedOfType(c.type);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(std::vector<uint8_t>(packets[0].payload(), packets[0].payload() + packets[0].payloadSize()), c.sent);
    }
}

// The session is valid in every case, so each refusal is due to the command number, a null pointer
// or the addresses. The library has to decide before it sends anything.
TEST_F(DecoderTest, RefusedCommandsSendNothing) {
    int32_t handle = Login();
    ASSERT_GE(handle, 1);
    // Pads the 12 address bytes with zeros to the 20 bytes of the network command.
    auto network = [](std::vector<uint8_t> first12) {
        first12.resize(20, 0);
        return first12;
    };
    uint8_t buffer[256] = {};
    uint32_t length = 0;
    struct Case {
        const char* name;
        std::function<bool()> call;
        uint32_t code;
    };
    const std::vector<uint8_t> otherNet = network({192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 2, 1});
    const std::vector<uint8_t> zeroOctet = network({10, 0, 0, 5, 255, 0, 0, 0, 10, 1, 1, 1});
    const Case cases[] = {
        {"set command 4", [&] { return ZOVRA_SetDeviceConfig(handle, 4, 0, buffer, sizeof buffer); }, 2},
        {"get command 1", [&] { return ZOVRA_GetDeviceConfig(handle, 1, 0, buffer, sizeof buffer, &length); }, 2},
        {"get null buffer", [&] { return ZOVRA_GetDeviceConfig(handle, 0, 0, nullptr, 16, &length); }, 2},
        {"get null length", [&] { return ZOVRA_GetDeviceConfig(handle, 0, 0, buffer, sizeof buffer, nullptr); }, 2},
        {"set null buffer", [&] { return ZOVRA_SetDeviceConfig(handle, 1, 0, nullptr, 4); }, 2},
        {"gateway in another network", [&] { return ZOVRA_SetDeviceConfig(handle, 2, 0, otherNet.data(), 20); }, 1013},
        {"second octet 0", [&] { return ZOVRA_SetDeviceConfig(handle, 2, 0, zeroOctet.data(), 20); }, 1013},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(LastError(), c.code);
    }
    // Only the login reached the device.
    EXPECT_EQ(sim.Received().size(), 1u);
}

// One session goes through all the failures in turn, so each step also relies on the session
// surviving the one before it, up to the close at the end.
TEST_F(DecoderTest, SetRepliesTooShortOrMissingAndAClosedDevice) {
    int32_t handle = Login();
    ASSERT_GE(handle, 1);
    const uint8_t value[4] = {1, 2, 3, 4};
    // The value set's result is payload byte 3: 15 bytes do not reach it.
    std::vector<uint8_t> shortReply = DecoderService::SetReplyBytes(zovra::kInfDecValueSet, 0);
    // 12 header bytes and payload bytes 0 to 2 make 15; the result would be the sixteenth byte.
    shortReply.resize(15);
    decoder->SetReply(zovra::kInfDecValueSet, DecoderService::Reply::Raw, shortReply);
    EXPECT_FALSE(ZOVRA_SetDeviceConfig(handle, 1, 0, value, 4));
    EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_DEC_RECV));
    // A reply is read whole: the fixed command's result byte alone, short of the 4 bytes its
    // header announces, is no reply either.
    std::vector<uint8_t> fixedReply = DecoderService::SetReplyBytes(zovra::kInfDecFixedCommand, 0);
    // 12 header bytes and one payload byte: the result itself arrives, but 3 of the 4 announced
    // bytes are missing.
    fixedReply.resize(13);
    decoder->SetReply(zovra::kInfDecFixedCommand, DecoderService::Reply::Raw, fixedReply);
    EXPECT_FALSE(ZOVRA_SetDeviceConfig(handle, 3, 0, nullptr, 0));
    EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_DEC_RECV));
    // No reply: the receive time-out.
    decoder->SetReply(zovra::kInfDecValueSet, DecoderService::Reply::None);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ZOVRA_SetDeviceConfig(handle, 1, 0, value, 4));
    EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_DEC_RECV));
    EXPECT_GT(SecondsSince(start), 1.5);
    EXPECT_LT(SecondsSince(start), 4.0);
    // The device closes: later commands fail with a receive or send code until a new login.
    decoder->SetReply(zovra::kInfDecValueSet, DecoderService::Reply::Close);
    EXPECT_FALSE(ZOVRA_SetDeviceConfig(handle, 1, 0, value, 4));
    // Waits until the simulator has no connection left, so the commands below run against a
    // session whose peer is gone.
    ASSERT_TRUE(sim.WaitNoOpenConnections(3000));
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(ZOVRA_SetDeviceConfig(handle, 3, 0, nullptr, 0));
        const uint32_t code = LastError();
        // Either code is right: the first send after the peer has closed can still succeed locally
        // and fail only on receiving, while a later one can fail on sending.
        EXPECT_TRUE(code == ZOVRA_DEC_RECV || code == ZOVRA_DEC_SEND) << code;
    }
}

// After a reply that could not be taken as the answer to its own command, the next command still
// reports its own reply: a value set the device refuses with result 2 gives 1015, never success.
TEST_F(DecoderTest, ARefusedLateOrForeignReplyIsNeverTakenForTheNextCommandsReply) {
    using Reply = DecoderService::Reply;
    // The reply is valid in itself but holds two records of 136 bytes, more than the 100-byte
    // `small` can take.
    const std::vector<uint8_t> config = DecoderService::ConfigPayload(0, 2, 0);
    const std::vector<uint8_t> configReply = zovra::BuildInfPacket(32, config.data(), config.size());
    const std::vector<uint8_t> large(5000, 0);
    std::vector<uint8_t> noMagic = DecoderService::SetReplyBytes(zovra::kInfDecValueSet, 0);
    // Apart from this byte the reply reports success, so a library that ignored the magic would
    // return true for the set.
    noMagic[0] = 'X';
    const uint8_t value[4] = {1, 2, 3, 4};
    uint8_t small[100];
    uint32_t length = 0;
    // Both calls fetch the handle when they run, not when they are made, so the table can be built
    // before any login and still use the session of its own case.
    auto read = [&] { return ZOVRA_GetDeviceConfig(DecoderHandle(), 0, 0, small, sizeof small, &length); };
    auto set = [&] { return ZOVRA_SetDeviceConfig(DecoderHandle(), 1, 0, value, 4); };
    struct Case {
        const char* name;
        uint8_t type;
        Reply reply;
        std::vector<uint8_t> raw;
        int delayMs;
        std::function<bool()> first;
        uint32_t nextCode;  // of the value set that follows
    };
    // In each case the first command fails and leaves something behind: unread bytes, a reply
    // still on its way or a closed connection. The 2600 ms delay lets the reply arrive after the
    // read has given up, when the following set may already be waiting for its own.
    const Case cases[] = {
        {"read longer than the buffer", zovra::kInfDecConfigRead, Reply::Raw, configReply, 0, read, 1015},
        {"read longer than the receive area", zovra::kInfDecConfigRead, Reply::Raw,
         zovra::BuildInfPacket(32, large.data(), large.size()), 0, read, 1015},
        {"read answered after the time-out", zovra::kInfDecConfigRead, Reply::Normal, {}, 2600, read, 1015},
        {"set answered with a read reply", zovra::kInfDecValueSet, Reply::Raw, configReply, 0, set, 1015},
        {"set answered without the magic", zovra::kInfDecValueSet, Reply::Raw, noMagic, 0, set, 1015},
        // The device closes after the refused reply: the next command fails, it is not answered by
        // what is left of the reply.
        {"read longer than the buffer, then a close", zovra::kInfDecConfigRead, Reply::RawThenClose, configReply, 0,
         read, ZOVRA_DEC_RECV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decoder->SetConfigPayload(config);
        // The device refuses the next set with result 2, so its own answer gives 1015. A success
        // or another code would mean that a leftover reply was taken instead.
        decoder->SetResult(zovra::kInfDecValueSet, 2);
        decoder->SetReply(c.type, c.reply, c.raw, c.delayMs);
        // Each case gets a session of its own, so nothing left over from the case before can
        // influence it.
        handle_ = Login();
        ASSERT_GE(handle_, 1);
        EXPECT_FALSE(c.first());
        EXPECT_EQ(LastError(), static_cast<uint32_t>(ZOVRA_DEC_RECV));
        // Replies are normal again before the next command, so only what the first command left
        // behind can disturb it.
        decoder->SetReply(c.type, Reply::Normal);
        const bool next = set();
        const uint32_t code = LastError();
        EXPECT_FALSE(next);
        if (c.nextCode == ZOVRA_DEC_RECV) {
            EXPECT_TRUE(code == ZOVRA_DEC_RECV || code == ZOVRA_DEC_SEND) << code;
        } else {
            EXPECT_EQ(code, c.nextCode);
            // And the channel stays in step.
            decoder->SetResult(zovra::kInfDecValueSet, 0);
            // Three more commands on the same handle: a set that succeeds, a read that is refused
            // again for its small buffer, and a read with a buffer of exactly the payload's size,
            // which has to work right after that refusal.
            EXPECT_TRUE(set());
            EXPECT_TRUE(ZOVRA_GetDeviceConfig(handle_, 0, 0, small, sizeof small, &length) == false);
            std::vector<uint8_t> room(config.size());
            EXPECT_TRUE(ZOVRA_GetDeviceConfig(handle_, 0, 0, room.data(), static_cast<uint32_t>(room.size()), &length));
            EXPECT_EQ(length, config.size());
        }
        // The logout succeeds even in the case where the device has already closed the connection.
        EXPECT_TRUE(ZOVRA_LogoutDec(handle_));
    }
}

// Two sessions are left open on purpose, one with a decoder and one with another device type, and
// Cleanup has to end both and give back their threads and descriptors.
TEST_F(DecoderTest, CleanupEndsSessionsAndLeavesNothing) {
    // SetUp has already initialised the library, so it is shut down first; the baseline then
    // counts only the test process and its simulators.
    ZOVRA_Cleanup();
    const auto before = testsupport::ReadProcessResources();
    const int acceptedBefore = sim.AcceptedConnections();
    ASSERT_TRUE(ZOVRA_Init());
    ASSERT_GE(Login(), 1);
    SetType(0x010001);
    ASSERT_GE(Login(), 1);
    EXPECT_EQ(sim.OpenConnections(), 2);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ZOVRA_Cleanup());
    EXPECT_LT(SecondsSince(start), 1.5);
    EXPECT_TRUE(sim.WaitNoOpenConnections(3000));
    // The simulated camera may keep its side of each finished connection until it stops.
    const int cameraSide = sim.AcceptedConnections() - acceptedBefore;
    const auto after = testsupport::WaitForResourcesBackTo(before);
    // Either all camera sides are closed or all are still held. With two logins that means the old
    // count or two more, so a single extra descriptor fails.
    EXPECT_TRUE(after.descriptors == before.descriptors || after.descriptors == before.descriptors + cameraSide)
        << after.descriptors << " descriptors, " << before.descriptors << " before";
    EXPECT_EQ(after.threads, before.threads);
    // The library can be started again after a cleanup, and TearDown finds it initialised as after
    // any other test.
    ASSERT_TRUE(ZOVRA_Init());
}

}  // namespace
