// Playback channels against the project's RTSP server peer (gst-rtsp-server, Basic authentication)
// serving x264 clips: units in order with their head, raw units, the server going away and coming
// back, refused credentials, Stop in every state, and nothing left after ZOVRA_Cleanup. The tests
// of channels that never get a stream run where the library has no RTSP source too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/H264AccessUnits.h"
#include "camsim/RtspService.h"
#include "core/ByteOrder.h"
#include "media/PlaybackUnit.h"
#include "media/AnnexB.h"
#include "media/PlaybackUnitAssembler.h"
#include "platform/Socket.h"
#include "support/LibraryFixture.h"
#include "support/PeerProcess.h"
#include "support/ProcessResources.h"
#include "support/RtspSource.h"

using testsupport::RtspServerPeer;
using testsupport::SecondsSince;
using testsupport::WaitFor;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

namespace {

// What a playback callback saw, from the channel's stream thread.
class Units {
public:
    static int32_t Record(uint32_t handle, const uint8_t* bytes, uint32_t length, void* user) {
        auto* self = static_cast<Units*>(user);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->handles_.push_back(handle);
        self->units_.emplace_back(bytes, bytes + length);
        return 0;
    }
    std::vector<Bytes> Get() const {
        std::lock_guard<std::mutex> guard(lock_);
        return units_;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> guard(lock_);
        return units_.size();
    }
    std::vector<uint32_t> Handles() const {
        std::lock_guard<std::mutex> guard(lock_);
        return handles_;
    }

private:
    mutable std::mutex lock_;
    std::vector<Bytes> units_;
    std::vector<uint32_t> handles_;
};

// NAL units of an Annex-B string, split at three- and four-byte start codes (without them).
std::vector<Bytes> SplitNals(const uint8_t* data, size_t length) {
    std::vector<Bytes> nals;
    size_t i = 0, start = SIZE_MAX;
    while (i + 3 <= length) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != SIZE_MAX) {
                size_t end = i;
                while (end > start && data[end - 1] == 0) --end;
                nals.emplace_back(data + start, data + end);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != SIZE_MAX) nals.emplace_back(data + start, data + length);
    return nals;
}

int NalType(const Bytes& nal) { return nal.empty() ? -1 : nal[0] & 0x1f; }
bool IsSlice(const Bytes& nal) { return NalType(nal) == 1 || NalType(nal) == 5; }

// The clip's coded slices, in order, from the Annex-B file made with it.
std::vector<Bytes> ClipSlices(const std::string& clip) {
    std::ifstream file(std::string(ZOVRA_TEST_MEDIA) + "/" + clip + ".264", std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<Bytes> slices;
    for (Bytes& nal : SplitNals(data.data(), data.size()))
        if (IsSlice(nal)) slices.push_back(std::move(nal));
    return slices;
}

// Every start code of an access unit is the four-byte one, and it begins with one.
bool FourByteStartCodesOnly(const uint8_t* data, size_t length) {
    if (length < 5 || zovra::load_be32(data) != 1) return false;
    for (size_t i = 0; i + 3 <= length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (i == 0 || data[i - 1] != 0)) return false;
    }
    return true;
}

// ZOVRA_Cleanup ends every channel within 2 s and gives back the threads and descriptors they
// took; the library is started again for the fixture.
void ExpectCleanupGivesBack(const testsupport::ProcessResources& before) {
    const auto start = Clock::now();
    EXPECT_TRUE(ZOVRA_Cleanup());
    EXPECT_LT(SecondsSince(start), 2.0);
    const auto after = testsupport::WaitForResourcesBackTo(before);
    EXPECT_LE(after.descriptors, before.descriptors);
    EXPECT_LE(after.threads, before.threads);
    ASSERT_TRUE(ZOVRA_Init());
}

// Tests of units from a stream: skipped where the library has no RTSP source.
class PlaybackTest : public testsupport::LibraryFixture {
protected:
    void SetUp() override {
        const std::string why = testsupport::MissingRtspSource();
        if (!why.empty()) GTEST_SKIP() << why;
        LibraryFixture::SetUp();
    }
    void StartServer(const std::string& user = "admin", const std::string& password = "secret", int port = 0) {
        ASSERT_TRUE(server.Start(sim.Address(), port, user, password, {"clip_640x360_25", "clip_320x240_30",
                                                                        "clip_1280x720_50"}));
    }
    RtspServerPeer server;
};

// Channels that never get a stream, on every build.
class PlaybackStartStopTest : public testsupport::LibraryFixture {
protected:
    // A listener on the camera's address that takes connections and never answers; its port.
    uint32_t SilentPeer() {
        uint32_t ip = 0;
        silent = zovra::platform::Socket::CreateTcp(zovra::platform::SocketScope::Unmanaged);
        if (!zovra::platform::ParseIpv4(sim.Address().c_str(), &ip) || !silent.Bind(ip, 0) || !silent.Listen(4)) return 0;
        return silent.LocalPort();
    }
    zovra::platform::Socket silent;
};

}  // namespace

// Each clip (three sizes and rates) arrives whole and in order: one unit per coded picture, its
// head in the documented form with consecutive sequence numbers, and the clip's own slices.
TEST_F(PlaybackTest, DataChannelDeliversEveryAccessUnitInOrderWithItsHead) {
    StartServer();
    const int32_t login = Login();
    ASSERT_GT(login, 0);
    struct Case {
        const char* clip;
        uint16_t width, height;
    };
    for (const Case& c : {Case{"clip_640x360_25", 640, 360}, Case{"clip_320x240_30", 320, 240},
                          Case{"clip_1280x720_50", 1280, 720}}) {
        SCOPED_TRACE(c.clip);
        const std::vector<Bytes> expected = ClipSlices(c.clip);
        ASSERT_FALSE(expected.empty());
        Units units;
        const int32_t handle = ZOVRA_StartPlaybackData(login, c.clip, &Units::Record, &units, server.Port());
        ASSERT_GT(handle, 0);
        EXPECT_TRUE(WaitFor([&] { return units.Count() >= expected.size(); }, 15000));
        ASSERT_TRUE(ZOVRA_StopPlaybackData(handle));

        const std::vector<Bytes> got = units.Get();
        ASSERT_GE(got.size(), expected.size());
        std::vector<Bytes> slices;
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            const Bytes& u = got[i];
            ASSERT_GT(u.size(), zovra::kPlaybackHeadSize);
            EXPECT_EQ(0, std::memcmp(u.data(), "INF", 3));
            EXPECT_NE(2, u[3]);
            EXPECT_NE(4, u[3]);
            EXPECT_EQ(1, zovra::load_be16(&u[4]));
            EXPECT_EQ(1, zovra::load_be16(&u[6]));
            EXPECT_EQ(u.size() - 12, zovra::load_be32(&u[8]));
            EXPECT_EQ(i + 1, zovra::load_be32(&u[24])) << "sequence";
            EXPECT_EQ(c.width, zovra::load_be16(&u[16]));
            EXPECT_EQ(c.height, zovra::load_be16(&u[18]));
            EXPECT_EQ(0, zovra::load_be16(&u[32])) << "status word";
            const uint8_t* au = u.data() + zovra::kPlaybackHeadSize;
            const size_t auLength = u.size() - zovra::kPlaybackHeadSize;
            EXPECT_TRUE(FourByteStartCodesOnly(au, auLength));
            bool key = false, sps = false;
            for (Bytes& nal : SplitNals(au, auLength)) {
                key = key || NalType(nal) == 5;
                sps = sps || NalType(nal) == 7;
                if (IsSlice(nal)) slices.push_back(std::move(nal));
            }
            EXPECT_EQ(key ? 209 : 210, u[12]);
            if (key) {
                EXPECT_TRUE(sps) << "a key frame carries its parameter sets";
            }
        }
        EXPECT_EQ(209, got[0][12]) << "the stream starts at a key frame";
        ASSERT_GE(slices.size(), expected.size());
        slices.resize(expected.size());
        EXPECT_TRUE(slices == expected) << "slices differ from the clip's";
        for (uint32_t h : units.Handles()) EXPECT_EQ(static_cast<uint32_t>(handle), h);
    }
}

// A raw channel gets the access unit alone: what a data channel gets after its 36-byte head.
TEST_F(PlaybackTest, RawChannelReceivesAccessUnitsOnly) {
    StartServer();
    const int32_t login = Login();
    const std::vector<Bytes> expected = ClipSlices("clip_320x240_30");
    Units raw;
    const int32_t handle = ZOVRA_StartPlaybackRawData(login, "clip_320x240_30", &Units::Record, &raw, server.Port());
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(WaitFor([&] { return raw.Count() >= expected.size(); }, 15000));
    EXPECT_TRUE(ZOVRA_StopPlaybackRawData(handle));
    std::vector<Bytes> slices;
    for (const Bytes& u : raw.Get()) {
        ASSERT_TRUE(FourByteStartCodesOnly(u.data(), u.size()));
        for (Bytes& nal : SplitNals(u.data(), u.size()))
            if (IsSlice(nal)) slices.push_back(std::move(nal));
    }
    ASSERT_GE(slices.size(), expected.size());
    slices.resize(expected.size());
    EXPECT_TRUE(slices == expected);
}

// The server goes away mid-stream: the channel goes quiet, opens the session again once the server
// is back on its port, and goes on with a key frame and rising sequence numbers.
TEST_F(PlaybackTest, ServerGoingAwayAndComingBack) {
    StartServer();
    const int port = server.Port();
    const int32_t login = Login();
    Units units;
    const int32_t handle = ZOVRA_StartPlaybackData(login, "clip_1280x720_50", &Units::Record, &units, port);
    ASSERT_TRUE(WaitFor([&] { return units.Count() >= 10; }, 15000));
    server.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t before = units.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(before, units.Count()) << "nothing arrives while the server is away";

    StartServer("admin", "secret", port);
    ASSERT_TRUE(WaitFor([&] { return units.Count() >= before + 10; }, 15000)) << "the channel came back";
    EXPECT_TRUE(ZOVRA_StopPlaybackData(handle));
    const std::vector<Bytes> got = units.Get();
    EXPECT_EQ(209, got[before][12]) << "the new session starts at a key frame";
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(zovra::load_be32(&got[i - 1][24]) + 1, zovra::load_be32(&got[i][24]));
}

// Credentials the server refuses: nothing is delivered, the channel keeps trying and stops promptly;
// a password with URL-reserved characters is accepted when it is the right one.
TEST_F(PlaybackTest, CredentialsOfTheSession) {
    StartServer("admin", "p@ss:w/rd%");
    const int32_t wrong = Login("admin", "secret");
    const int32_t right = Login("admin", "p@ss:w/rd%");
    ASSERT_GT(wrong, 0);
    ASSERT_GT(right, 0);
    Units refused, accepted;
    const int32_t a = ZOVRA_StartPlaybackData(wrong, "clip_320x240_30", &Units::Record, &refused, server.Port());
    const int32_t b = ZOVRA_StartPlaybackData(right, "clip_320x240_30", &Units::Record, &accepted, server.Port());
    EXPECT_TRUE(WaitFor([&] { return accepted.Count() >= 5; }, 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(0u, refused.Count());
    const auto start = Clock::now();
    EXPECT_TRUE(ZOVRA_StopPlaybackData(a));
    EXPECT_TRUE(ZOVRA_StopPlaybackData(b));
    EXPECT_LT(SecondsSince(start), 2.0);
}

// Stop returns promptly while the channel waits to try again (connection refused, in the 1 s
// pause) and on a peer that accepts and never answers; stopping twice is harmless.
TEST_F(PlaybackStartStopTest, StopIsBoundedWithoutAStream) {
    const int32_t login = Login();
    const uint32_t silentPort = SilentPeer();
    ASSERT_NE(0u, silentPort);
    Units units;
    struct Case {
        const char* state;
        uint32_t port;
        int runMs;
    };
    for (const Case& c : {Case{"refused", 1, 300}, Case{"refused, in the pause", 1, 1200},
                          Case{"peer never answers", silentPort, 800}}) {
        SCOPED_TRACE(c.state);
        const int32_t h = ZOVRA_StartPlaybackData(login, "clip_1280x720_50", &Units::Record, &units, c.port);
        ASSERT_GT(h, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.runMs));
        const auto start = Clock::now();
        EXPECT_TRUE(ZOVRA_StopPlaybackData(h));
        EXPECT_LT(SecondsSince(start), 1.5);
        EXPECT_TRUE(ZOVRA_StopPlaybackData(h)) << "stopping twice";
    }
    EXPECT_EQ(0u, units.Count());
}

// Stop returns promptly while units stream and after the server went away.
TEST_F(PlaybackTest, StopIsBoundedWhileStreamingAndAfterTheServerWent) {
    const int32_t login = Login();
    StartServer();
    Units units;
    const int32_t streaming = ZOVRA_StartPlaybackData(login, "clip_1280x720_50", &Units::Record, &units, server.Port());
    ASSERT_GT(streaming, 0);
    ASSERT_TRUE(WaitFor([&] { return units.Count() >= 3; }, 15000));
    auto start = Clock::now();
    EXPECT_TRUE(ZOVRA_StopPlaybackData(streaming));
    EXPECT_LT(SecondsSince(start), 1.5);
    EXPECT_TRUE(ZOVRA_StopPlaybackData(streaming)) << "stopping twice";

    const int32_t h = ZOVRA_StartPlaybackRawData(login, "clip_1280x720_50", &Units::Record, &units, server.Port());
    server.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    start = Clock::now();
    EXPECT_TRUE(ZOVRA_StopPlaybackRawData(h));
    EXPECT_LT(SecondsSince(start), 1.5);
}

TEST_F(PlaybackStartStopTest, StartRefusesBadArgumentsAndStopUnknownHandles) {
    const int32_t login = Login();
    struct Case {
        const char* what;
        int32_t login;
        const char* path;
        ZOVRA_PlaybackDataCallback callback;
        uint32_t code;
    };
    for (const Case& c : {Case{"null callback", login, "a", nullptr, ZOVRA_ERR_INVALID_PARAM},
                          Case{"null path", login, nullptr, &Units::Record, ZOVRA_ERR_INVALID_PARAM},
                          Case{"empty path", login, "", &Units::Record, ZOVRA_ERR_INVALID_PARAM},
                          Case{"CR LF in the path", login, "a\r\nX-Injected: 1", &Units::Record, ZOVRA_ERR_INVALID_PARAM},
                          Case{"unknown login", login + 100, "a", &Units::Record, ZOVRA_ERR_INVALID_HANDLE}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(-1, ZOVRA_StartPlaybackData(c.login, c.path, c.callback, nullptr, 554));
        EXPECT_EQ(c.code, ZOVRA_GetLastError());
        EXPECT_EQ(-1, ZOVRA_StartPlaybackRawData(c.login, c.path, c.callback, nullptr, 554));
        EXPECT_EQ(c.code, ZOVRA_GetLastError());
    }
    EXPECT_FALSE(ZOVRA_StopPlaybackData(12345));
    EXPECT_FALSE(ZOVRA_StopPlaybackRawData(12345));
    ZOVRA_Cleanup();
    EXPECT_EQ(-1, ZOVRA_StartPlaybackData(login, "a", &Units::Record, nullptr, 554));
    EXPECT_EQ(ZOVRA_ERR_NOT_INIT, ZOVRA_GetLastError());
    EXPECT_FALSE(ZOVRA_StopPlaybackRawData(1));
    EXPECT_EQ(ZOVRA_ERR_NOT_INIT, ZOVRA_GetLastError());
    ASSERT_TRUE(ZOVRA_Init());
}

// Channels retrying and channels on a peer that never answers are ended by ZOVRA_Cleanup with their
// threads and descriptors.
TEST_F(PlaybackStartStopTest, CleanupEndsChannelsWithoutAStream) {
    const int32_t login = Login();
    const uint32_t silentPort = SilentPeer();
    ASSERT_NE(0u, silentPort);
    Units units;
    const auto before = testsupport::ReadProcessResources();
    ASSERT_GT(ZOVRA_StartPlaybackData(login, "a", &Units::Record, &units, 1), 0);
    ASSERT_GT(ZOVRA_StartPlaybackRawData(login, "a", &Units::Record, &units, silentPort), 0);
    ASSERT_GT(ZOVRA_StartPlaybackData(login, "a", &Units::Record, &units, silentPort), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ExpectCleanupGivesBack(before);
}

// Channels streaming and channels retrying are all ended by ZOVRA_Cleanup with their threads and
// descriptors.
TEST_F(PlaybackTest, CleanupLeavesNoThreadOrDescriptor) {
    StartServer();
    const int32_t login = Login();
    Units units;
    const auto before = testsupport::ReadProcessResources();
    ASSERT_GT(ZOVRA_StartPlaybackData(login, "clip_640x360_25", &Units::Record, &units, server.Port()), 0);
    ASSERT_GT(ZOVRA_StartPlaybackRawData(login, "clip_640x360_25", &Units::Record, &units, server.Port()), 0);
    ASSERT_GT(ZOVRA_StartPlaybackRawData(login, "clip_640x360_25", &Units::Record, &units, 1), 0);
    ASSERT_TRUE(WaitFor([&] { return units.Count() >= 10; }, 15000));
    ExpectCleanupGivesBack(before);
}

// zovra-cli playback writes the clip's access units to a .264 file and ends once the clip is over.
TEST_F(PlaybackTest, CliWritesTheClipToAnH264File) {
    StartServer();
    const std::string out = ::testing::TempDir() + "playback_cli_" + std::to_string(getpid()) + ".264";
    testsupport::PeerProcess cli;
    ASSERT_TRUE(cli.Start({ZOVRA_TEST_CLI, "playback", "clip_320x240_30", "--camera", sim.Address(), "--port",
                           std::to_string(sim.InfPort()), "--user", "admin", "--password", "secret", "--rtsp-port",
                           std::to_string(server.Port()), "--out", out, "--seconds", "20", "--idle-seconds", "1"}));
    ASSERT_TRUE(WaitFor([&] { return !cli.Running(); }, 30000));
    std::ifstream file(out, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    std::vector<Bytes> slices;
    for (Bytes& nal : SplitNals(data.data(), data.size()))
        if (IsSlice(nal)) slices.push_back(std::move(nal));
    const std::vector<Bytes> expected = ClipSlices("clip_320x240_30");
    ASSERT_GE(slices.size(), expected.size());
    slices.resize(expected.size());
    EXPECT_TRUE(slices == expected);
}

// The same channels against camsim's own RTSP peer, where the test knows every byte sent: each
// access unit arrives whole, in order, with four-byte start codes; a session cut short is opened
// again and replays; refused credentials never reach PLAY.
namespace {

class PlaybackCamsimTest : public testsupport::LibraryFixture {
protected:
    static constexpr uint16_t kRtspPort = 8554;
    void SetUp() override {
        const std::string why = testsupport::MissingRtspSource();
        if (!why.empty()) GTEST_SKIP() << why;
        clip = camsim::ReadH264File(std::string(ZOVRA_TEST_MEDIA) + "/clip_320x240_30.264");
        ASSERT_FALSE(clip.empty());
        rtsp.AddClip("records/clip", clip, 60);
        rtsp.SetCredentials("admin", "secret");
        rtsp.Attach(sim);
        LibraryFixture::SetUp();
    }
    std::vector<camsim::H264AccessUnit> clip;
    camsim::RtspService rtsp{kRtspPort};
};

Bytes FourByteForm(const Bytes& au) {
    Bytes out;
    zovra::AppendAnnexB(au.data(), au.size(), &out);
    return out;
}

}  // namespace

TEST_F(PlaybackCamsimTest, EveryAccessUnitArrivesWholeAndInOrder) {
    Units raw, data;
    const int32_t login = Login();
    const int32_t r = ZOVRA_StartPlaybackRawData(login, "records/clip", &Units::Record, &raw, kRtspPort);
    const int32_t d = ZOVRA_StartPlaybackData(login, "records/clip", &Units::Record, &data, kRtspPort);
    ASSERT_TRUE(WaitFor([&] { return raw.Count() >= clip.size() && data.Count() >= clip.size(); }, 15000));
    EXPECT_TRUE(ZOVRA_StopPlaybackRawData(r));
    EXPECT_TRUE(ZOVRA_StopPlaybackData(d));
    const auto rawUnits = raw.Get(), dataUnits = data.Get();
    for (size_t i = 0; i < clip.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FourByteForm(clip[i].bytes), rawUnits[i]);
        const Bytes& unit = dataUnits[i];
        ASSERT_EQ(rawUnits[i].size() + zovra::kPlaybackHeadSize, unit.size());
        EXPECT_TRUE(std::equal(rawUnits[i].begin(), rawUnits[i].end(), unit.begin() + zovra::kPlaybackHeadSize));
        EXPECT_EQ(clip[i].key ? 209 : 210, unit[12]);
        EXPECT_EQ(i + 1, zovra::load_be32(&unit[24]));
    }
    const auto requests = rtsp.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(std::string::npos, requests.front().find("rtsp://" + sim.Address() + ":8554/records/clip"));
}

// A camera that sends one access unit above the limit (20 MiB in FU-A fragments) amid the clip's:
// that unit never reaches the callbacks, every other one does, whole, in order, numbered without
// a gap.
TEST_F(PlaybackCamsimTest, AnAccessUnitAboveTheLimitIsRefused) {
    std::vector<camsim::H264AccessUnit> units(clip.begin(), clip.begin() + 10);
    camsim::H264AccessUnit huge;
    constexpr size_t kHuge = 20u << 20;
    static_assert(kHuge > zovra::kMaxPlaybackUnitBytes, "above the limit");
    huge.bytes.assign(kHuge, 0x55);  // one non-IDR slice, first_mb_in_slice 0
    const uint8_t head[] = {0, 0, 0, 1, 0x41, 0x9a};
    std::copy(std::begin(head), std::end(head), huge.bytes.begin());
    units.insert(units.begin() + 5, huge);
    rtsp.AddClip("records/huge", units, 60);
    Units got;
    const int32_t h = ZOVRA_StartPlaybackRawData(Login(), "records/huge", &Units::Record, &got, kRtspPort);
    ASSERT_TRUE(WaitFor([&] { return got.Count() >= 10; }, 15000));
    EXPECT_TRUE(ZOVRA_StopPlaybackRawData(h));
    const auto delivered = got.Get();
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FourByteForm(clip[i].bytes), delivered[i]);
    }
}

TEST_F(PlaybackCamsimTest, ASessionCutShortIsOpenedAgain) {
    rtsp.SetCloseAfterUnits(10);
    Units units;
    const int32_t h = ZOVRA_StartPlaybackData(Login(), "records/clip", &Units::Record, &units, kRtspPort);
    ASSERT_TRUE(WaitFor([&] { return units.Count() >= 25; }, 15000));
    EXPECT_TRUE(ZOVRA_StopPlaybackData(h));
    EXPECT_GE(rtsp.Plays(), 3);
    const auto got = units.Get();
    for (size_t i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i + 1, zovra::load_be32(&got[i][24])) << "numbering goes on across sessions";
        const Bytes au(got[i].begin() + zovra::kPlaybackHeadSize, got[i].end());
        EXPECT_EQ(FourByteForm(clip[i % 10].bytes), au) << "each session starts the clip again";
    }
}

TEST_F(PlaybackCamsimTest, RefusedCredentialsNeverReachPlay) {
    rtsp.SetCredentials("admin", "other");
    Units units;
    const int32_t h = ZOVRA_StartPlaybackData(Login(), "records/clip", &Units::Record, &units, kRtspPort);
    ASSERT_TRUE(WaitFor([&] { return rtsp.Requests().size() >= 4; }, 10000)) << "it keeps trying";
    const auto start = Clock::now();
    EXPECT_TRUE(ZOVRA_StopPlaybackData(h));
    EXPECT_LT(SecondsSince(start), 1.5);
    EXPECT_EQ(0, rtsp.Plays());
    EXPECT_EQ(0u, units.Count());
}
