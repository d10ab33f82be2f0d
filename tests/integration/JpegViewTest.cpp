// The JPEG view against camsim's picture service, drawing into a window on an Xvfb of the test's
// own: the drawing compared with the expected image and following the window's size, pictures
// that cannot be drawn skipped (undecodable, one byte above the 512,000-byte buffer), Stop while a
// fetch stalls, and nothing left after ZOVRA_Cleanup. On Windows the window is an HWND.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <random>
#include <string>

#include "camsim/CameraSim.h"
#include "camsim/HttpService.h"
#include "support/LibraryFixture.h"
#include "support/ManyScanJpeg.h"
#include "support/ProcessResources.h"
#include "support/WineLimits.h"
#include "support/XvfbDisplay.h"

using testsupport::SecondsSince;
using testsupport::WaitFor;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// When the I/O-error exit handler returns, libX11 (1.8) has already released the display's lock
// inside its error path, and the call that met the error releases it once more on its way out:
// ThreadSanitizer reports an unlock of an unlocked mutex inside libX11. Only the connection's own
// thread ever holds that lock, so nothing is at stake; the report is silenced for libX11 alone.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "mutex:libX11.so.6\n";
}
#endif

namespace {

constexpr uint16_t kHttpPort = 8080;
constexpr const char* kPicturePath = "/jpgmulreq/1/image.jpg";

Bytes Solid(int width, int height, uint32_t colour) {
    return testsupport::MakeJpeg(width, height, [colour](int, int) { return colour; });
}

// A JPEG of the colour padded after its end marker to exactly size bytes (decoders stop at the end
// marker).
Bytes SolidOfSize(uint32_t colour, size_t size) {
    Bytes jpeg = Solid(64, 64, colour);
    jpeg.resize(size, 0);
    return jpeg;
}

class JpegViewTest : public testsupport::LibraryFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
        http.Route(kPicturePath, [this](const camsim::HttpRequest& request, camsim::Connection& c) {
            if (!request.BasicAuthorised("admin", "secret")) {
                camsim::HttpService::ReplyUnauthorised(c);
                return;
            }
            std::string body;
            bool stall;
            {
                std::lock_guard<std::mutex> guard(lock_);
                body.assign(picture_.begin(), picture_.end());
                stall = stall_;
            }
            if (stall) {
                camsim::HoldConnection(c);
                return;
            }
            camsim::HttpService::Reply(c, "200 OK", "image/jpeg", body);
        });
        http.Attach(sim);
        LibraryFixture::SetUp();
    }
    void Serve(const Bytes& picture, bool stall = false) {
        std::lock_guard<std::mutex> guard(lock_);
        picture_ = picture;
        stall_ = stall;
    }
    // Waits until the window shows what expected(x, y, w, h) says, within tolerance.
    template <class F>
    bool WindowShows(testsupport::TestWindow& window, F expected, int timeoutMs, int tolerance = 8) {
        return WaitFor(
            [&] {
                int w = 0, h = 0;
                const auto shot = window.Screenshot(&w, &h);
                return testsupport::WorstDifference(shot, w, h, 3, [&](int x, int y) { return expected(x, y, w, h); }) <=
                       tolerance;
            },
            timeoutMs);
    }
    // Waits for count more picture requests.
    bool MoreRequests(size_t count) {
        return http.WaitForRequests(http.RequestsFor(kPicturePath).size() + count, 5000);
    }

    testsupport::XvfbDisplay xvfb;
    camsim::HttpService http{kHttpPort};
    std::mutex lock_;
    Bytes picture_;
    bool stall_ = false;
};

const auto kColour = [](uint32_t c) { return [c](int, int, int, int) { return c; }; };

}  // namespace

TEST_F(JpegViewTest, DrawsTheCamerasPictureStretchedToTheWindowAsItChanges) {
    Serve(testsupport::MakeJpeg(1920, 1080, testsupport::StripesAndColours));
    testsupport::TestWindow window;
    ASSERT_TRUE(window.Create(640, 360));
    const int32_t login = Login();
    const int32_t view = ZOVRA_StartJpegData(login, kHttpPort, reinterpret_cast<void*>(window.Id()));
    ASSERT_GT(view, 0);
    EXPECT_TRUE(WindowShows(window, testsupport::StripesAndColoursSeen, 5000)) << "1920x1080 shrunk to 640x360";
    window.Resize(320, 180);
    EXPECT_TRUE(WindowShows(window, testsupport::StripesAndColoursSeen, 5000)) << "follows the window to 320x180";
    Serve(Solid(1920, 1080, 0x00ff00));
    EXPECT_TRUE(WindowShows(window, kColour(0x00ff00), 5000)) << "the next picture replaces it";

    const auto requests = http.RequestsFor(kPicturePath);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ("/jpgmulreq/1/image.jpg?key=0&lq=0", requests[0].target);
    EXPECT_TRUE(requests[0].BasicAuthorised("admin", "secret"));
    EXPECT_TRUE(ZOVRA_StopJpegData(view));
    EXPECT_TRUE(ZOVRA_StopJpegData(view)) << "stopping twice";
}

TEST_F(JpegViewTest, SkipsPicturesItCannotDraw) {
    Serve(Solid(320, 180, 0xff0000));
    testsupport::TestWindow window;
    ASSERT_TRUE(window.Create(320, 180));
    const int32_t view = ZOVRA_StartJpegData(Login(), kHttpPort, reinterpret_cast<void*>(window.Id()));
    ASSERT_GT(view, 0);
    ASSERT_TRUE(WindowShows(window, kColour(0xff0000), 5000));

    const Bytes red = Solid(320, 180, 0xff0000);
    struct Case {
        const char* what;
        Bytes picture;
    };
    const Case skipped[] = {
        {"cut in half", Bytes(red.begin(), red.begin() + static_cast<long>(red.size() / 2))},
        {"not a JPEG", Bytes(20000, 0x33)},
        {"one byte above the buffer", SolidOfSize(0x0000ff, 512001)},
    };
    for (const Case& c : skipped) {
        SCOPED_TRACE(c.what);
        Serve(c.picture);
        ASSERT_TRUE(MoreRequests(3));
        EXPECT_TRUE(WindowShows(window, kColour(0xff0000), 100)) << "the last good picture stays";
    }
    Serve(SolidOfSize(0x0000ff, 512000));
    EXPECT_TRUE(WindowShows(window, kColour(0x0000ff), 5000)) << "a picture of exactly the buffer's size is drawn";
    EXPECT_TRUE(ZOVRA_StopJpegData(view));
}

TEST_F(JpegViewTest, StartArgumentsAndHandles) {
    testsupport::TestWindow window;
    ASSERT_TRUE(window.Create(32, 32));
    const int32_t login = Login();
    EXPECT_EQ(-1, ZOVRA_StartJpegData(login, kHttpPort, nullptr));
    EXPECT_EQ(ZOVRA_ERR_INVALID_PARAM, ZOVRA_GetLastError());
    EXPECT_EQ(-1, ZOVRA_StartJpegData(login + 50, kHttpPort, reinterpret_cast<void*>(window.Id())));
    EXPECT_EQ(ZOVRA_ERR_INVALID_HANDLE, ZOVRA_GetLastError());
    EXPECT_FALSE(ZOVRA_StopJpegData(4711));
    const int32_t first = ZOVRA_StartJpegData(login, kHttpPort, reinterpret_cast<void*>(window.Id()));
    const int32_t second = ZOVRA_StartJpegData(login, kHttpPort, reinterpret_cast<void*>(window.Id()));
    EXPECT_EQ(first + 1, second);
    EXPECT_TRUE(ZOVRA_StopJpegData(first));
    ZOVRA_Cleanup();
    EXPECT_EQ(0, ZOVRA_StartJpegData(login, kHttpPort, reinterpret_cast<void*>(window.Id())));
    EXPECT_EQ(ZOVRA_ERR_NOT_INIT, ZOVRA_GetLastError());
    EXPECT_FALSE(ZOVRA_StopJpegData(second));
    EXPECT_EQ(ZOVRA_ERR_NOT_INIT, ZOVRA_GetLastError());
    ASSERT_TRUE(ZOVRA_Init());
}

// A camera that accepts the picture request and never answers: Stop does not wait for the
// 3000 ms time-out.
TEST_F(JpegViewTest, StopWhileAFetchStallsIsPrompt) {
    const std::string why = testsupport::WineLacks(testsupport::kWineHttpAbort);
    if (!why.empty()) GTEST_SKIP() << why;
    testsupport::TestWindow window;
    ASSERT_TRUE(window.Create(64, 64));
    Serve({}, true);
    const int32_t stalled = ZOVRA_StartJpegData(Login(), kHttpPort, reinterpret_cast<void*>(window.Id()));
    ASSERT_TRUE(MoreRequests(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    EXPECT_TRUE(ZOVRA_StopJpegData(stalled));
    EXPECT_LT(SecondsSince(start), 1.5);
}

// A valid picture of the largest size with thousands of near-empty scans (seconds of decoding) is
// skipped unseen, so Stop does not wait for its decode; a picture of ten scans is drawn.
TEST_F(JpegViewTest, StopDoesNotWaitForACostlyPicture) {
    testsupport::TestWindow window;
    ASSERT_TRUE(window.Create(64, 64));
    Serve(testsupport::ManyScanJpeg(1920, 1080, 9));
    const int32_t view = ZOVRA_StartJpegData(Login(), kHttpPort, reinterpret_cast<void*>(window.Id()));
    ASSERT_GT(view, 0);
    EXPECT_TRUE(WindowShows(window, kColour(0x808080), 5000, 2)) << "ten scans of grey are drawn";
    Serve(testsupport::ManyScanJpeg(7680, 4320, 2500));
    ASSERT_TRUE(MoreRequests(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    EXPECT_TRUE(ZOVRA_StopJpegData(view));
    EXPECT_LT(SecondsSince(start), 1.5);
}

// The X server goes away under a running view: the process goes on (Xlib's default would end it),
// the view reports the broken connection once and draws no more, and Stop and Cleanup still work.
TEST_F(JpegViewTest, AnXServerThatGoesAwayEndsTheViewNotTheProcess) {
    static std::mutex seenLock;
    static std::vector<std::array<int32_t, 3>> seen;
    struct Reset {
        ~Reset() { ZOVRA_SetNetExceptionCallBack(nullptr, nullptr); }
    } reset;
    ASSERT_TRUE(ZOVRA_SetNetExceptionCallBack(
        [](int32_t login, int32_t stream, int32_t event, void*) {
            std::lock_guard<std::mutex> guard(seenLock);
            seen.push_back({login, stream, event});
        },
        nullptr));
    const auto reports = [] {
        std::lock_guard<std::mutex> guard(seenLock);
        return seen;
    };
    Serve(Solid(64, 64, 0x00ff00));
    testsupport::TestWindow window;
    ASSERT_TRUE(window.Create(64, 64));
    const int32_t login = Login();
    const int32_t view = ZOVRA_StartJpegData(login, kHttpPort, reinterpret_cast<void*>(window.Id()));
    ASSERT_GT(view, 0);
    ASSERT_TRUE(WindowShows(window, kColour(0x00ff00), 5000));

    if (!xvfb.Kill()) GTEST_SKIP() << "no X server of the test's own to end";
    const uintptr_t id = window.Id();
    window.Abandon();
    ASSERT_TRUE(WaitFor([&] { return !reports().empty(); }, 5000)) << "the fault is reported";
    EXPECT_EQ((std::array<int32_t, 3>{login, view, ZOVRA_EXCEPTION_DISPLAY_LOST}), reports()[0]);
    // Fetches end with the drawing: within a second nothing more is asked for or reported.
    const size_t asked = http.RequestsFor(kPicturePath).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(asked, http.RequestsFor(kPicturePath).size());
    EXPECT_EQ(1u, reports().size());

    const auto start = Clock::now();
    EXPECT_TRUE(ZOVRA_StopJpegData(view));
    EXPECT_LT(SecondsSince(start), 1.5);
    const int32_t again = ZOVRA_StartJpegData(login, kHttpPort, reinterpret_cast<void*>(id));
    EXPECT_GT(again, 0) << "a view without a display to open starts and draws nothing";
    EXPECT_TRUE(ZOVRA_Cleanup());
    ASSERT_TRUE(ZOVRA_Init());
}

// ZOVRA_Cleanup ends views (stalled, having drawn, on a window that has gone) with their threads and
// their display connections.
TEST_F(JpegViewTest, CleanupLeavesNothing) {
    // The counts are taken with camsim stopped, since it keeps the sockets of the connections it
    // accepted until it stops; and after a first round, so what the system keeps once used (its
    // picture decoder, Windows' kernel objects of long-lived locks) is in the count.
    testsupport::ProcessResources before{};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            before = testsupport::ReadProcessResources();
            ASSERT_TRUE(sim.Start());
            ASSERT_TRUE(ZOVRA_Init());
        }
        testsupport::TestWindow window, gone;
        ASSERT_TRUE(window.Create(64, 64));
        ASSERT_TRUE(gone.Create(64, 64));
        const int32_t login = Login();

        Serve(Solid(64, 64, 0x00ff00));
        ASSERT_GT(ZOVRA_StartJpegData(login, kHttpPort, reinterpret_cast<void*>(window.Id())), 0);
        ASSERT_GT(ZOVRA_StartJpegData(login, kHttpPort, reinterpret_cast<void*>(gone.Id())), 0);
        gone.Destroy();
        ASSERT_TRUE(WindowShows(window, kColour(0x00ff00), 5000));
        Serve({}, true);
        ASSERT_TRUE(MoreRequests(2));
        ASSERT_TRUE(ZOVRA_Cleanup());
        sim.Stop();
    }
    const auto after = testsupport::WaitForResourcesBackTo(before);
    EXPECT_LE(after.descriptors, before.descriptors);
    EXPECT_LE(after.threads, before.threads);
    ASSERT_TRUE(ZOVRA_Init());
}
