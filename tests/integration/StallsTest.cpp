// Cameras that stall the library: a serial callback that sends while the application sends and
// drives PTZ, a serial open whose login is never answered, replies and logins dripped one byte
// at a time. Every call involved returns promptly and nothing the application sent is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "camsim/FaceDbService.h"
#include "camsim/SerialPortService.h"
#include "support/LibraryFixture.h"

using testsupport::LibraryFixture;
using testsupport::SecondsSince;
using testsupport::WaitFor;
using Clock = std::chrono::steady_clock;

namespace {

// Answers the first message it is given with a send of its own, after a pause in which the
// application sends too.
struct AnsweringCallback {
    // Has to be set before the open hands this object to the library: it is a plain int read on
    // the callback's thread, while the fields written there are atomics the test can poll.
    int32_t handle = -1;
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    std::atomic<double> seconds{0};
    static void Callback(uint32_t, const uint8_t*, uint32_t, void* user) {
        auto* self = static_cast<AnsweringCallback*>(user);
        // Only the call that finds 0 goes on. With the echo on, a callback that answered every
        // message would be answering its own "cb" as well, without end.
        if (self->calls++ != 0) return;
        // The count is already 1 during this pause, so a test waiting on it wakes with most of the
        // 200 ms left to start its own calls while the callback is still running.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = Clock::now();
        self->result = ZOVRA_SendTransparantSerialControl(self->handle, 3, 0, 0, 0, 0,
                                                          reinterpret_cast<const uint8_t*>("cb"), 2);
        self->seconds = SecondsSince(start);
        // Stored last, so whoever sees it true also sees the final result and seconds.
        self->done = true;
    }
};

class Stalls : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        handle = Login();
        // A fatal failure in SetUp makes gtest skip the test body, so each test can take the
        // handle as valid.
        ASSERT_GE(handle, 1);
    }
    bool SendText(const std::string& text) {
        return ZOVRA_SendTransparantSerialControl(handle, 3, 0, 0, 0, 0, reinterpret_cast<const uint8_t*>(text.data()),
                                                  static_cast<uint32_t>(text.size()));
    }
    bool Ptz() { return ZOVRA_PTZControl(handle, 1, 6, 5, 7, 0); }
    std::vector<std::string> SerialTexts() {
        std::vector<std::string> texts;
        for (const camsim::Packet& p : serial.Commands()) {
            // The text starts at byte 28. A 30-byte packet gives a text of 2 characters, such as
            // "cb"; one of 28 bytes or fewer carries none and is left out, which also keeps the
            // begin iterator inside the packet.
            if (p.bytes.size() > 28) texts.emplace_back(p.bytes.begin() + 28, p.bytes.end());
        }
        return texts;
    }

    camsim::SerialPortService serial{sim};
    camsim::FaceDbService db{sim};
    int32_t handle = -1;
    // A member, not a local: the serial channel that calls it back lives until TearDown's clean-up.
    AnsweringCallback answer;
};

}  // namespace

TEST_F(Stalls, SerialCallbackSendApplicationSendAndPtzAllCompletePromptly) {
    serial.SetEcho(true);
    answer.handle = handle;
    ASSERT_TRUE(ZOVRA_OpenTransparantSerialControl(handle, 2, &AnsweringCallback::Callback, &answer));
    ASSERT_TRUE(serial.WaitForLogins(1, 3000));
    ASSERT_TRUE(SendText("go"));
    // Waits for the call to begin, not for done: the sends below must overlap the callback's
    // pause.
    ASSERT_TRUE(WaitFor([&] { return answer.calls.load() >= 1; }, 4000)) << "the echo reaches the callback";

    std::atomic<double> ptzSeconds{-1};
    std::thread ptz([&] {
        // Lets the application's send start first, yet stays well inside the 200 ms pause, so PTZ
        // is issued while that send may still be waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = Clock::now();
        EXPECT_TRUE(Ptz());
        ptzSeconds = SecondsSince(start);
    });
    const auto start = Clock::now();
    EXPECT_TRUE(SendText("app"));
    const double appSeconds = SecondsSince(start);
    ptz.join();
    ASSERT_TRUE(WaitFor([&] { return answer.done.load(); }, 4000));

    EXPECT_LT(appSeconds, 3.0) << "the application's send waits only for the callback in progress";
    EXPECT_LT(ptzSeconds.load(), 1.0) << "PTZ does not wait for serial sends";
    EXPECT_LT(answer.seconds.load(), 1.0) << "the callback's send goes out at once";
    EXPECT_TRUE(answer.result.load());
    // The three are "go", "app" and "cb". The order of the last two is not fixed, so the texts are
    // searched for, not compared by position.
    ASSERT_TRUE(serial.WaitForCommands(3, 3000));
    std::vector<std::string> texts = SerialTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "app"), texts.end()) << "the application's packet was sent";
    EXPECT_NE(std::find(texts.begin(), texts.end(), "cb"), texts.end()) << "the callback's packet was sent";
}

TEST_F(Stalls, SerialOpenWaitingForItsLoginDoesNotBlockPtz) {
    serial.SetLoginReply(camsim::SerialPortService::LoginReply::None);  // the open waits 5 s
    std::thread open([&] { ZOVRA_OpenTransparantSerialControl(handle, 2, nullptr, nullptr); });
    ASSERT_TRUE(WaitFor([&] { return serial.Connections() >= 1; }, 3000));
    // The connection alone does not show that the open has reached its login wait; this gives it
    // time to. A PTZ call queued behind the open would then take about 4.9 s of the 5 s, far over
    // the bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = Clock::now();
    EXPECT_TRUE(Ptz());
    EXPECT_LT(SecondsSince(start), 1.0);
    start = Clock::now();
    EXPECT_TRUE(ZOVRA_Logout(handle)) << "ends the open's login wait";
    EXPECT_LT(SecondsSince(start), 1.2);
    open.join();
}

TEST_F(Stalls, DrippingFaceDbReplyEndsAtItsOverallDeadline) {
    db.Script(1, 5, {camsim::FaceReply::Drip});  // the count's reply, one byte every 1.5 s
    const auto start = Clock::now();
    EXPECT_EQ(ZOVRA_FD_RECV, ZOVRA_GetFDInfoCount(handle));
    const double seconds = SecondsSince(start);
    EXPECT_GT(seconds, 1.5) << "a 4000-byte reply has its 2000 ms";
    // The limit covers the whole reply. A timeout that began again with each byte would not fire
    // at 1.5 s gaps if it were 2 s long, and 4000 bytes would take some 6000 s.
    EXPECT_LT(seconds, 6.0);
}

TEST_F(Stalls, LogoutDuringADrippingFaceDbReplyReturnsWithinASecond) {
    db.Script(1, 5, {camsim::FaceReply::Drip});
    std::atomic<int32_t> result{0};
    std::atomic<double> callSeconds{-1};
    std::thread call([&] {
        const auto start = Clock::now();
        result = ZOVRA_GetFDInfoCount(handle);
        callSeconds = SecondsSince(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto start = Clock::now();
    EXPECT_TRUE(ZOVRA_Logout(handle));
    EXPECT_LT(SecondsSince(start), 1.2);
    call.join();
    // 0.4 s of sleep plus the 1.2 s allowed for the logout makes 1.6 s. The bound stays under the
    // 2 s deadline, so the call cannot pass by merely timing out.
    EXPECT_LT(callSeconds.load(), 1.7) << "the call in flight ended with the logout";
    EXPECT_LT(result.load(), 0);
}

TEST_F(Stalls, LogoutWhileAFaceDbCallSitsOutARefusedConnectReturnsWithinASecond) {
    sim.Stop();  // the camera is gone: every connect is refused, and sat out for 3 s
    std::thread call([&] { ZOVRA_GetFDInfoCount(handle); });
    // Some 2.6 s of the 3 s are left when the logout starts, so sitting them out would break the
    // 1.2 s bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto start = Clock::now();
    EXPECT_TRUE(ZOVRA_Logout(handle));
    EXPECT_LT(SecondsSince(start), 1.2);
    call.join();
}

TEST_F(Stalls, LogoutDuringADrippingPtzLoginReplyReturnsWithinASecond) {
    // Set after SetUp's login, so only later logins drip. A whole reply would take about 18 s.
    sim.SetLoginMode(camsim::LoginMode::Drip);  // 20 bytes 0.9 s apart
    const int before = sim.AcceptedConnections();
    ASSERT_TRUE(Ptz());
    ASSERT_TRUE(WaitFor([&] { return sim.AcceptedConnections() > before; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the first bytes of the reply
    const auto start = Clock::now();
    EXPECT_TRUE(ZOVRA_Logout(handle));
    EXPECT_LT(SecondsSince(start), 1.2);
}

TEST_F(Stalls, SerialCloseDuringADrippingReconnectReturnsWithinASecond) {
    ASSERT_TRUE(ZOVRA_OpenTransparantSerialControl(handle, 2, nullptr, nullptr));
    ASSERT_TRUE(serial.WaitForLogins(1, 3000));
    // Changed only once the first login is through, and before the drop, so that the reconnect is
    // what meets the dripping reply.
    serial.SetLoginReply(camsim::SerialPortService::LoginReply::Drip);
    serial.DropConnection();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::atomic<double> sendSeconds{-1};
    std::thread send([&] {
        const auto start = Clock::now();
        SendText("x");  // fails on the dropped connection and reconnects into the dripping login
        sendSeconds = SecondsSince(start);
    });
    // The first connection was the open's; the second shows that the send has begun to reconnect.
    ASSERT_TRUE(WaitFor([&] { return serial.Connections() >= 2; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto start = Clock::now();
    EXPECT_TRUE(ZOVRA_CloseTransparantSerialControl(handle));
    EXPECT_LT(SecondsSince(start), 1.2);
    send.join();
    // 1.5 s of sleep and up to 1.2 s for the close make 2.7 s, which leaves 0.8 s for the
    // reconnect to show up.
    EXPECT_LT(sendSeconds.load(), 3.5) << "the send ended with the close";
}
