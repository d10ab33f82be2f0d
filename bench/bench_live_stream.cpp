// Live stream throughput: camsim streams 64 KiB video packets or 300-byte audio packets over
// loopback as fast as it can; the packets and bytes per second reaching the real-data and
// raw-data callbacks are set against a plain receive loop draining the same kind of connection,
// measured in the same run. The ratios are the figures (targets: video 0.8, audio 0.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/LiveStreamService.h"
#include "core/InfPacket.h"
#include "core/LiveStreamPackets.h"
#include "platform/Socket.h"
#include "zovra.h"

namespace {

using Clock = std::chrono::steady_clock;
using camsim::LiveStreamService;
constexpr auto kWarmUp = std::chrono::milliseconds(300);
constexpr auto kSpan = std::chrono::milliseconds(1200);
constexpr int kRounds = 3;

struct Counters {
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> bytes{0};  // wire bytes of the delivered packets
};

void CountReal(int32_t, int32_t dataType, const uint8_t*, int32_t length, void* user) {
    if (dataType == ZOVRA_DATA_STREAM_HEADER) return;
    auto* c = static_cast<Counters*>(user);
    c->packets.fetch_add(1, std::memory_order_relaxed);
    c->bytes.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
}

void CountRaw(int32_t, const ZOVRA_FrameInfo*, const uint8_t*, int32_t length, void* user) {
    auto* c = static_cast<Counters*>(user);
    c->packets.fetch_add(1, std::memory_order_relaxed);
    c->bytes.fetch_add(static_cast<uint64_t>(length) + zovra::kFrameDataOffset, std::memory_order_relaxed);
}

// Bytes per second over kSpan after kWarmUp, sampled from counters fed elsewhere.
double Rate(const Counters& counters) {
    std::this_thread::sleep_for(kWarmUp);
    const uint64_t before = counters.bytes.load();
    const auto start = Clock::now();
    std::this_thread::sleep_for(kSpan);
    const uint64_t after = counters.bytes.load();
    return static_cast<double>(after - before) / std::chrono::duration<double>(Clock::now() - start).count();
}

double MeasureLibrary(int32_t login, bool raw) {
    Counters counters;
    ZOVRA_ClientInfo info{0, 0, 1};
    const int32_t stream = raw ? ZOVRA_StartRawData(login, &info, &CountRaw, &counters)
                               : ZOVRA_StartRealData(login, &info, &CountReal, &counters);
    if (stream < 0) return 0;
    const double rate = Rate(counters);
    raw ? ZOVRA_StopRawData(stream) : ZOVRA_StopRealData(stream);
    return rate;
}

// The baseline: the same login and request by hand, then blocking receives into a buffer of the
// client's size, with the client's socket receive buffer, and nothing else.
double MeasurePlain(const camsim::CameraSim& sim) {
    using zovra::platform::Socket;
    // The receive buffer is set before connecting, as the client does: it fixes the window scale.
    Socket socket = Socket::CreateTcp(zovra::platform::SocketScope::Unmanaged);
    if (!socket.IsOpen()) return 0;
    socket.SetRecvBufferSize(0x400000);
    socket.SetRecvTimeout(500);
    if (!socket.StartConnect(sim.AddressValue(), sim.InfPort()) || socket.PendingError() != 0) return 0;
    const auto login = zovra::BuildLoginRequest("admin", "admin", 0);
    uint8_t reply[20];
    if (!socket.SendAll(login.data(), login.size()) ||
        zovra::ReadInfPacket(socket, zovra::kInfLoginReply, reply, sizeof reply) != zovra::kInfReadOk) {
        return 0;
    }
    const auto request = zovra::BuildStreamRequest(1, 0);
    if (!socket.SendAll(request.data(), request.size())) return 0;
    Counters counters;
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::vector<uint8_t> buffer(0x400000);
        while (!stop.load(std::memory_order_relaxed)) {
            const int got = socket.Recv(buffer.data(), buffer.size());
            if (got <= 0) break;
            counters.bytes.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
        }
    });
    const double rate = Rate(counters);
    stop = true;
    socket.Shutdown();
    drain.join();
    return rate;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_LiveStream(benchmark::State& state) {
    const bool audio = state.range(0) != 0;
    const double packetSize =
        audio ? LiveStreamService::kFastAudioPacketSize : LiveStreamService::kFastVideoPacketSize;
    camsim::CameraSim sim;
    LiveStreamService live(sim);
    live.SetMode(audio ? LiveStreamService::Mode::FastAudio : LiveStreamService::Mode::FastVideo);
    if (!sim.Start() || !ZOVRA_Init()) {
        state.SkipWithError("no simulated camera or library");
        return;
    }
    const int32_t login = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "admin", 0);
    std::vector<double> plain, real, raw;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            plain.push_back(MeasurePlain(sim));
            real.push_back(MeasureLibrary(login, false));
            raw.push_back(MeasureLibrary(login, true));
        }
    }
    ZOVRA_Cleanup();
    sim.Stop();
    const double p = Median(plain), r = Median(real), w = Median(raw);
    state.counters["plain_MBps"] = p / 1e6;
    state.counters["real_MBps"] = r / 1e6;
    state.counters["raw_MBps"] = w / 1e6;
    state.counters["plain_kpkt_s"] = p / packetSize / 1e3;
    state.counters["real_kpkt_s"] = r / packetSize / 1e3;
    state.counters["raw_kpkt_s"] = w / packetSize / 1e3;
    state.counters["real_ratio"] = p > 0 ? r / p : 0;
    state.counters["raw_ratio"] = p > 0 ? w / p : 0;
}

}  // namespace

BENCHMARK(BM_LiveStream)->ArgName("audio")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
