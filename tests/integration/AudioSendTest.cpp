// Audio send against the simulated camera: the packets as given, the size limit, the reconnect
// after the camera dropped the connection (login again, no new talk request), its failure, and
// stopping while a send is blocked on a camera that stopped reading.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "camsim/TalkService.h"
#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "support/LibraryFixture.h"
#include "support/ProcessResources.h"

using camsim::TalkService;
using testsupport::LibraryFixture;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Pattern(size_t size, uint8_t seed) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 13);
    return out;
}

int32_t Send(int32_t handle, const Bytes& data) {
    return ZOVRA_AudioSend(handle, data.data(), static_cast<uint32_t>(data.size()), 12345);
}

class AudioSendTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        login = Login();
        ASSERT_GE(login, 1);
        handle = ZOVRA_StartAudioSend(login);
        ASSERT_GE(handle, 1);
    }
    size_t Logins() const { return sim.ReceivedOfType(zovra::kInfLoginRequest).size(); }
    static void MarkCode() { ZOVRA_SetTalkParam(nullptr); }  // code 2

    TalkService talk{sim};
    int32_t login = -1;
    int32_t handle = -1;
};

TEST_F(AudioSendTest, PacketsCarryTheBytesAsGiven) {
    const Bytes first = Pattern(320, 1), second = Pattern(10204, 2), empty;
    ASSERT_EQ(1, Send(handle, first));
    ASSERT_EQ(1, Send(handle, second));
    ASSERT_EQ(1, Send(handle, empty));
    ASSERT_TRUE(talk.WaitForAudio(3, 4000));
    const auto packets = talk.AudioPackets();
    const Bytes* data[] = {&first, &second, &empty};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& p = packets[i];
        const auto n = static_cast<uint32_t>(data[i]->size());
        ASSERT_EQ(36u + n, p.bytes.size());
        EXPECT_EQ(Bytes({'I', 'N', 'F', 7, 0, 1, 0, 1}), Bytes(p.bytes.begin(), p.bytes.begin() + 8));
        EXPECT_EQ(24u + n, zovra::load_be32(p.bytes.data() + 8));
        EXPECT_EQ(Bytes({0xD3, 0x02, 0x01, 0x00, 0x1F, 0x40, 0, 16}), Bytes(p.bytes.begin() + 12, p.bytes.begin() + 20))
            << "sample rate 8000 whatever the talk setting";
        EXPECT_EQ(i, p.Sequence());
        EXPECT_EQ(n, p.AudioBytes());
        EXPECT_EQ(0u, zovra::load_be32(p.bytes.data() + 32));
        EXPECT_EQ(*data[i], Bytes(p.Audio(), p.Audio() + p.AudioSize()));
        EXPECT_EQ(packets[0].connectionId, p.connectionId);
    }
    EXPECT_EQ(356u, packets[0].bytes.size());
    EXPECT_EQ(344u, zovra::load_be32(packets[0].bytes.data() + 8));
    EXPECT_EQ(1, talk.TalkRequests());
}

TEST_F(AudioSendTest, RefusesWhatDoesNotFitAndUnknownHandles) {
    const Bytes big = Pattern(10205, 3);
    EXPECT_EQ(-1, Send(handle, big));
    EXPECT_EQ(uint32_t{ZOVRA_ERR_INVALID_PARAM}, ZOVRA_GetLastError());
    EXPECT_EQ(-1, ZOVRA_AudioSend(handle, nullptr, 4, 0));
    EXPECT_EQ(uint32_t{ZOVRA_ERR_INVALID_PARAM}, ZOVRA_GetLastError());
    ASSERT_EQ(1, Send(handle, Pattern(8, 4)));
    ASSERT_TRUE(talk.WaitForAudio(1, 4000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto packets = talk.AudioPackets();
    ASSERT_EQ(1u, packets.size()) << "the refused sends sent nothing";
    EXPECT_EQ(0u, packets[0].Sequence()) << "nor used a sequence number";

    MarkCode();
    EXPECT_EQ(-1, Send(handle + 1, Pattern(8, 5)));
    EXPECT_EQ(-1, ZOVRA_StopAudioSend(handle + 1));
    EXPECT_EQ(uint32_t{ZOVRA_ERR_INVALID_PARAM}, ZOVRA_GetLastError()) << "unknown handles set no code";
    EXPECT_EQ(0, ZOVRA_StopAudioSend(handle));
    EXPECT_EQ(0, ZOVRA_StopAudioSend(handle)) << "stopping twice";
    EXPECT_EQ(-1, Send(handle, Pattern(8, 6))) << "a stopped channel sends nothing";
    EXPECT_TRUE(sim.WaitNoOpenConnections(4000)) << "the stop closed the connection";
}

TEST_F(AudioSendTest, ReconnectsAfterTheCameraDroppedTheConnection) {
    ASSERT_EQ(1, Send(handle, Pattern(320, 1)));
    ASSERT_TRUE(talk.WaitForAudio(1, 4000));
    ASSERT_EQ(2u, Logins());  // ZOVRA_Login's and the channel's
    talk.DropConnections();
    ASSERT_TRUE(sim.WaitNoOpenConnections(4000));

    const Bytes after = Pattern(320, 9);
    ASSERT_EQ(1, Send(handle, after));
    ASSERT_TRUE(talk.WaitForAudio(2, 4000));
    const auto packets = talk.AudioPackets();
    EXPECT_NE(packets[0].connectionId, packets[1].connectionId) << "sent on a new connection";
    EXPECT_EQ(after, Bytes(packets[1].Audio(), packets[1].Audio() + packets[1].AudioSize()));
    EXPECT_EQ(1u, packets[1].Sequence()) << "the sequence number advances once";
    EXPECT_EQ(3u, Logins()) << "logged in again";
    EXPECT_EQ(1, talk.TalkRequests()) << "no new talk request";
    ASSERT_EQ(1, Send(handle, after));
    ASSERT_TRUE(talk.WaitForAudio(3, 4000));
    EXPECT_EQ(packets[1].connectionId, talk.AudioPackets()[2].connectionId);

    // Without a camera the reconnection fails, within the connect wait.
    sim.Stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, Send(handle, after));
    EXPECT_EQ(uint32_t{ZOVRA_ERR_SOCKET}, ZOVRA_GetLastError());
    EXPECT_LE(testsupport::SecondsSince(start), 4.0);
    EXPECT_EQ(0, ZOVRA_StopAudioSend(handle));
}

// A camera that stopped reading: a send blocks until the stop or the clean-up wakes it, and
// both end promptly, leaving no descriptor or thread behind.
TEST(AudioSendBlocked, StopAndCleanupEndPromptly) {
    // Run once before the count: objects the runtime and the system make on first use and keep
    // (a sanitizer's helper thread, the test framework's handle to this thread) are not the library's.
    auto rounds = [&] {
        camsim::CameraSim sim;
        TalkService talk(sim);
        sim.SetConnectionRecvBuffer(4096);
        ASSERT_TRUE(sim.Start());
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "stop" : "cleanup");
            ASSERT_TRUE(ZOVRA_Init());
            talk.SetStalled(false);
            const int32_t login = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "secret", 0);
            const int32_t handle = ZOVRA_StartAudioSend(login);
            ASSERT_GE(handle, 1);
            talk.SetStalled(true);
            std::atomic<bool> sending{true};
            std::atomic<int> lastResult{0};
            std::atomic<int64_t> callStartedUs{0};
            const auto epoch = std::chrono::steady_clock::now();
            auto sinceEpochUs = [&] {
                return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - epoch)
                    .count();
            };
            std::thread sender([&] {
                const Bytes frame = Pattern(10204, 7);
                while (sending.load()) {
                    callStartedUs.store(sinceEpochUs());
                    lastResult.store(Send(handle, frame));
                    if (lastResult.load() != 1) break;
                }
                sending.store(false);
            });
            // Wait until one call has been running for half a second: it is blocked.
            const bool blocked = testsupport::WaitFor(
                [&] { return sending.load() && sinceEpochUs() - callStartedUs.load() > 500000; }, 20000);
            EXPECT_TRUE(blocked);
            const auto stopStart = std::chrono::steady_clock::now();
            if (round == 0) {
                EXPECT_EQ(0, ZOVRA_StopAudioSend(handle));
            }
            EXPECT_TRUE(ZOVRA_Cleanup());
            const double stopTook = testsupport::SecondsSince(stopStart);
            EXPECT_LT(stopTook, 1.5);
            sending.store(false);
            sender.join();
            // The blocked call fails (-1); on a slow machine it may have got its bytes out just before,
            // and the next call then finds the handle gone (-1) or the library cleaned up (0).
            EXPECT_TRUE(lastResult.load() == -1 || lastResult.load() == 0) << lastResult.load();
        }
        talk.SetStalled(false);
        sim.Stop();
    };
    rounds();
    if (HasFatalFailure()) return;
    const auto baseline = testsupport::ReadProcessResources();
    rounds();
    const auto after = testsupport::WaitForResourcesBackTo(baseline);
    EXPECT_LE(after.descriptors, baseline.descriptors);
    EXPECT_LE(after.threads, baseline.threads);
}

}  // namespace
