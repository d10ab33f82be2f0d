// Talk channel against the simulated camera: the set-up exchange and each law's packets byte for
// byte, PCM handed in coming out of the camera decoded and paced in real time, the bounded input,
// refusals, stopping (also while a send is blocked) and what ZOVRA_Cleanup gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioChannel.h"
#include "camsim/TalkService.h"
#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "support/G711Reference.h"
#include "support/LibraryFixture.h"
#include "support/ProcessResources.h"
#include "support/ResourceRounds.h"

using camsim::TalkService;
using testsupport::LibraryFixture;
using Bytes = std::vector<uint8_t>;

namespace {

// A tone with a rising envelope and some noise: every segment of both laws gets used.
std::vector<int16_t> TestPcm(size_t samples, uint32_t seed = 1) {
    std::vector<int16_t> pcm(samples);
    uint32_t noise = seed;
    for (size_t i = 0; i < samples; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double envelope = static_cast<double>(i % 4000) / 4000.0;
        const double v = 30000.0 * envelope * std::sin(static_cast<double>(i) * 0.0713) +
                         static_cast<double>(static_cast<int32_t>(noise >> 20) - 2048);
        pcm[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return pcm;
}

void SetParams(uint32_t rate, uint32_t frameSize) {
    ZOVRA_TalkParam param{0, rate, 0, frameSize};
    ASSERT_TRUE(ZOVRA_SetTalkParam(&param));
}

int32_t SendPcm(int32_t talk, const std::vector<int16_t>& pcm) {
    return ZOVRA_TalkSendPCM(talk, pcm.data(), static_cast<uint32_t>(pcm.size() * 2));
}

class TalkTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        SetParams(8000, 512);
        login = Login();
        ASSERT_GE(login, 1);
    }
    void TearDown() override {
        LibraryFixture::TearDown();
        zovra::SetTalkParams(8000, 512);
    }
    // Sets code 2 through a refusal of its own, so a later "code unchanged" is visible.
    static void MarkCode() { ZOVRA_SetTalkParam(nullptr); }

    TalkService talk{sim};
    int32_t login = -1;
};

TEST_F(TalkTest, EachLawsPacketsByteForByte) {
    struct Case {
        const char* name;
        uint32_t frameSize;
        uint32_t coderMode;
        uint32_t pcmPerFrame;  // bytes of PCM the channel takes per packet
        uint32_t audioBytes;   // n
    } cases[] = {
        {"A-law", 640, 1, 640, 324},
        {"mu-law", 512, 0x10001, 512, 256},       // only the low 16 bits of the mode count
        {"pass-through", 600, 8, 512, 512},       // 600 is stored as 512
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        talk.ClearAudio();
        sim.ClearReceived();
        SetParams(8000, c.frameSize);
        const int32_t handle = ZOVRA_StartTalk(login, c.coderMode);
        ASSERT_GE(handle, 1);
        const std::vector<int16_t> pcm = TestPcm(c.pcmPerFrame);  // two frames' worth
        const uint32_t before = zovra::AudioTimeStamp(zovra::platform::NowUtc());
        ASSERT_EQ(static_cast<int32_t>(pcm.size() * 2), SendPcm(handle, pcm));
        ASSERT_TRUE(talk.WaitForAudio(2, 4000));
        const uint32_t after = zovra::AudioTimeStamp(zovra::platform::NowUtc());

        // The set-up: a login with flag 0, then the talk request, on the channel's own connection.
        const auto received = sim.Received();
        ASSERT_GE(received.size(), 3u);
        EXPECT_EQ(zovra::kInfLoginRequest, received[0].type);
        EXPECT_EQ(80u, received[0].bytes.size());
        EXPECT_EQ(0u, zovra::load_be32(received[0].bytes.data() + 76));
        Bytes request(36, 0);
        zovra::WriteTalkRequest(request.data());
        EXPECT_EQ(request, received[1].bytes);

        const auto packets = talk.AudioPackets();
        ASSERT_EQ(2u, packets.size()) << "exactly the two whole frames handed in";
        const size_t samplesPerFrame = c.pcmPerFrame / 2;
        for (uint32_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const auto& p = packets[i];
            ASSERT_EQ(36u + c.audioBytes, p.bytes.size());
            EXPECT_EQ(Bytes({'I', 'N', 'F', 7, 0, 1, 0, 1}), Bytes(p.bytes.begin(), p.bytes.begin() + 8));
            EXPECT_EQ(24u + c.audioBytes, zovra::load_be32(p.bytes.data() + 8));
            EXPECT_EQ(Bytes({0xD3, 0x02, 0x01, 0x00}), Bytes(p.bytes.begin() + 12, p.bytes.begin() + 16));
            EXPECT_EQ(8000, p.SampleRate());
            EXPECT_EQ(16, zovra::load_be16(p.bytes.data() + 18));
            EXPECT_EQ(i, p.Sequence());
            EXPECT_EQ(c.audioBytes, p.AudioBytes());
            EXPECT_GE(p.TimeStamp() + 5, before);
            EXPECT_LE(p.TimeStamp(), after + 5);
            EXPECT_EQ(0u, zovra::load_be32(p.bytes.data() + 32));
            const std::vector<int16_t> frame(pcm.begin() + static_cast<long>(i * samplesPerFrame),
                                             pcm.begin() + static_cast<long>((i + 1) * samplesPerFrame));
            Bytes expected;
            if (c.frameSize == 640) {
                expected = {0x00, 0x01, 0xA0, 0x00};
                const Bytes codes = testsupport::ReferenceEncode(frame, testsupport::ReferenceALaw);
                expected.insert(expected.end(), codes.begin(), codes.end());
            } else if (c.coderMode == 8) {
                for (int16_t s : frame) {
                    expected.push_back(static_cast<uint8_t>(s));
                    expected.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
                }
            } else {
                expected = testsupport::ReferenceEncode(frame, testsupport::ReferenceMuLaw);
            }
            EXPECT_EQ(expected, Bytes(p.Audio(), p.Audio() + p.AudioSize()));
        }
        EXPECT_TRUE(ZOVRA_StopTalk(handle));
    }
}

TEST_F(TalkTest, SampleRateIsReadForEveryPacket) {
    SetParams(16000, 640);
    const int32_t handle = ZOVRA_StartTalk(login, 0);
    ASSERT_GE(handle, 1);
    ASSERT_GT(SendPcm(handle, TestPcm(320)), 0);
    ASSERT_TRUE(talk.WaitForAudio(1, 4000));
    SetParams(96000, 512);  // the rate reaches the running channel, the frame size does not
    ASSERT_GT(SendPcm(handle, TestPcm(320)), 0);
    ASSERT_TRUE(talk.WaitForAudio(2, 4000));
    const auto packets = talk.AudioPackets();
    EXPECT_EQ(16000, packets[0].SampleRate());
    EXPECT_EQ(30464, packets[1].SampleRate()) << "the low 16 bits of 96000";
    EXPECT_EQ(324u, packets[1].AudioBytes()) << "the channel keeps its A-law coder";
    SetParams(0, 640);  // no rate to pace by: paced as 8000 Hz, sent with 0
    ASSERT_GT(SendPcm(handle, TestPcm(640)), 0);
    ASSERT_TRUE(talk.WaitForAudio(4, 4000));
    EXPECT_EQ(0, talk.AudioPackets()[3].SampleRate());
}

// PCM in, PCM out: what the camera decodes equals the test's own encoding of the same PCM
// decoded, and frames arrive at the pace of the sample rate.
TEST_F(TalkTest, PcmComesOutOfTheCameraPacedInRealTime) {
    SetParams(8000, 640);
    const int32_t handle = ZOVRA_StartTalk(login, 0);
    ASSERT_GE(handle, 1);
    const std::vector<int16_t> pcm = TestPcm(8000 + 100);  // 25 frames and a part of one
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(static_cast<int32_t>(pcm.size() * 2), SendPcm(handle, pcm));
    ASSERT_TRUE(talk.WaitForAudio(25, 6000));
    const double took = testsupport::SecondsSince(start);

    const std::vector<int16_t> sent(pcm.begin(), pcm.begin() + 8000);
    std::vector<int16_t> expected;
    for (uint8_t code : testsupport::ReferenceEncode(sent, testsupport::ReferenceALaw)) {
        expected.push_back(TalkService::DecodeALaw(code));
    }
    EXPECT_EQ(expected, talk.DecodedPcm(TalkService::Law::ALaw));

    // 25 frames of 40 ms: the first goes at once, the last 960 ms later.
    const auto packets = talk.AudioPackets();
    const double span = std::chrono::duration<double>(packets.back().arrival - packets.front().arrival).count();
    EXPECT_GE(span, 0.9);
    EXPECT_LE(span, 1.6);
    EXPECT_LE(took, 2.5);
    std::vector<double> gaps;
    for (size_t i = 1; i < packets.size(); ++i) {
        gaps.push_back(std::chrono::duration<double>(packets[i].arrival - packets[i - 1].arrival).count());
    }
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
    EXPECT_NEAR(0.040, gaps[gaps.size() / 2], 0.012) << "median gap between frames";

    // 100 samples are pending: no frame goes out for them; 220 more make a frame, sent at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(25u, talk.AudioPackets().size());
    ASSERT_EQ(440, SendPcm(handle, TestPcm(220, 7)));
    ASSERT_TRUE(talk.WaitForAudio(26, 4000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(26u, talk.AudioPackets().size());
    EXPECT_TRUE(ZOVRA_StopTalk(handle));
}

// A full input takes nothing more and loses nothing it holds: every frame it took arrives, in
// order, exactly once. It fills at 8000 Hz (a frame every 40 ms), then 311,040 Hz makes a frame last
// about 1 ms, so the 1,244,160 bytes drain in about 2 s.
TEST_F(TalkTest, FullInputRefusesMoreAndKeepsWhatItHolds) {
    SetParams(8000, 640);
    const int32_t handle = ZOVRA_StartTalk(login, 0);
    ASSERT_GE(handle, 1);
    const size_t capacity = 1244160;
    const std::vector<int16_t> pcm = TestPcm(capacity / 2 + 50000), next = TestPcm(20000, 9);
    const auto start = std::chrono::steady_clock::now();
    const int32_t taken = SendPcm(handle, pcm);
    const int32_t more = SendPcm(handle, next);
    const double between = testsupport::SecondsSince(start);
    ASSERT_GE(taken, static_cast<int32_t>(capacity - 640 * 2));
    ASSERT_LE(taken, static_cast<int32_t>(capacity));
    EXPECT_EQ(0, (taken + more) % 640) << "room is made a whole frame at a time";
    EXPECT_LE(more, 640 * static_cast<int32_t>(3 + between * 25)) << "room for no more than what was sent meanwhile";
    SetParams(311040, 640);
    const size_t frames = static_cast<size_t>(taken + more) / 640;
    ASSERT_TRUE(talk.WaitForAudio(frames, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(ZOVRA_StopTalk(handle));

    std::vector<int16_t> accepted(pcm.begin(), pcm.begin() + taken / 2);
    accepted.insert(accepted.end(), next.begin(), next.begin() + more / 2);
    const auto packets = talk.AudioPackets();
    ASSERT_EQ(frames, packets.size()) << "nothing sent twice, nothing made up";
    Bytes codes;
    for (size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(i, packets[i].Sequence());
        codes.insert(codes.end(), packets[i].Audio() + 4, packets[i].Audio() + packets[i].AudioSize());
    }
    EXPECT_TRUE(codes == testsupport::ReferenceEncode(accepted, testsupport::ReferenceALaw))
        << "the frames are the input, in order, once each";
}

TEST_F(TalkTest, RefusalsUseNoHandle) {
    const int32_t firstTalk = ZOVRA_StartTalk(login, 0);
    const int32_t firstSend = ZOVRA_StartAudioSend(login);
    ASSERT_GE(firstTalk, 1);
    ASSERT_GE(firstSend, 1);
    struct Case {
        const char* name;
        TalkService::Reply reply;
        camsim::LoginMode loginMode;
        uint32_t code;  // 0: unchanged
    } cases[] = {
        {"refused", TalkService::Reply::Refuse, camsim::LoginMode::Accept, ZOVRA_ERR_AUDIO_REFUSED},
        {"other result", TalkService::Reply::OtherResult, camsim::LoginMode::Accept, 0},
        {"other type", TalkService::Reply::WrongType, camsim::LoginMode::Accept, 0},
        {"closed", TalkService::Reply::Close, camsim::LoginMode::Accept, 0},
        {"login of another type", TalkService::Reply::Accept, camsim::LoginMode::WrongType, 0},
        {"login refused (result not looked at)", TalkService::Reply::Refuse, camsim::LoginMode::Result1,
         ZOVRA_ERR_AUDIO_REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        talk.SetReply(c.reply);
        sim.SetLoginMode(c.loginMode);
        MarkCode();
        EXPECT_EQ(-1, ZOVRA_StartTalk(login, 0));
        EXPECT_EQ(c.code != 0 ? c.code : uint32_t{ZOVRA_ERR_INVALID_PARAM}, ZOVRA_GetLastError());
        MarkCode();
        EXPECT_EQ(-1, ZOVRA_StartAudioSend(login));
        EXPECT_EQ(c.code != 0 ? c.code : uint32_t{ZOVRA_ERR_INVALID_PARAM}, ZOVRA_GetLastError());
    }
    talk.SetReply(TalkService::Reply::Accept);
    sim.SetLoginMode(camsim::LoginMode::Accept);
    EXPECT_EQ(firstTalk + 1, ZOVRA_StartTalk(login, 0)) << "no refused start used up a handle";
    EXPECT_EQ(firstSend + 1, ZOVRA_StartAudioSend(login));

    EXPECT_EQ(-1, ZOVRA_StartTalk(login + 7, 0));
    EXPECT_EQ(uint32_t{ZOVRA_ERR_INVALID_HANDLE}, ZOVRA_GetLastError());
    EXPECT_EQ(-1, ZOVRA_StartAudioSend(-3));
    EXPECT_EQ(uint32_t{ZOVRA_ERR_INVALID_HANDLE}, ZOVRA_GetLastError());

    // A camera that is gone: no connection within 2 s is a socket failure.
    sim.Stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, ZOVRA_StartTalk(login, 0));
    EXPECT_EQ(uint32_t{ZOVRA_ERR_SOCKET}, ZOVRA_GetLastError());
    EXPECT_LE(testsupport::SecondsSince(start), 4.0);
}

TEST_F(TalkTest, HandlesStopAndPcmInputRefusals) {
    const int32_t handle = ZOVRA_StartTalk(login, 0);
    ASSERT_GE(handle, 1);
    MarkCode();
    EXPECT_EQ(0, ZOVRA_TalkSendPCM(handle, nullptr, 0));
    EXPECT_EQ(-1, ZOVRA_TalkSendPCM(handle, nullptr, 2));
    EXPECT_EQ(uint32_t{ZOVRA_ERR_INVALID_PARAM}, ZOVRA_GetLastError());
    EXPECT_EQ(-1, ZOVRA_TalkSendPCM(handle + 1, "ab", 2));
    EXPECT_EQ(uint32_t{ZOVRA_ERR_INVALID_HANDLE}, ZOVRA_GetLastError());

    EXPECT_TRUE(ZOVRA_StopTalk(handle));
    EXPECT_TRUE(ZOVRA_StopTalk(handle)) << "stopping twice";
    MarkCode();
    EXPECT_FALSE(ZOVRA_StopTalk(handle + 1));
    EXPECT_EQ(uint32_t{ZOVRA_ERR_INVALID_PARAM}, ZOVRA_GetLastError()) << "an unknown handle sets no code";
    EXPECT_EQ(-1, ZOVRA_TalkSendPCM(handle, "ab", 2)) << "a stopped channel takes no PCM";
    EXPECT_EQ(uint32_t{ZOVRA_ERR_INVALID_HANDLE}, ZOVRA_GetLastError());
    EXPECT_TRUE(sim.WaitNoOpenConnections(4000)) << "the stop closed the connection";

    EXPECT_FALSE(ZOVRA_SetTalkParam(nullptr));
    EXPECT_EQ(uint32_t{ZOVRA_ERR_INVALID_PARAM}, ZOVRA_GetLastError());
}

TEST(TalkNotInitialised, EveryExportSaysSo) {
    ZOVRA_TalkParam param{0, 8000, 0, 512};
    struct Case {
        const char* name;
        int64_t result, failure;
    } cases[] = {
        {"SetTalkParam", ZOVRA_SetTalkParam(&param), 0},
        {"StartTalk", ZOVRA_StartTalk(1, 0), 0},
        {"TalkSendPCM", ZOVRA_TalkSendPCM(1, "ab", 2), -1},
        {"StopTalk", ZOVRA_StopTalk(1), 0},
        {"StartAudioSend", ZOVRA_StartAudioSend(1), 0},
        {"AudioSend", ZOVRA_AudioSend(1, reinterpret_cast<const uint8_t*>("ab"), 2, 0), 0},
        {"StopAudioSend", ZOVRA_StopAudioSend(1), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.failure, c.result) << c.name;
    }
    EXPECT_EQ(uint32_t{ZOVRA_ERR_NOT_INIT}, ZOVRA_GetLastError());
}

// A camera that stopped reading blocks the channel's send: stop and clean-up still end promptly
// and leave no descriptor or thread behind. The camera is the test's own, so the counts before it
// started and after it stopped compare the library's resources alone.
TEST(TalkBlockedSend, StopAndCleanupEndPromptly) {
    // A first thread makes a sanitizer's runtime start its own helper thread before the count.
    std::thread([] {}).join();
    // The first round lets what the system keeps once used (Windows: the kernel objects of
    // long-lived locks) be made; the second must give back all it takes.
    testsupport::ExpectRoundsGiveEverythingBack([] {
        camsim::CameraSim sim;
        TalkService talk(sim);
        sim.SetConnectionRecvBuffer(4096);
        ASSERT_TRUE(sim.Start());
        ZOVRA_TalkParam param{0, 4000000, 0, 512};  // frames of 64 us outrun a stalled camera
        const std::vector<int16_t> pcm = TestPcm(1 << 19);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "stop" : "cleanup");
            ASSERT_TRUE(ZOVRA_Init());
            ASSERT_TRUE(ZOVRA_SetTalkParam(&param));
            talk.SetStalled(false);
            const int32_t login = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "secret", 0);
            const int32_t handle = ZOVRA_StartTalk(login, 8);
            ASSERT_GE(handle, 1);
            ASSERT_GT(SendPcm(handle, pcm), 0);
            ASSERT_TRUE(talk.WaitForAudio(1, 4000));
            talk.SetStalled(true);
            // Keep the input topped up until it stops draining: the channel is then blocked in a send.
            const auto start = std::chrono::steady_clock::now();
            auto lastTaken = start;
            while (testsupport::SecondsSince(lastTaken) < 0.5 && testsupport::SecondsSince(start) < 60) {
                const int32_t taken = SendPcm(handle, pcm);
                ASSERT_GE(taken, 0);
                if (taken > 0) lastTaken = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_LT(testsupport::SecondsSince(start), 60) << "the camera never backed up";
            const auto stopStart = std::chrono::steady_clock::now();
            if (round == 0) {
                EXPECT_TRUE(ZOVRA_StopTalk(handle));
            }
            EXPECT_TRUE(ZOVRA_Cleanup());
            EXPECT_LT(testsupport::SecondsSince(stopStart), 1.5);
        }
        talk.SetStalled(false);
        sim.Stop();
        zovra::SetTalkParams(8000, 512);
    }, 2);
}

}  // namespace
