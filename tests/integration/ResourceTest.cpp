// What the channels take from the process (descriptors, threads, memory) comes back: after each
// channel's stop, after Logout and after ZOVRA_Cleanup, and over repeated Init-to-Cleanup rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/CgiService.h"
#include "camsim/FaceDbService.h"
#include "camsim/FaceStreamService.h"
#include "camsim/LiveStreamService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/SerialPortService.h"
#include "camsim/ThermalStreamService.h"
#include "support/LibraryFixture.h"
#include "support/ProcessResources.h"

using testsupport::ProcessResources;
using testsupport::ReadProcessResources;
using testsupport::WaitFor;
using testsupport::WaitForResourcesBackTo;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasureMemory = false;  // the sanitizers' shadow memory and quarantine grow by design
#else
constexpr bool kMeasureMemory = true;
#endif

std::atomic<int> g_deliveries{0};
void OnReal(int32_t, int32_t, const uint8_t*, int32_t, void*) { ++g_deliveries; }
void OnRaw(int32_t, const ZOVRA_FrameInfo*, const uint8_t*, int32_t, void*) { ++g_deliveries; }
void OnFaces(int32_t, const ZOVRA_FaceTempResult*, void*) {}

// Every service a channel of the library talks to, on one simulated camera for the whole test.
class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        ZOVRA_NEED_LOW_PORTS();
        cgi.Attach(sim);
        faces.Attach(sim);
        thermal.Attach(sim);
        mask.Attach(sim);
        ASSERT_TRUE(sim.Start());
        db.Seed(3);
    }
    void TearDown() override {
        ZOVRA_Cleanup();
        sim.Stop();
    }
    int32_t Login() { return ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "admin", 0); }

    // Resources once every connection of the library has ended on the camera side too.
    ProcessResources Settled(const ProcessResources& start) {
        EXPECT_TRUE(sim.WaitNoOpenConnections(4000));
        ProcessResources now = WaitForResourcesBackTo(start, 4000);
        // The camera's serving thread ends, and lets go of its descriptor, a moment after its
        // connection counts as closed: read until two readings 50 ms apart agree.
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const ProcessResources again = ReadProcessResources();
            if (again.descriptors == now.descriptors && again.threads == now.threads) break;
            now = again;
        }
        return now;
    }
    void ExpectBack(const ProcessResources& start, const std::string& after) {
        const ProcessResources now = Settled(start);
        EXPECT_EQ(start.descriptors, now.descriptors) << "descriptors after " << after;
        // Fewer is no leak: a camsim connection thread of the baseline may end after it was taken.
        EXPECT_LE(now.threads, start.threads) << "threads after " << after;
    }

    // Each channel once: start it, see it work, stop it.
    struct Channel {
        std::string name;
        std::function<bool()> start;  // true once the channel is up and working
        std::function<void()> stop;
    };
    std::vector<Channel> Channels(int32_t login) {
        auto stream = std::make_shared<int32_t>(-1);
        auto push = std::make_shared<int32_t>(-1);
        return {
            {"live stream",
             [=] {
                 const int before = g_deliveries.load();
                 ZOVRA_ClientInfo info{0, 0, 1};
                 *stream = ZOVRA_StartRealData(login, &info, OnReal, nullptr);
                 return *stream > 0 && WaitFor([&] { return g_deliveries.load() > before; }, 4000);
             },
             [=] { ZOVRA_StopRealData(*stream); }},
            {"raw stream",
             [=] {
                 const int before = g_deliveries.load();
                 ZOVRA_ClientInfo info{0, 0, 1};
                 *stream = ZOVRA_StartRawData(login, &info, OnRaw, nullptr);
                 return *stream > 0 && WaitFor([&] { return g_deliveries.load() > before; }, 4000);
             },
             [=] { ZOVRA_StopRawData(*stream); }},
            {"serial channel",
             [=, this] {
                 const int before = serial.Logins();
                 return ZOVRA_OpenTransparantSerialControl(login, 1, nullptr, nullptr) &&
                        serial.WaitForLogins(before + 1, 4000);
             },
             [=] { ZOVRA_CloseTransparantSerialControl(login); }},
            {"face-and-temperature push",
             [=, this] {
                 const int before = faces.Streams();
                 ZOVRA_FaceTempConfig config{};
                 config.Mode = 2;
                 *push = ZOVRA_StartFaceAndTemperaturePush(login, &config, OnFaces, nullptr, nullptr);
                 return *push > 0 && faces.WaitForStreams(before + 1, 8000);
             },
             [=] { ZOVRA_StopFaceAndTemperaturePush(*push); }},
            {"face database call", [=] { return ZOVRA_GetFDInfoCount(login) >= 0; }, [] {}},
            {"face import",
             [=] {
                 ZOVRA_FDInfo info{};
                 info.faceId = 77;
                 return ZOVRA_StartImportFDInfoAndJpg(login) == 0 && ZOVRA_ImportFDInfoAndJpg(login, &info, nullptr, 0) == 0;
             },
             [=] { ZOVRA_StopImportFDInfoAndJpg(login); }},
            {"face events",
             [=, this] {
                 const size_t before = db.Subscriptions();
                 return ZOVRA_StartFDServer(login, nullptr, nullptr) == 0 && db.WaitSubscriptions(before + 1, 4000);
             },
             [=] { ZOVRA_StopFDServer(login); }},
        };
    }

    camsim::CameraSim sim;
    camsim::CgiService cgi;
    camsim::FaceStreamService faces;
    camsim::ThermalStreamService thermal;
    camsim::MaskStreamService mask;
    camsim::LiveStreamService live{sim};
    camsim::SerialPortService serial{sim};
    camsim::FaceDbService db{sim};
};

}  // namespace

TEST_F(Resources, EachChannelsStopLogoutAndCleanupGiveBackDescriptorsAndThreads) {
    // The first pass lets what the system keeps once used (Windows: the kernel objects of
    // long-lived locks, made when a lock is first waited on) be made; the second is checked.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first pass" : "second pass");
        const bool check = pass == 1;
        const auto settled = [&] { return check ? Settled(ReadProcessResources()) : ProcessResources{}; };
        const ProcessResources beforeInit = settled();
        ASSERT_TRUE(ZOVRA_Init());
        const ProcessResources initialised = settled();
        const int32_t login = Login();
        ASSERT_GE(login, 1);
        const ProcessResources loggedIn = settled();
        for (const Channel& channel : Channels(login)) {
            SCOPED_TRACE(channel.name);
            ASSERT_TRUE(channel.start()) << channel.name << " did not come up";
            channel.stop();
            if (check) ExpectBack(loggedIn, "stopping the " + channel.name);
        }
        // PTZ keeps its worker for the session: it ends with the logout.
        ASSERT_TRUE(ZOVRA_PTZControl(login, 1, 6, 5, 7, 0));
        ASSERT_TRUE(ZOVRA_Logout(login));
        if (check) ExpectBack(initialised, "PTZ and the logout");
        ASSERT_TRUE(ZOVRA_Cleanup());
        if (check) ExpectBack(beforeInit, "ZOVRA_Cleanup");
    }
    ASSERT_TRUE(ZOVRA_Init());
}

TEST_F(Resources, TwentyInitChannelsCleanupRoundsDoNotGrow) {
    // The first round is the baseline: what the system keeps once used (Windows: the kernel
    // objects of long-lived locks) is made in it; no later round may add to it.
    ProcessResources start;
    ProcessResources afterFirst;
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(ZOVRA_Init());
        const int32_t login = Login();
        ASSERT_GE(login, 1);
        // Everything at once, left running for the teardown to end.
        for (const Channel& channel : Channels(login)) ASSERT_TRUE(channel.start()) << channel.name;
        ASSERT_TRUE(ZOVRA_PTZControl(login, 1, 6, 5, 7, 0));
        ASSERT_TRUE(ZOVRA_Cleanup());
        const ProcessResources now = Settled(round == 1 ? ReadProcessResources() : start);
        if (round == 1) {
            start = now;
            afterFirst = now;
            continue;
        }
        ASSERT_EQ(start.descriptors, now.descriptors);
        ASSERT_EQ(start.threads, now.threads);
        // Windows keeps the lock objects apart (long-lived locks make theirs at first contention,
        // in any round): one lost each round would be 19 by now.
        if (round == 20) {
            EXPECT_LT(now.lockObjects - afterFirst.lockObjects, 8) << "event or semaphore handles grew";
        }
        if (round == 20 && kMeasureMemory) {
            // The first round warms the allocator's arenas; later rounds must reuse them.
            EXPECT_LT(now.residentKiB - afterFirst.residentKiB, 8 * 1024)
                << "resident memory grew from " << afterFirst.residentKiB << " KiB after the first round";
        }
    }
    ASSERT_TRUE(ZOVRA_Init());
}
