// Alarm listener: datagrams per second delivered to the callback with their acknowledgements sent,
// next to a plain recvfrom + sendto loop on a socket set up the same way, in the same run. The
// camera sends bursts of 16 alarms and waits for all acknowledgements. Target ratio: at least 0.5.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "events/CThreadAlarmListen.h"
#include "platform/Socket.h"

namespace {

using zovra::platform::Socket;
using zovra::platform::SocketScope;

// One benchmark iteration is one burst of this many datagrams, so Finish multiplies the iteration
// count by it to get datagrams.
constexpr int kBurst = 16;
constexpr uint32_t kLoopback = 0x7F000001;
std::atomic<uint64_t> g_delivered{0};
double g_listener = 0;
double g_plain = 0;

void Count(const ZOVRA_AlarmSource*, const ZOVRA_AlarmRecord*, void*) { g_delivered.fetch_add(1); }

// One burst from the camera's socket; false when an acknowledgement did not come within 2 s.
bool Burst(Socket& camera, uint16_t port) {
    // The first byte is 1 and the other 27 are zero. The plain server clears that first byte in
    // its reply.
    uint8_t datagram[28] = {1};
    for (int i = 0; i < kBurst; ++i) camera.SendTo(datagram, sizeof datagram, kLoopback, port);
    uint8_t ack[64];
    // Replies are counted, not matched to what was sent. The 2 s limit applies to each reply, and
    // a reply must be 28 bytes long, the size of what was sent.
    for (int i = 0; i < kBurst; ++i) {
        if (zovra::platform::WaitReadable(camera, 2000) != 1) return false;
        if (camera.RecvFrom(ack, sizeof ack, nullptr, nullptr) != 28) return false;
    }
    return true;
}

// The counter is given the total (100 iterations make 1,600) and kIsRate has the library divide it
// by the elapsed time. The figure receives the plain total here; for a run without error,
// FigureReporter later replaces it with the rate.
void Finish(benchmark::State& state, double* figure) {
    const double count = static_cast<double>(state.iterations()) * kBurst;
    state.counters["datagrams_per_s"] = benchmark::Counter(count, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(count));
    *figure = count;
}

void BM_AlarmListener(benchmark::State& state) {
    zovra::platform::NetworkStartup();
    {
        // The inner block makes the listener and the camera socket go out of scope before
        // NetworkCleanup runs.
        zovra::CThreadAlarmListen listener;
        // Port 0 lets the system choose a free port, which the bursts then read from BoundPort.
        if (!listener.OpenSocket(0)) {
            state.SkipWithError("no UDP socket");
        } else {
            listener.SetCallback(Count, nullptr);
            listener.Start();
            Socket camera = Socket::CreateUdp(SocketScope::Unmanaged);
            for (auto _ : state) {
                if (!Burst(camera, listener.BoundPort())) {
                    state.SkipWithError("an acknowledgement was lost");
                    break;
                }
            }
            Finish(state, &g_listener);
        }
    }
    zovra::platform::NetworkCleanup();
}

void BM_PlainRecvfromSendto(benchmark::State& state) {
    Socket server = Socket::CreateUdp(SocketScope::Unmanaged);
    server.SetReuseAddress(true);
    if (!server.Bind(0, 0)) {
        state.SkipWithError("no UDP socket");
        return;
    }
    // The timeout lets the server loop come back to its stop check when no datagram arrives.
    // Without it the join below would wait for good after the last burst.
    server.SetRecvTimeout(100);
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        uint8_t buffer[2048];
        while (!stop.load()) {
            uint32_t ip = 0;
            uint16_t port = 0;
            const int got = server.RecvFrom(buffer, sizeof buffer, &ip, &port);
            if (got < 0) continue;
            buffer[0] = 0;
            server.SendTo(buffer, static_cast<size_t>(got), ip, port);
        }
    });
    Socket camera = Socket::CreateUdp(SocketScope::Unmanaged);
    for (auto _ : state) {
        if (!Burst(camera, server.LocalPort())) {
            state.SkipWithError("an acknowledgement was lost");
            break;
        }
    }
    // The flag must be set before the join, and the join must come before the function returns,
    // because the thread uses the server socket and the flag by reference.
    stop = true;
    loop.join();
    Finish(state, &g_plain);
}

class FigureReporter : public benchmark::ConsoleReporter {
public:
    // The rates are ready by the time runs are reported, so they are copied from here by a part of
    // the benchmark's name. The base class still prints its table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("datagrams_per_s");
            if (it == run.counters.end() || run.error_occurred) continue;
            if (run.benchmark_name().find("AlarmListener") != std::string::npos) g_listener = it->second.value;
            if (run.benchmark_name().find("Plain") != std::string::npos) g_plain = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

// Half of the work is done by another thread, so the rate is taken over wall time and not over the
// CPU time of the benchmark's own thread.
BENCHMARK(BM_PlainRecvfromSendto)->UseRealTime();
BENCHMARK(BM_AlarmListener)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A filter on the command line can leave one benchmark out. Its figure then stays 0, and no
    // ratio is printed.
    if (g_listener > 0 && g_plain > 0) {
        std::printf("\nalarm datagrams acknowledged, bursts of %d:\n", kBurst);
        std::printf("  alarm listener              %10.0f datagrams/s\n", g_listener);
        std::printf("  recvfrom + sendto (baseline) %9.0f datagrams/s\n", g_plain);
        std::printf("  ratio                        %9.2f (target at least 0.5)\n", g_listener / g_plain);
        benchsupport::PrintResult("alarm listener (datagrams/s)", g_listener, g_plain, ">= 0.5");
    }
    return 0;
}
