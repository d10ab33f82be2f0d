// File download against camsim's recordings and a real web server (lighttpd), over loopback: the
// range request, the temporary file, the positions of both phases, lying and missing lengths,
// stops in every phase and against a stalled camera, and nothing left after clean-up.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/HttpService.h"
#include "camsim/RecordingService.h"
#include "support/LibraryFixture.h"
#include "support/LighttpdPeer.h"
#include "support/MediaFiles.h"
#include "support/ProcessResources.h"
#include "support/ResourceRounds.h"
#include "support/WineLimits.h"

namespace {

using camsim::RecordingService;
using testsupport::SecondsSince;
using testsupport::WaitFor;

constexpr const char* kPath = "/sd/rec/clip-1.264";

// The stream is read into memory before the function returns, because the temporary folder and the
// file in it go away with dir.
std::string MakeStream(const testsupport::StreamSpec& spec) {
    testsupport::TempFolder dir;
    EXPECT_TRUE(testsupport::MakeH264(dir / "s.264", spec)) << "ffmpeg could not make the test stream";
    const testsupport::Bytes bytes = testsupport::ReadFileBytes(dir / "s.264");
    return std::string(bytes.begin(), bytes.end());
}

// A 60-frame stream, made once for the whole program.
const std::string& SmallStream() {
    // The stream is 320 x 240 with 60 frames and a key frame at every tenth, numbers that the
    // tests below check in the finished AVI file.
    static const std::string stream = MakeStream({320, 240, 25, nullptr, 60, 10});
    return stream;
}

// symlink_status looks at the name itself, so a link counts as existing even if its target does
// not.
bool Exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// Returns -1 for a missing file, which keeps it distinct from an empty one with size 0. The
// error-code form is used because the file may vanish at any moment while a download runs.
int64_t SizeOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<int64_t>(size);
}

class FileDownload : public testsupport::LibraryFixture {
protected:
    void SetUp() override {
        // Skipping here leaves SetUp before a login is made, and the test body does not run.
        if (const std::string why = testsupport::ShellUnavailable(); !why.empty()) GTEST_SKIP() << why;
        http.Attach(sim);
        LibraryFixture::SetUp();
        login = Login();
        ASSERT_GT(login, 0);
        recordings.AddRecording(kPath, SmallStream());
    }
    // The common stem of the two files of a download: the library adds .temp for the fetched body
    // and .avi for the result.
    std::string Local() const { return dir / "clip"; }
    int32_t Get(const char* path = kPath, int32_t port = 80) {
        return ZOVRA_GetFileByName(login, path, Local().c_str(), port);
    }
    struct Sample {
        int32_t position;
        // -1 while the temporary file does not exist, either not yet or no longer.
        int64_t tempSize;
    };
    // Polls the position (and the temporary file) until it is 100 or timeoutMs has passed.
    std::vector<Sample> Watch(int32_t handle, int timeoutMs = 20000) {
        std::vector<Sample> samples;
        const auto start = std::chrono::steady_clock::now();
        while (SecondsSince(start) * 1000 < timeoutMs) {
            // The position is read before the size, and the order matters. If the position already
            // belongs to the conversion, a size read afterwards must be the complete one, or -1 if
            // the file has gone.
            const int32_t position = ZOVRA_GetDownloadPos(handle);
            samples.push_back({position, SizeOf(Local() + ".temp")});
            // The sample is stored before the loop ends, so samples.back() is 100 after a finished
            // download and something lower after a timeout.
            if (position == 100) break;
            usleep(2000);
        }
        return samples;
    }
    camsim::HttpService http{80};
    // Holds on to http, so it has to be declared after it: members are built in this order and
    // destroyed in the reverse one.
    RecordingService recordings{http};
    testsupport::TempFolder dir;
    int32_t login = -1;
};

TEST_F(FileDownload, FetchesTheRangeIntoTheTemporaryFileThenConvertsAndRemovesIt) {
    recordings.SetPace(2048, 15);  // slow enough to watch the fetch
    const int32_t handle = Get();
    ASSERT_GT(handle, 0);
    const std::vector<Sample> samples = Watch(handle);
    ASSERT_EQ(samples.back().position, 100);

    const auto requests = http.RequestsFor(kPath);
    // One request has to be enough: no probing for the length beforehand and no second attempt.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, kPath);
    EXPECT_EQ(requests[0].version, "HTTP/1.0");
    EXPECT_EQ(requests[0].Header("User-Agent"), "GetTest");
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    EXPECT_EQ(requests[0].Header("Range"), "bytes=10000000-");
    // The line exactly as cameras know it, where the HTTP client sends header lines as given.
    if (testsupport::WineLacks("header lines sent as given").empty()) {
        const auto lines = requests[0].HeaderLines();
        // The line is compared as a whole and has no space after the colon, a detail that the
        // lookup by header name above does not show.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Range:bytes=10000000-"), lines.end());
    }

    // Rising steadily: in whole steps of the fetch up to 80, then the conversion, then 100.
    bool sawFetch = false, sawTempWhileFetching = false;
    for (size_t i = 1; i < samples.size(); ++i) {
        // The position may stand still between two samples but must not fall back, not even at the
        // change from the fetch to the conversion.
        EXPECT_GE(samples[i].position, samples[i - 1].position) << "sample " << i;
        if (samples[i].position > 0 && samples[i].position < 80) {
            sawFetch = true;
            sawTempWhileFetching = sawTempWhileFetching || samples[i].tempSize > 0;
        }
    }
    EXPECT_TRUE(sawFetch);
    EXPECT_TRUE(sawTempWhileFetching) << "the body goes to clip.temp";

    // At 100 the AVI file is complete; the temporary file goes right after.
    const testsupport::Probe probe = testsupport::ProbeFile(Local() + ".avi");
    EXPECT_EQ(probe.frames, 60);
    EXPECT_EQ(probe.width, 320);
    // The file is removed after the position has become 100, so its absence has to be waited for.
    EXPECT_TRUE(WaitFor([&] { return !Exists(Local() + ".temp"); }, 3000));
    EXPECT_TRUE(ZOVRA_StopGetFile(handle));
    EXPECT_TRUE(Exists(Local() + ".avi")) << "releasing deletes no AVI file";
}

// Whatever the camera announces, the fetch shows no position of the conversion phase: positions
// above 80 appear only once the temporary file is complete, and 100 only with the AVI file done.
TEST_F(FileDownload, LyingOrMissingLengthsNeverShowConversionPositionsDuringTheFetch) {
    struct Case {
        const char* name;
        RecordingService::Length length;
        int64_t fetched;  // bytes the fetch stores
        // -2 means that an AVI file must exist without a fixed number of frames, because half of
        // the stream ends at an arbitrary byte.
        int frames;       // frames of the AVI file; -1: none
    };
    const auto body = static_cast<int64_t>(SmallStream().size());
    const std::vector<Case> cases = {
        {"announced half: the rest is not read", RecordingService::Length::Half, body / 2, -2},
        {"no Content-Length: read to the close", RecordingService::Length::Absent, body, 60},
        {"Content-Length 0", RecordingService::Length::Zero, 0, -1},
    };
    recordings.SetPace(4096, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, so the previous result is removed; otherwise it could be
        // taken for this one's.
        std::filesystem::remove(Local() + ".avi");
        recordings.SetLength(c.length);
        const int32_t handle = Get();
        const std::vector<Sample> samples = Watch(handle);
        ASSERT_EQ(samples.back().position, 100);
        for (const Sample& s : samples) {
            EXPECT_GE(s.position, 0);
            if (s.position > 80 && s.tempSize >= 0) {
                EXPECT_EQ(s.tempSize, c.fetched) << "position " << s.position;
            }
            // Half is left out because its announced length does give fetch positions. With length
            // 0 nothing is stored and the condition cannot hold, so in effect this watches the
            // body without a length: while the file grows, the position stays 0.
            if (c.length != RecordingService::Length::Half && s.tempSize >= 0 && s.tempSize < c.fetched) {
                EXPECT_EQ(s.position, 0) << "no length, no fetch position";
            }
        }
        if (c.frames == -1) {
            EXPECT_FALSE(Exists(Local() + ".avi"));
        } else {
            const testsupport::Probe probe = testsupport::ProbeFile(Local() + ".avi");
            if (c.frames > 0) {
                EXPECT_EQ(probe.frames, c.frames);
            }
            EXPECT_GT(probe.frames, 0);
            // The frames listed by the AVI reader and those counted by the probe have to agree, so
            // a cut stream must still give a consistent file.
            EXPECT_EQ(static_cast<int>(testsupport::ReadAvi(Local() + ".avi").frames.size()), probe.frames);
        }
        EXPECT_TRUE(ZOVRA_StopGetFile(handle));
    }
}

TEST_F(FileDownload, StalledOrCutShortTransfersStayInTheFetchRangeAndStopWithinBounds) {
    const auto body = static_cast<int64_t>(SmallStream().size());
    struct Case {
        const char* name;
        RecordingService::Length length;
        // Byte counts after which the server goes silent or closes the connection. Each case sets
        // one of them and leaves the other at -1.
        int64_t stallAfter, cutAfter;
    };
    const std::vector<Case> cases = {
        {"stalled at half", RecordingService::Length::True, body / 2, -1},
        {"announced double, stalled at the end", RecordingService::Length::Double, body, -1},
        {"no length, stalled", RecordingService::Length::Absent, body / 2, -1},
        {"cut short at a quarter", RecordingService::Length::True, -1, body / 4},
        {"announced double, closed at the end", RecordingService::Length::Double, -1, body},
    };
    const std::string cannotStopAStall = testsupport::WineLacks(testsupport::kWineStalledHttp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the stalled cases are passed over. The cut ones still run, and the skip is reported
        // after the loop.
        if (c.stallAfter >= 0 && !cannotStopAStall.empty()) continue;
        std::filesystem::remove(Local() + ".temp");
        recordings.SetLength(c.length);
        recordings.SetStallAfter(c.stallAfter);
        recordings.SetCutAfter(c.cutAfter);
        const int32_t handle = Get();
        ASSERT_TRUE(WaitFor([&] { return SizeOf(Local() + ".temp") == std::min(c.stallAfter, c.cutAfter) ||
                                         SizeOf(Local() + ".temp") == std::max(c.stallAfter, c.cutAfter); }, 5000));
        usleep(300 * 1000);  // a fetch that wrongly moved on would show it by now
        // The unused limit is -1, so the larger of the two is the number of bytes sent.
        const int64_t sent = std::max(c.stallAfter, c.cutAfter);
        const int64_t announced = c.length == RecordingService::Length::Double ? 2 * body : body;
        // The fetch fills the range from 0 to 80, so its percentage is scaled by 4/5. A quarter of
        // the body gives 25 and then 20; a whole body announced as double gives 50 and then 40.
        // Both divisions drop the remainder, so half of an odd size gives 49 and then 39.
        const int32_t position =
            c.length == RecordingService::Length::Absent ? 0 : static_cast<int32_t>(sent * 100 / announced * 4 / 5);
        EXPECT_EQ(ZOVRA_GetDownloadPos(handle), position);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(ZOVRA_StopGetFile(handle));
        EXPECT_LT(SecondsSince(start), 2.5);
        EXPECT_EQ(ZOVRA_GetDownloadPos(handle), -1);
        // A stalled fetch ends as a success on the stop (its temporary file is converted and
        // deleted); a body cut short is a failed fetch, whose temporary file stays.
        EXPECT_EQ(Exists(Local() + ".temp"), c.cutAfter >= 0);
    }
    if (!cannotStopAStall.empty()) GTEST_SKIP() << "the stalled cases: " << cannotStopAStall;
}

TEST_F(FileDownload, StopInTheConversionAfterTheEndAndTwice) {
    // About 1,500 units at 500 a second: a conversion that lasts a few seconds.
    recordings.AddRecording("/long.264", MakeStream({176, 144, 25, nullptr, 1400, 50}));
    const int32_t converting = Get("/long.264");
    ASSERT_TRUE(WaitFor([&] { return ZOVRA_GetDownloadPos(converting) > 80; }, 15000));
    // Still below 100, so the stop that follows really interrupts the conversion.
    EXPECT_LT(ZOVRA_GetDownloadPos(converting), 100);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZOVRA_StopGetFile(converting));
    EXPECT_LT(SecondsSince(start), 2.5);
    EXPECT_EQ(ZOVRA_GetDownloadPos(converting), -1);
    EXPECT_FALSE(Exists(Local() + ".temp"));
    const int frames = static_cast<int>(testsupport::ReadAvi(Local() + ".avi").frames.size());
    EXPECT_GT(frames, 0);
    // Fewer frames than the recording holds shows that the stop cut the conversion short instead
    // of waiting for its end.
    EXPECT_LT(frames, 1400);
    EXPECT_EQ(testsupport::ProbeFile(Local() + ".avi").frames, frames) << "closed and complete up to its last frame";

    const int32_t done = Get();
    ASSERT_EQ(Watch(done).back().position, 100);
    EXPECT_TRUE(ZOVRA_StopGetFile(done));
    // Unlike the stop of a push, this one also returns true for a handle already released and for
    // one that never existed. The position of -1 is what tells that there is no such download.
    EXPECT_TRUE(ZOVRA_StopGetFile(done));
    EXPECT_EQ(ZOVRA_GetDownloadPos(done), -1);
    EXPECT_TRUE(ZOVRA_StopGetFile(9999));
    EXPECT_EQ(ZOVRA_GetDownloadPos(9999), -1);
}

TEST_F(FileDownload, ACameraThatNeverAnswersIsStoppedWithinBounds) {
    if (const std::string why = testsupport::WineLacks(testsupport::kWineStalledHttp); !why.empty()) GTEST_SKIP() << why;
    // The handler keeps the connection open and sends nothing, so the client is left waiting for
    // the first line of the reply.
    http.Route("/silent.264", [](const camsim::HttpRequest&, camsim::Connection& connection) {
        camsim::HoldConnection(connection);
    });
    const int32_t handle = Get("/silent.264");
    // The stop is meant to hit a download that waits for its answer, so the request must have
    // reached the server first.
    ASSERT_TRUE(http.WaitForRequests(1, 5000));
    usleep(200 * 1000);
    EXPECT_EQ(ZOVRA_GetDownloadPos(handle), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZOVRA_StopGetFile(handle));
    EXPECT_LT(SecondsSince(start), 2.5);
}

TEST_F(FileDownload, FailuresLeaveTheHandleWithItsPosition) {
    EXPECT_EQ(ZOVRA_GetFileByName(9999, kPath, Local().c_str(), 80), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_HANDLE));
    EXPECT_EQ(ZOVRA_GetFileByName(login, nullptr, Local().c_str(), 80), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_PARAM));
    EXPECT_EQ(ZOVRA_GetFileByName(login, kPath, nullptr, 80), -1);

    recordings.AddFile("/short.264", SmallStream());  // ends before the range: 416
    struct Case {
        const char* name;
        const char* path;
        int32_t port;
    };
    // In the last case the path holds a line break, which would add a line of its own to the
    // request header if it were sent. That download has to fail like the others, with its position
    // at 0.
    for (const Case& c : {Case{"no such file (404)", "/absent.264", 80}, Case{"range past the end (416)", "/short.264", 80},
                          Case{"closed port", kPath, 1}, Case{"control character in the path", "/a\r\nX: y", 80}}) {
        SCOPED_TRACE(c.name);
        ZOVRA_GetLastError();
        const int32_t handle = Get(c.path, c.port);
        ASSERT_GT(handle, 0) << "the download's own failures are not reported at the start";
        // The failure happens after the start has returned a handle, and the position does not
        // change with it, so there is nothing to poll for and the test simply allows it time.
        usleep(500 * 1000);
        EXPECT_EQ(ZOVRA_GetDownloadPos(handle), 0);
        EXPECT_FALSE(Exists(Local() + ".temp")) << "an error page is not stored as a recording";
        EXPECT_TRUE(ZOVRA_StopGetFile(handle));
    }
}

TEST_F(FileDownload, TheTemporaryFileIsNewAndNeverFollowsALink) {
    const std::string victim = dir / "victim";
    testsupport::WriteFileBytes(victim, {'k', 'e', 'e', 'p'});
    if (const std::string why = testsupport::PlantLink(victim, Local() + ".temp"); !why.empty()) GTEST_SKIP() << why;
    const int32_t handle = Get();
    // Where the link cannot be removed itself, the name is refused: the fetch fails at 0.
    const std::string cannotRemove = testsupport::WineLacks(testsupport::kWineHostLinks);
    // A refused name leaves the position at 0 for good, so where that outcome is acceptable the
    // wait is cut to 3 s instead of the full 20.
    const int32_t position = Watch(handle, cannotRemove.empty() ? 20000 : 3000).back().position;
    // Checked before the two outcomes part, because the link's target must keep its four bytes
    // whether the link was replaced or refused.
    EXPECT_EQ(testsupport::ReadFileBytes(victim), (testsupport::Bytes{'k', 'e', 'e', 'p'}));
    if (position != 100 && !cannotRemove.empty()) {
        EXPECT_EQ(position, 0);
        EXPECT_TRUE(ZOVRA_StopGetFile(handle));
        GTEST_SKIP() << cannotRemove;
    }
    ASSERT_EQ(position, 100);
    EXPECT_EQ(testsupport::ProbeFile(Local() + ".avi").frames, 60);
    EXPECT_TRUE(ZOVRA_StopGetFile(handle));
}

TEST_F(FileDownload, TheTemporaryFileIsPrivateAndAFolderAtItsNameBlocksTheFetch) {
    // While fetching, the file is its owner's alone.
    recordings.SetPace(1024, 50);
    const int32_t fetching = Get();
    ASSERT_TRUE(WaitFor([&] { return SizeOf(Local() + ".temp") > 0; }, 5000));
    // Below 80 the fetch is still going on, so the permissions are examined while the file is
    // being written.
    EXPECT_LT(ZOVRA_GetDownloadPos(fetching), 80);
    EXPECT_EQ(testsupport::PrivateFileFault(Local() + ".temp"), "");
    // This stop also has to free the name, since the folder created next cannot take the place of
    // a file that is still there.
    EXPECT_TRUE(ZOVRA_StopGetFile(fetching));

    // Something that cannot be replaced at the name: the fetch fails, the folder stays.
    std::filesystem::create_directory(Local() + ".temp");
    const int32_t blocked = Get();
    usleep(500 * 1000);
    EXPECT_EQ(ZOVRA_GetDownloadPos(blocked), 0);
    EXPECT_TRUE(std::filesystem::is_directory(Local() + ".temp"));
    EXPECT_TRUE(ZOVRA_StopGetFile(blocked));
}

TEST_F(FileDownload, FromARealWebServer) {
    if (!testsupport::LighttpdPeer::Available()) GTEST_SKIP() << "lighttpd is not installed";
    testsupport::LighttpdPeer web;
    // The server sends plain files, so the file itself needs the part that lies before byte
    // 10,000,000. The range request then starts exactly at the stream.
    web.AddFile("sd/rec/clip-2.264", RecordingService::WithLeadIn(SmallStream()));
    // A download takes its host from the login and only the port from the call, so the server has
    // to listen on the simulator's address.
    ASSERT_TRUE(web.Start(sim.Address())) << web.ErrorLog();
    const int32_t handle = Get("/sd/rec/clip-2.264", web.Port());
    ASSERT_EQ(Watch(handle).back().position, 100);
    const testsupport::Probe probe = testsupport::ProbeFile(Local() + ".avi");
    EXPECT_EQ(probe.frames, 60);
    EXPECT_EQ(probe.keyFrames, (std::vector<int>{0, 10, 20, 30, 40, 50}));
    EXPECT_TRUE(ZOVRA_StopGetFile(handle));
}

// Uses no fixture, because the fixture would initialise the library.
TEST(FileDownloadNotInitialised, EveryExportFailsWithCode7) {
    EXPECT_EQ(ZOVRA_GetFileByName(1, kPath, "/tmp/zovra-never", 80), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_NOT_INIT));
    EXPECT_EQ(ZOVRA_GetDownloadPos(1), -1);
    EXPECT_FALSE(ZOVRA_StopGetFile(1));
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_NOT_INIT));
}

// Downloads stalled in the fetch and busy converting are ended by the clean-up, and give back
// every descriptor and thread. The first round lets the HTTP client's one-time set-up happen.
TEST(FileDownloadResources, NothingLeftAfterCleanup) {
    ZOVRA_NEED_LOW_PORTS();
    if (const std::string why = testsupport::ShellUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string longStream = MakeStream({176, 144, 25, nullptr, 1000, 50});
    const std::string cannotStopAStall = testsupport::WineLacks(testsupport::kWineStalledHttp);
    // One folder for all rounds: removing one under Wine runs a host command, and Wine keeps a
    // handle for every host program it starts.
    testsupport::TempFolder dir;
    int round = 0;
    testsupport::ExpectRoundsGiveEverythingBack([&] {
        const std::string name = std::to_string(round++);
        camsim::CameraSim sim;
        camsim::HttpService http{80};
        RecordingService stalling{http};
        stalling.AddRecording("/stall.264", SmallStream());
        stalling.SetStallAfter(500);
        const bool stall = cannotStopAStall.empty();
        RecordingService converting{http};
        converting.AddRecording("/long.264", longStream);
        http.Attach(sim);
        ASSERT_TRUE(sim.Start());
        ASSERT_TRUE(ZOVRA_Init());
        const int32_t login = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "admin", 0);
        ASSERT_GT(login, 0);
        if (stall) ZOVRA_GetFileByName(login, "/stall.264", (dir / ("a" + name)).c_str(), 80);
        const int32_t busy = ZOVRA_GetFileByName(login, "/long.264", (dir / ("b" + name)).c_str(), 80);
        EXPECT_TRUE(WaitFor([&] { return ZOVRA_GetDownloadPos(busy) > 80; }, 15000));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(ZOVRA_Cleanup());
        EXPECT_LT(SecondsSince(start), 3.0);
        sim.Stop();
    });
    if (!cannotStopAStall.empty()) GTEST_SKIP() << "the stalled download: " << cannotStopAStall;
}

}  // namespace
