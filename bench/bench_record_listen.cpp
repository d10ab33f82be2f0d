// Record-event listener: messages per second delivered to the callback, one connection each with a
// 2 KiB payload, next to a plain accept-read-close loop on a listening socket set up the same way,
// in the same run. The camera waits for each delivery before it connects again. Target ratio: at
// least 0.5.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "camsim/EventSender.h"
#include "events/CVexlListener.h"
#include "platform/Socket.h"

namespace {

using zovra::platform::Socket;
using zovra::platform::SocketScope;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kPayload = 2048;
std::atomic<uint64_t> g_delivered{0};
double g_listener = 0;
double g_plain = 0;

// Ignores the contents; the increment is what ends the wait in SendOne.
void Count(const ZOVRA_AlarmSource*, const ZOVRA_RecordEventInfo*, const uint8_t*, int32_t, void*) {
    g_delivered.fetch_add(1);
}

// Sends one message on a connection of its own and waits until it was taken; false on a failure.
bool SendOne(const std::vector<uint8_t>& message, uint16_t port, std::atomic<uint64_t>& taken) {
    // Read before sending. If it were read afterwards, a fast delivery might already be counted
    // and the loop would wait for one more message that never comes. With 41 taken so far, the
    // wait ends at 42.
    const uint64_t target = taken.load() + 1;
    {
        // The inner block ends the connection before the wait begins. The plain loop reads until
        // the connection closes, so it would not count the message while this socket stayed open.
        Socket camera = zovra::platform::ConnectTcp(kLoopback, port, 2000, SocketScope::Unmanaged);
        if (!camera.IsOpen() || !camera.SendAll(message.data(), message.size())) return false;
    }
    for (int spins = 0; taken.load() < target; ++spins) {
        // The limit counts yields, not time, so how long a lost message takes to be reported
        // depends on the machine.
        if (spins > 2000000) return false;
        std::this_thread::yield();
    }
    return true;
}

// Shared by both benchmarks so their rates are computed alike: kIsRate divides the count by the
// elapsed time. FigureReporter looks the counter up by this name.
void Finish(benchmark::State& state) {
    const double count = static_cast<double>(state.iterations());
    state.counters["messages_per_s"] = benchmark::Counter(count, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations());
}

// Built once, so both benchmarks send identical bytes. The plain benchmark calls this from two
// threads, which is sound because C++ initialises a local static exactly once.
const std::vector<uint8_t>& Message() {
    static const std::vector<uint8_t> message =
        camsim::EventSender::RecordEventMessage(1, kPayload, std::vector<uint8_t>(kPayload, 0x5A));
    return message;
}

void BM_RecordEventListener(benchmark::State& state) {
    zovra::platform::NetworkStartup();
    {
        // The inner block destroys the listener before NetworkCleanup runs.
        zovra::CThreadIceRecListen listener;
        // Port 0 lets the system pick a free port; BoundPort tells the sender which one it was.
        if (!listener.HasBuffer() || !listener.OpenSocket(0)) {
            state.SkipWithError("no listening socket");
        } else {
            // Set before Start, so that the first message already reaches the counter.
            listener.SetCallback(Count, nullptr);
            listener.Start();
            for (auto _ : state) {
                if (!SendOne(Message(), listener.BoundPort(), g_delivered)) {
                    state.SkipWithError("a message was not delivered");
                    break;
                }
            }
            Finish(state);
        }
    }
    zovra::platform::NetworkCleanup();
}

void BM_PlainAcceptReadClose(benchmark::State& state) {
    Socket listener = Socket::CreateTcp(SocketScope::Unmanaged);
    listener.SetKeepAlive(true, 2 * 60 * 60 * 1000, 1000);
    listener.AllowQuickRebind();
    if (!listener.Bind(0, 0) || !listener.Listen(5)) {
        state.SkipWithError("no listening socket");
        return;
    }
    // The loop below tests stop only between connections. The timeout brings Accept back
    // regularly, so the join at the end is not left waiting for another client.
    listener.SetRecvTimeout(100);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> taken{0};
    std::thread loop([&] {
        std::vector<uint8_t> buffer(316 + 512000);
        while (!stop.load()) {
            Socket connection = listener.Accept();
            if (!connection.IsOpen()) continue;
            size_t held = 0;
            // TCP may hand over the message in pieces, so each read is appended after the last
            // until the sender closes or an error ends it.
            for (;;) {
                const int got = connection.Recv(buffer.data() + held, buffer.size() - held);
                if (got <= 0) break;
                held += static_cast<size_t>(got);
            }
            // Only a connection of the full message length counts. A short one leaves SendOne
            // waiting until its yield limit, which ends the benchmark with an error.
            if (held == Message().size()) taken.fetch_add(1);
        }
    });
    for (auto _ : state) {
        if (!SendOne(Message(), listener.LocalPort(), taken)) {
            state.SkipWithError("a message was not taken");
            break;
        }
    }
    stop = true;
    loop.join();
    Finish(state);
}

// Passes every run on to the normal console output, and on the way keeps the two rates that main
// needs for the ratio.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("messages_per_s");
            if (it == run.counters.end() || run.error_occurred) continue;
            // Searches within the name because the library adds suffixes to it, such as
            // "/real_time".
            if (run.benchmark_name().find("RecordEventListener") != std::string::npos) g_listener = it->second.value;
            if (run.benchmark_name().find("Plain") != std::string::npos) g_plain = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(BM_PlainAcceptReadClose)->UseRealTime();
BENCHMARK(BM_RecordEventListener)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (g_listener > 0 && g_plain > 0) {
        std::printf("\nrecord events, one connection each, %zu-byte payload:\n", kPayload);
        std::printf("  record-event listener            %9.0f messages/s\n", g_listener);
        std::printf("  accept-read-close loop (baseline) %8.0f messages/s\n", g_plain);
        std::printf("  ratio                             %8.2f (target at least 0.5)\n", g_listener / g_plain);
        benchsupport::PrintResult("record-event listener (messages/s)", g_listener, g_plain, ">= 0.5");
    }
    return 0;
}
