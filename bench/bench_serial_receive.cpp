// Serial channel receive: camera data messages delivered to the callback per second, next to a
// plain receive loop taking the same bytes over a loopback connection of its own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "camsim/CameraSim.h"
#include "camsim/SerialPortService.h"
#include "platform/Socket.h"
#include "zovra.h"

namespace {

constexpr int kMessagesPerBatch = 64;
constexpr uint16_t kMessageData = 256;

// Joins 64 copies of one message back to back, each with 256 data bytes, so a batch carries 16384
// payload bytes plus the framing of each message.
std::vector<uint8_t> Batch() {
    std::vector<uint8_t> data(kMessageData, 0x5A), batch;
    const auto message = camsim::SerialPortService::DataMessage(1, kMessageData, data);
    for (int i = 0; i < kMessagesPerBatch; ++i) batch.insert(batch.end(), message.begin(), message.end());
    return batch;
}

std::atomic<uint64_t> g_delivered{0};

// Adds bytes, not calls, so the wait in the benchmark does not depend on how the data is divided
// among callbacks.
void Count(uint32_t, const uint8_t*, uint32_t length, void*) { g_delivered.fetch_add(length); }

void BM_SerialChannelDelivery(benchmark::State& state) {
    camsim::CameraSim sim;
    camsim::SerialPortService serial(sim);
    if (!sim.Start() || !ZOVRA_Init()) {
        state.SkipWithError("no simulated camera (the serial service port 90 needs root)");
        return;
    }
    const int32_t handle = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "admin", 0);
    // The checks run in order and stop at the first failure. The last one waits up to 3 s for the
    // simulated camera to see the channel's login, so the first batch is not sent before then.
    if (handle < 0 || !ZOVRA_OpenTransparantSerialControl(handle, 1, Count, nullptr) || !serial.WaitForLogins(1, 3000)) {
        state.SkipWithError("serial channel did not open");
        ZOVRA_Cleanup();
        return;
    }
    const auto batch = Batch();
    const uint64_t perBatch = uint64_t{kMessagesPerBatch} * kMessageData;
    for (auto _ : state) {
        // Taken before sending, so that bytes delivered at once still count towards this batch.
        // Only one batch is under way at a time.
        const uint64_t target = g_delivered.load() + perBatch;
        serial.SendRaw(batch);
        while (g_delivered.load() < target) std::this_thread::yield();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * perBatch));
    ZOVRA_Cleanup();
    sim.Stop();
}

void BM_PlainReceiveLoop(benchmark::State& state) {
    using zovra::platform::Socket;
    using zovra::platform::SocketScope;
    Socket listener = Socket::CreateTcp(SocketScope::Unmanaged);
    const uint32_t loopback = (127u << 24) | 1;
    if (!listener.Bind(loopback, 0) || !listener.Listen(1)) {
        state.SkipWithError("no loopback listener");
        return;
    }
    // The connection completes in the listen backlog, which is why one thread can connect first
    // and accept afterwards.
    Socket client = zovra::platform::ConnectTcp(loopback, listener.LocalPort(), 2000, SocketScope::Unmanaged);
    Socket server = listener.Accept();
    const auto batch = Batch();
    std::vector<uint8_t> buffer(4096);
    for (auto _ : state) {
        // Sending needs its own thread: on a single thread, a batch larger than the socket buffers
        // would block SendAll with nobody reading.
        std::thread sender([&] { server.SendAll(batch.data(), batch.size()); });
        size_t have = 0;
        while (have < batch.size()) {
            int got = client.Recv(buffer.data(), std::min(buffer.size(), batch.size() - have));
            if (got <= 0) break;
            have += static_cast<size_t>(got);
        }
        sender.join();
    }
    // Payload bytes only, as the channel counts them.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * uint64_t{kMessagesPerBatch} * kMessageData));
}

}  // namespace

BENCHMARK(BM_PlainReceiveLoop)->UseRealTime();
BENCHMARK(BM_SerialChannelDelivery)->UseRealTime();

int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter("bytes_per_second");
    if (!benchsupport::RunBenchmarks(argc, argv, reporter)) return 1;
    const double channel = reporter.Figure("SerialChannel");
    const double plain = reporter.Figure("PlainReceive");
    if (channel > 0 && plain > 0) {
        benchsupport::PrintResult("serial channel receive (MiB/s)", channel / (1 << 20), plain / (1 << 20), "-");
    }
    return 0;
}
