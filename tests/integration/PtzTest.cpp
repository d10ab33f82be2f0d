// PTZ exports against the simulated camera: the exact packet of each kind of command, one
// logged-in connection per command, the parameter rules and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "camsim/PtzCapture.h"
#include "core/ByteOrder.h"
#include "support/LibraryFixture.h"

using testsupport::LibraryFixture;
using Bytes = std::vector<uint8_t>;

namespace {

// Sends PTZ commands through the exported calls and compares the raw packets that reach the
// simulated camera, byte for byte, with packets built here. The fixture logs in, clears what that
// login left in the simulator and then reads commands one at a time through a capture object.
// Expected bytes come from two builders, one for the 12-byte header with its payload and one for
// the 8-byte basic payload, and both sides are turned into hex text for comparison. Sending
// happens on a worker behind a queue, so the tests wait for packets to arrive and do not look
// straight after a call returns.
Bytes Packet(uint8_t type, const Bytes& payload) {
    Bytes out(12 + payload.size(), 0);
    const uint8_t header[12] = {'I', 'N', 'F', type, 0, 1, 0, 1, 0, 0, 0, static_cast<uint8_t>(payload.size())};
    std::copy(header, header + 12, out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + 12);
    return out;
}

// Lays out the type 15 payload: command byte, two parameter bytes, a zero, the channel low byte
// first, then two zeros. Channel 0x2345 therefore goes out as 45 23. The casts are needed because
// a braced list refuses an implicit narrowing from 16 to 8 bits.
Bytes Basic(uint8_t command, uint8_t p1, uint8_t p2, uint16_t channel) {
    return Packet(15, {command, p1, p2, 0, static_cast<uint8_t>(channel), static_cast<uint8_t>(channel >> 8), 0, 0});
}

std::string Hex(const Bytes& bytes) {
    std::string out;
    // Two hex digits, a blank and the terminating zero fill the four bytes exactly.
    char piece[4];
    for (uint8_t b : bytes) {
        std::snprintf(piece, sizeof piece, "%02x ", b);
        out += piece;
    }
    return out;
}

class PtzTest : public LibraryFixture {
protected:
    // The login's own packets are cleared last, so counting starts at zero for each test. A failed
    // assertion here keeps the test body from running with a bad handle.
    void SetUp() override {
        LibraryFixture::SetUp();
        handle = Login();
        ASSERT_GE(handle, 1);
        sim.ClearReceived();
    }
    // The next PTZ packet the camera receives after the ones already seen.
    Bytes NextCommand() {
        // The wait is for the total since the clearing, which is why one is added to what was
        // already read. On a time-out the result is empty and the position stays put, so a late
        // packet is still returned by the next call.
        if (!capture.WaitForCommands(seen + 1, 4000)) return {};
        return capture.Commands()[seen++].bytes;
    }
    // Built from the base class's simulator, which exists before this member and is destroyed
    // after it.
    camsim::PtzCapture capture{sim};
    int32_t handle = -1;
    // Index of the first command not yet read. Tests that read the capture directly do not move
    // it.
    size_t seen = 0;
};

TEST_F(PtzTest, EachCommandGoesOnAConnectionOfItsOwnAfterALogin) {
    ASSERT_TRUE(ZOVRA_PTZControl(handle, 1, 6, 5, 7, 0));
    ASSERT_TRUE(ZOVRA_PTZControl(handle, 1, 7, 5, 7, 0));
    ASSERT_TRUE(capture.WaitForCommands(2, 4000));
    auto commands = capture.Commands();
    EXPECT_NE(commands[0].connectionId, commands[1].connectionId);
    for (const auto& command : commands) {
        auto on = capture.PacketsOn(command.connectionId);
        // Exactly two packets per connection: the login, then the one command. The assertion must
        // stop the test here because the next lines index into the list.
        ASSERT_EQ(2u, on.size());
        EXPECT_EQ(1, on[0].type) << "every connection logs in first";
        EXPECT_EQ(0u, zovra::load_be32(on[0].bytes.data() + 76)) << "login flag 0";
    }
    // The second connection may still be closing when its command is seen, so this waits for the
    // close.
    EXPECT_TRUE(sim.WaitNoOpenConnections(3000)) << "no connection stays open between commands";
}

// All cases run in one session and in this order. Commands 0 to 13 send both parameters, some
// later ones send the first alone, and 22 and 25 send neither, with zero in the unused places.
TEST_F(PtzTest, BasicCommandsSendTheirCommandByteParametersAndChannel) {
    struct Case {
        uint32_t command;
        int32_t p1;
        uint32_t p2;
        uint8_t stop;
        uint32_t channel;
        Bytes expected;
    } cases[] = {
        // Sets both parameters, so the camera's initial value never shows here.
        {6, 5, 7, 0, 3, Basic('U', 5, 7, 3)},
        {0, 1, 2, 0, 1, Basic('T', 1, 2, 1)},
        {9, 0x1FF, 0x102, 0, 0x12345, Basic('R', 0xFF, 0x02, 0x2345)},  // low bytes, low 16 bits
        {13, 4, 4, 0, 1, Basic('d', 4, 4, 1)},
        {6, 5, 7, 1, 1, Basic(0, 0, 0, 1)},   // stop flag: the zero command
        {10, 5, 7, 9, 1, Basic(0, 0, 0, 1)},  // any nonzero stop flag
        {14, 9, 8, 0, 1, Basic('^', 9, 0, 1)},
        {15, 9, 8, 1, 1, Basic('\\', 9, 0, 1)},  // the stop flag only applies to 0..13
        {21, 3, 8, 0, 2, Basic('J', 3, 0, 2)},
        {26, 3, 8, 0, 2, Basic('A', 3, 0, 2)},
        {27, 4, 8, 0, 2, Basic('B', 4, 0, 2)},
        {22, 3, 8, 0, 2, Basic('S', 0, 0, 2)},
        {25, 3, 8, 0, 2, Basic('E', 0, 0, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("command " + std::to_string(c.command));
        ASSERT_TRUE(ZOVRA_PTZControl(handle, c.channel, c.command, c.p1, c.p2, c.stop));
        // Reading each packet before the next command is sent keeps a case paired with its own
        // result, even after a mismatch.
        Bytes got = NextCommand();
        EXPECT_EQ(Hex(c.expected), Hex(got));
    }
}

TEST_F(PtzTest, FirstCommandOfASessionSendsTheInitialParameterValue) {
    // Command 22 sets no parameter, 14 only the first: what they leave unset goes out as the
    // camera's initial 0x34 the first time and as 0 afterwards.
    ASSERT_TRUE(ZOVRA_PTZControl(handle, 1, 22, 0, 0, 0));
    // Both parameter bytes show the initial value, because command 22 fills neither.
    EXPECT_EQ(Hex(Basic('S', 0x34, 0x34, 1)), Hex(NextCommand()));
    ASSERT_TRUE(ZOVRA_PTZControl(handle, 1, 14, 2, 0, 0));
    EXPECT_EQ(Hex(Basic('^', 2, 0, 1)), Hex(NextCommand()));
    ASSERT_TRUE(ZOVRA_PTZControl(handle, 1, 22, 0, 0, 0));
    // The same command again now gives zeros. It also shows that the 2 sent by command 14 does not
    // linger in the first parameter.
    EXPECT_EQ(Hex(Basic('S', 0, 0, 1)), Hex(NextCommand()));
}

TEST_F(PtzTest, FirstCommand14AfterExtendedCommandsStillSendsTheInitialValue) {
    // Extended commands do not use the basic command field, so they do not use up its start value.
    ASSERT_TRUE(ZOVRA_PTZControl(handle, 1, 30, 1, 1, 0));
    // Takes the extended packet out of the way, so that the next read returns command 14.
    NextCommand();
    ASSERT_TRUE(ZOVRA_PTZControl(handle, 2, 14, 6, 0, 0));
    // The second parameter is still 0x34 although this is the session's second command. After a
    // basic command it would be 0, as the test above shows.
    EXPECT_EQ(Hex(Basic('^', 6, 0x34, 2)), Hex(NextCommand()));
}

// The payload starts with the command number less 28, so 30 is sent as 2 and 42 as 14. The first
// parameter follows at offset 4 as a signed little-endian value, making -2 FE FF FF FF. Of the
// second, the low byte alone is sent at offset 8: 0x1FF becomes FF.
TEST_F(PtzTest, ExtendedCommandsCarryTheirNumberAndBothParameters) {
    struct Case {
        uint32_t command;
        int32_t p1;
        uint32_t p2;
        Bytes payload;
    } cases[] = {
        {28, 0, 0, Bytes(16, 0)},
        {30, 0x01020304, 0x1FF, {2, 0, 0, 0, 4, 3, 2, 1, 0xFF, 0, 0, 0, 0, 0, 0, 0}},
        {42, -2, 7, {14, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("command " + std::to_string(c.command));
        // The stop flag is set in every case, yet the parameters still go out, unlike with
        // commands 0 to 13.
        ASSERT_TRUE(ZOVRA_PTZControl(handle, 1, c.command, c.p1, c.p2, 1));
        EXPECT_EQ(Hex(Packet(51, c.payload)), Hex(NextCommand()));
    }
}

TEST_F(PtzTest, AreaZoomSendsBothRectanglesExtentsAndTheParameters) {
    ZOVRA_PtzRect first{10, 20, 110, 70};     // 100 wide, 50 high
    ZOVRA_PtzRect second{0, 0, 1920, 1080};
    ZOVRA_PtzZoomParam param{0x11223344, -1, 0xAB};
    ASSERT_TRUE(ZOVRA_PTZSelZoomIn(handle, 1, &first, &second, &param));
    Bytes payload(40, 0);
    payload[0] = 'Z';
    payload[1] = 0xAB;
    // Height comes before width, and the second rectangle before the first. The zoom parameters
    // are swapped as well: the second member, -1, precedes the first.
    const uint32_t fields[] = {1080, 1920, 50, 100, 0xFFFFFFFFu, 0x11223344};
    // The six values fill offsets 4 to 27 in little-endian order; the bytes from 28 to 39 stay
    // zero.
    for (int i = 0; i < 6; ++i) zovra::store_le32(payload.data() + 4 + 4 * i, fields[i]);
    EXPECT_EQ(Hex(Packet(49, payload)), Hex(NextCommand()));

    // Reversed corners give negative extents, sent as they are.
    ZOVRA_PtzRect reversed{110, 70, 10, 20};
    ASSERT_TRUE(ZOVRA_PTZSelZoomIn(handle, 1, &reversed, &second, &param));
    Bytes got = NextCommand();
    // 12 header bytes and 40 of payload. The size is checked first because the reads below use
    // fixed offsets.
    ASSERT_EQ(52u, got.size());
    // Payload offset 12 is the first rectangle's height, 20 - 70 = -50, and offset 16 its width,
    // 10 - 110 = -100.
    EXPECT_EQ(static_cast<uint32_t>(-50), zovra::load_le32(got.data() + 12 + 12));
    EXPECT_EQ(static_cast<uint32_t>(-100), zovra::load_le32(got.data() + 12 + 16));
}

// In the notes below, q is the distance times 128 divided by the area's extent, rounded down. A
// move of 4 in an area of 1000 gives q 0 and level 7, while 1 in 10 gives q 12 and level 15. The
// highest level is 63. Adding 128 marks travel that is zero or positive. The last case spans
// 4000000000, more than a signed 32-bit integer can hold.
TEST_F(PtzTest, VectorCommandsScaleTheTravelIntoSpeedLevels) {
    struct Case {
        ZOVRA_PtzPoint from, to;
        ZOVRA_PtzRect area;
        uint8_t p1, p2;
    } cases[] = {
        {{0, 0}, {64, 0}, {0, 0, 128, 128}, 191, 135},   // q 64 -> 63 + 128; q 0 -> 7 + 128
        {{64, 64}, {0, 0}, {0, 0, 128, 128}, 63, 63},     // moving back: no direction bit
        {{0, 10}, {20, 0}, {0, 0, 128, 128}, 23 + 128, 15},  // q 20 -> 23; q 10 -> 15
        {{0, 0}, {7, 8}, {0, 0, 128, 128}, 7 + 128, 15 + 128},  // the step edges 7 and 8
        {{5, 5}, {5, 9}, {0, 0, 1000, 1000}, 7 + 128, 7 + 128},
        {{-2000000000, 0}, {2000000000, 1}, {0, 0, 10, 10}, 63 + 128, 15 + 128},  // no overflow; q 12 -> 15
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.x) + "," + std::to_string(c.from.y) + " -> " + std::to_string(c.to.x) +
                     "," + std::to_string(c.to.y));
        ASSERT_TRUE(ZOVRA_PTZVectorControl(handle, 4, &c.from, &c.to, &c.area));
        EXPECT_EQ(Hex(Basic('V', c.p1, c.p2, 4)), Hex(NextCommand()));
    }
}

TEST_F(PtzTest, VectorWithEqualPointsOrBothAtTheOrigin) {
    ZOVRA_PtzRect area{0, 0, 128, 128};
    ZOVRA_PtzPoint origin{0, 0}, same{30, 40};
    // Equal points other than the origin: nothing to send.
    EXPECT_TRUE(ZOVRA_PTZVectorControl(handle, 4, &same, &same, &area));
    // Both at the origin: home, with the channel field cleared too.
    EXPECT_TRUE(ZOVRA_PTZVectorControl(handle, 4, &origin, &origin, &area));
    // Had the equal points queued a packet, it would have arrived ahead of this one and failed the
    // comparison.
    EXPECT_EQ(Hex(Basic('H', 0, 0, 0)), Hex(NextCommand()));
    EXPECT_EQ(1u, capture.Commands().size()) << "the equal points sent nothing";
}

TEST_F(PtzTest, RefusalsQueueNothingAndSetTheirCode) {
    ZOVRA_PtzPoint from{0, 0}, to{10, 10};
    // One area has no height and the other no width, so both divisions in the scaling are covered.
    // The third is valid, leaving the null pointer as the sole reason for refusal.
    ZOVRA_PtzRect flat{0, 0, 128, 0}, narrow{5, 0, 5, 128}, area{0, 0, 128, 128};
    ZOVRA_PtzZoomParam param{0, 0, 0};
    struct Case {
        const char* what;
        std::function<bool()> call;
        uint32_t code;
    } cases[] = {
        {"command 43", [&] { return ZOVRA_PTZControl(handle, 1, 43, 1, 1, 0); }, ZOVRA_ERR_INVALID_PARAM},
        {"command 0xFFFFFFFF", [&] { return ZOVRA_PTZControl(handle, 1, 0xFFFFFFFFu, 1, 1, 0); },
         ZOVRA_ERR_INVALID_PARAM},
        {"zero-height area", [&] { return ZOVRA_PTZVectorControl(handle, 1, &from, &to, &flat); },
         ZOVRA_ERR_INVALID_PARAM},
        {"zero-width area", [&] { return ZOVRA_PTZVectorControl(handle, 1, &from, &to, &narrow); },
         ZOVRA_ERR_INVALID_PARAM},
        {"null point", [&] { return ZOVRA_PTZVectorControl(handle, 1, nullptr, &to, &area); },
         ZOVRA_ERR_INVALID_PARAM},
        {"null rectangle", [&] { return ZOVRA_PTZSelZoomIn(handle, 1, &area, nullptr, &param); },
         ZOVRA_ERR_INVALID_PARAM},
        {"unknown handle", [&] { return ZOVRA_PTZControl(handle + 7, 1, 6, 1, 1, 0); }, ZOVRA_ERR_INVALID_HANDLE},
        {"negative handle", [&] { return ZOVRA_PTZSelZoomIn(-1, 1, &area, &area, &param); },
         ZOVRA_ERR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZOVRA_SetSetting("NoSuchSetting", "");  // code 2 as a marker...
        ZOVRA_Logout(-5);                        // ...left as it is by this refusal
        EXPECT_FALSE(c.call());
        // Neighbouring cases expect the same code, so without the marker a value left by the
        // previous case could pass for this one's.
        EXPECT_EQ(c.code, ZOVRA_GetLastError());
    }
    // Only this one reaches the camera.
    ASSERT_TRUE(ZOVRA_PTZControl(handle, 1, 6, 5, 7, 0));
    EXPECT_EQ(Hex(Basic('U', 5, 7, 1)), Hex(NextCommand()));
    // Gives a wrongly queued packet time to show up before the final count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1u, capture.Commands().size());
}

TEST_F(PtzTest, AfterLogoutCommandsFailWithCode9) {
    ASSERT_TRUE(ZOVRA_PTZControl(handle, 1, 6, 5, 7, 0));
    // Waits for delivery, so the session has demonstrably worked before it is closed.
    ASSERT_FALSE(NextCommand().empty());
    ASSERT_TRUE(ZOVRA_Logout(handle));
    ZOVRA_PtzPoint from{0, 0}, to{10, 10};
    ZOVRA_PtzRect area{0, 0, 128, 128};
    ZOVRA_PtzZoomParam param{0, 0, 0};
    EXPECT_FALSE(ZOVRA_PTZControl(handle, 1, 6, 5, 7, 0));
    EXPECT_EQ(9u, ZOVRA_GetLastError());
    EXPECT_FALSE(ZOVRA_PTZSelZoomIn(handle, 1, &area, &area, &param));
    EXPECT_EQ(9u, ZOVRA_GetLastError());
    EXPECT_FALSE(ZOVRA_PTZVectorControl(handle, 1, &from, &to, &area));
    EXPECT_EQ(9u, ZOVRA_GetLastError());
}

// Each round issues a basic, a zoom and an extended command whose values all derive from the round
// number. A parameter block shared between queued commands would show up as a value from a later
// round.
TEST_F(PtzTest, CommandsIssuedBackToBackKeepTheirOwnParameters) {
    // Far faster than the worker can connect, log in and send: most of these wait in the queue
    // while later ones are stored.
    constexpr int kCount = 12;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(ZOVRA_PTZControl(handle, static_cast<uint32_t>(i), 6 + (i % 4), i, 100 + i, 0));
        ZOVRA_PtzRect first{0, 0, i + 1, i + 2}, second{0, 0, 1920, 1080};
        ZOVRA_PtzZoomParam param{i, 0, 0};
        ASSERT_TRUE(ZOVRA_PTZSelZoomIn(handle, 1, &first, &second, &param));
        ASSERT_TRUE(ZOVRA_PTZControl(handle, 1, 28 + static_cast<uint32_t>(i), i, 0, 0));
    }
    // 36 packets, each on a connection with its own login, hence the longer wait.
    ASSERT_TRUE(capture.WaitForCommands(3 * kCount, 10000));
    auto commands = capture.Commands();
    const char moves[] = {'U', 'D', 'L', 'R'};
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        // Commands 6 to 9 map to the four letters in order. Round 5 sends command 7, so it expects
        // D with parameters 5 and 105 on channel 5.
        EXPECT_EQ(Hex(Basic(static_cast<uint8_t>(moves[i % 4]), static_cast<uint8_t>(i), static_cast<uint8_t>(100 + i),
                            static_cast<uint16_t>(i))),
                  Hex(commands[3 * i].bytes));
        const Bytes& zoom = commands[3 * i + 1].bytes;
        const Bytes& extended = commands[3 * i + 2].bytes;
        ASSERT_EQ(52u, zoom.size());
        ASSERT_EQ(28u, extended.size());
        // Offset 12 is the first rectangle's height, i + 2, and offset 24 the first zoom
        // parameter, i.
        EXPECT_EQ(static_cast<uint32_t>(i + 2), zovra::load_le32(zoom.data() + 12 + 12));
        EXPECT_EQ(static_cast<uint32_t>(i), zovra::load_le32(zoom.data() + 12 + 24));
        // Commands 28 to 39 are sent as 0 to 11, which is the round number again.
        EXPECT_EQ(i, extended[12]);
        EXPECT_EQ(static_cast<uint32_t>(i), zovra::load_le32(extended.data() + 12 + 4));
    }
}

TEST_F(PtzTest, LogoutWithCommandsQueuedForASilentCameraReturnsPromptly) {
    ASSERT_TRUE(ZOVRA_PTZControl(handle, 1, 6, 5, 7, 0));
    // The first command must be through before the camera goes silent, or it would hang as well.
    ASSERT_FALSE(NextCommand().empty());
    sim.SetLoginMode(camsim::LoginMode::NoReply);  // every login now waits for its reply
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(ZOVRA_PTZControl(handle, 1, 6, 5, 7, 0));
    // Lets the worker get into a login that will not be answered, with other commands still
    // waiting behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZOVRA_Logout(handle));
    EXPECT_LT(testsupport::SecondsSince(start), 1.0) << "the stop ends the login wait";
}

}  // namespace
