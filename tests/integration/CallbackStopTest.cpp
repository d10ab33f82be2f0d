// A callback that tries to stop its own channel (or to tear the library down) is refused with
// code 2 and its channel goes on; stopping another channel from a callback works.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/FaceDbService.h"
#include "camsim/LiveStreamService.h"
#include "camsim/SerialPortService.h"
#include "support/LibraryFixture.h"

using testsupport::LibraryFixture;
using testsupport::WaitFor;

namespace {

// Runs its checks once, on the first callback, and counts the callbacks after it.
struct Probe {
    struct Check {
        std::string name;
        std::function<bool()> call;  // true when the call gave the expected result
        bool expectCode2;
    };
    std::vector<Check> checks;
    std::mutex lock;
    std::vector<std::string> failures;
    std::atomic<bool> ran{false};
    std::atomic<int> later{0};

    void OnCallback() {
        if (ran.load()) {
            ++later;
            return;
        }
        for (const Check& check : checks) {
            const bool ok = check.call();
            const uint32_t code = ZOVRA_GetLastError();
            if (!ok || (check.expectCode2 && code != ZOVRA_ERR_INVALID_PARAM)) {
                std::lock_guard<std::mutex> guard(lock);
                failures.push_back(check.name + " (code " + std::to_string(code) + ")");
            }
        }
        ran = true;
    }
    static void Real(int32_t, int32_t, const uint8_t*, int32_t, void* user) { static_cast<Probe*>(user)->OnCallback(); }
    static void Serial(uint32_t, const uint8_t*, uint32_t, void* user) { static_cast<Probe*>(user)->OnCallback(); }
    static void FaceEvent(const ZOVRA_FDSnapInfo*, const uint8_t*, uint32_t, uint32_t, void* user) {
        static_cast<Probe*>(user)->OnCallback();
    }
    std::vector<std::string> Failures() {
        std::lock_guard<std::mutex> guard(lock);
        return failures;
    }
};

class CallbackStop : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        handle = Login();
        ASSERT_GE(handle, 1);
    }
    int32_t StartStream(Probe* probe) {
        ZOVRA_ClientInfo info{0, 0, 1};
        return ZOVRA_StartRealData(handle, &info, &Probe::Real, probe);
    }
    camsim::LiveStreamService live{sim};
    camsim::SerialPortService serial{sim};
    camsim::FaceDbService db{sim};
    int32_t handle = -1;
};

}  // namespace

TEST_F(CallbackStop, LiveStreamCallbackCannotStopItsStreamOrCleanUpButStopsAnother) {
    Probe other;
    const int32_t otherStream = StartStream(&other);
    ASSERT_GE(otherStream, 1);
    Probe probe;
    std::atomic<int32_t> stream{-1};
    const auto own = [&] {
        while (stream.load() < 0) std::this_thread::yield();  // the first packet may beat the handle
        return stream.load();
    };
    probe.checks = {
        {"stop of its own stream refused", [&] { return !ZOVRA_StopRealData(own()); }, true},
        {"cleanup refused", [] { return !ZOVRA_Cleanup(); }, true},
        {"stop of another stream", [&] { return ZOVRA_StopRealData(otherStream); }, false},
    };
    stream = StartStream(&probe);
    ASSERT_GE(stream.load(), 1);
    ASSERT_TRUE(WaitFor([&] { return probe.ran.load(); }, 4000));
    EXPECT_EQ(std::vector<std::string>{}, probe.Failures());
    EXPECT_TRUE(WaitFor([&] { return probe.later.load() > 0; }, 4000)) << "the stream goes on";
    EXPECT_TRUE(ZOVRA_StopRealData(stream));
}

TEST_F(CallbackStop, SerialCallbackCannotCloseItsChannelOrLogOut) {
    Probe probe;
    probe.checks = {
        {"close of its own channel refused", [&] { return !ZOVRA_CloseTransparantSerialControl(handle); }, true},
        {"logout of its session refused", [&] { return !ZOVRA_Logout(handle); }, true},
    };
    ASSERT_TRUE(ZOVRA_OpenTransparantSerialControl(handle, 2, &Probe::Serial, &probe));
    ASSERT_TRUE(serial.WaitForLogins(1, 3000));
    ASSERT_TRUE(serial.SendData(1, {'a'}));
    ASSERT_TRUE(WaitFor([&] { return probe.ran.load(); }, 4000));
    EXPECT_EQ(std::vector<std::string>{}, probe.Failures());
    ASSERT_TRUE(serial.SendData(1, {'b'}));
    EXPECT_TRUE(WaitFor([&] { return probe.later.load() > 0; }, 4000)) << "the channel goes on";
    EXPECT_TRUE(ZOVRA_Logout(handle));
}

TEST_F(CallbackStop, FaceEventCallbackCannotRestartOrStopItsThreadOrLogOut) {
    Probe probe;
    probe.checks = {
        {"stop of its own thread refused", [&] { return ZOVRA_StopFDServer(handle) == ZOVRA_FD_INVALID_PARAM; }, true},
        {"restart of its own thread refused",
         [&] { return ZOVRA_StartFDServer(handle, nullptr, nullptr) == ZOVRA_FD_INVALID_PARAM; }, true},
        {"logout of its session refused", [&] { return !ZOVRA_Logout(handle); }, true},
    };
    ASSERT_EQ(0, ZOVRA_StartFDServer(handle, &Probe::FaceEvent, &probe));
    ASSERT_TRUE(db.WaitSubscriptions(1, 4000));
    db.PushEvent(1, camsim::FaceDbService::MakeJpeg(500, 1));
    ASSERT_TRUE(WaitFor([&] { return probe.ran.load(); }, 4000));
    EXPECT_EQ(std::vector<std::string>{}, probe.Failures());
    db.PushEvent(2, camsim::FaceDbService::MakeJpeg(500, 2));
    EXPECT_TRUE(WaitFor([&] { return probe.later.load() > 0; }, 4000)) << "the thread goes on";
    EXPECT_TRUE(ZOVRA_Logout(handle));
}

TEST_F(CallbackStop, ExportsRacingCleanupFailWithCode7) {
    std::atomic<bool> cleaned{false};
    std::atomic<int> failedAfter{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&, i] {
            for (;;) {
                const bool after = cleaned.load();
                const bool ok = i % 2 == 0 ? ZOVRA_PTZControl(handle, 1, 6, 5, 7, 0)
                                           : ZOVRA_GetFDInfoCount(handle) >= 0;
                if (after) {
                    if (!ok) ++failedAfter;
                    return;
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZOVRA_Cleanup());
    EXPECT_LT(testsupport::SecondsSince(start), 3.0);
    cleaned = true;
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(4, failedAfter.load());
    EXPECT_EQ(ZOVRA_ERR_NOT_INIT, ZOVRA_GetLastError());
    ASSERT_TRUE(ZOVRA_Init());
}
