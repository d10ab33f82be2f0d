// Live stream cost: receiver CPU time per KiB delivered, for the library's real-data and raw-data
// streams and for two plain receive loops, all against the same sender (the camsim program in
// another process, 64 KiB video or 300-byte audio packets as fast as loopback takes them). The
// first plain loop only counts the bytes of its receives; the second (framing) also frames the
// packets and calls the application's callback per packet, the same counting callback the
// library's real-data stream calls: the work any correct client does. The CPU is the receiving
// thread's own clock (the library's worker, the plain loops' thread), so the sender's speed and
// the machine's load shift the rates but hardly the cost. The four cases run in rotating order
// over many rounds; the medians are the figures (target: library at most 1.1x the framing loop in
// all four cases; what the library spends above it is printed per packet). The machine's limit
// is measured too: a minimal sender in another process writing to a minimal receiver.
//
// Options besides the benchmark library's: --rounds=N (12), --span-ms=N (800 ms measured per case
// and round) for shorter runs, --only=plain|framing|real|raw to run one case alone, for a profiler, --pin
// to bind the sender and the receiving thread each to a CPU of its own, the same two in every case
// (placement by the scheduler is the default, as an application runs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "BenchSupport.h"
#include "core/InfPacket.h"
#include "core/LiveStreamPackets.h"
#include "platform/Socket.h"
#include "zovra.h"

namespace {

using Clock = std::chrono::steady_clock;
using zovra::platform::Socket;
using zovra::platform::SocketScope;
constexpr auto kWarmUp = std::chrono::milliseconds(250);
// Adjustable from the command line (see main): shorter runs, or one case only for a profiler.
std::chrono::milliseconds g_span{800};
int g_rounds = 12;
int g_only = -1;  // a Case, or -1 for all four
// CPUs for the sender and the receiving thread, or -1 when placement is left to the scheduler.
int g_senderCpu = -1;
int g_receiverCpu = -1;
constexpr size_t kVideoPacket = 64 * 1024;
constexpr size_t kAudioPacket = 300;

// What the receiving thread reports: bytes delivered and its CPU clock. Only the receiving
// thread writes the count, so it adds without a locked instruction: the callback is the cheapest
// an application could write, and the plain loop counts the same way.
struct Receiver {
    std::atomic<uint64_t> bytes{0};
    void Add(uint64_t n) { bytes.store(bytes.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
    std::atomic<bool> haveClock{false};
    clockid_t clock{};
    void NoteThread() {
        if (!haveClock.load(std::memory_order_acquire)) {
            if (g_receiverCpu >= 0) bench::PinThread(0, g_receiverCpu);
            clock = bench::CurrentThreadClock();
            haveClock.store(true, std::memory_order_release);
        }
    }
};

struct Sample {
    double nsPerKiB = 0;
    double bytesPerSecond = 0;
    double senderCpu = 0;  // share of one core the sender process used, when known
};

double ProcessTicks(pid_t pid) {
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size() && fields.size() < 15) {
        const size_t space = text.find(' ', at);
        fields.push_back(text.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    if (fields.size() < 13) return 0;
    return std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());  // utime + stime
}

// CPU per KiB of the receiving thread over kSpan after kWarmUp.
Sample Measure(Receiver& r, pid_t sender) {
    std::this_thread::sleep_for(kWarmUp);
    const auto waitUntil = Clock::now() + std::chrono::seconds(3);
    while (!r.haveClock.load(std::memory_order_acquire) && Clock::now() < waitUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!r.haveClock.load(std::memory_order_acquire)) return {};
    const double cpu0 = bench::ClockSeconds(r.clock);
    const uint64_t bytes0 = r.bytes.load();
    const double ticks0 = ProcessTicks(sender);
    const auto start = Clock::now();
    std::this_thread::sleep_for(g_span);
    const double cpu1 = bench::ClockSeconds(r.clock);
    const uint64_t bytes1 = r.bytes.load();
    const double ticks1 = ProcessTicks(sender);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Sample s;
    const double kib = static_cast<double>(bytes1 - bytes0) / 1024.0;
    if (kib <= 0) return {};
    s.nsPerKiB = (cpu1 - cpu0) * 1e9 / kib;
    s.bytesPerSecond = static_cast<double>(bytes1 - bytes0) / seconds;
    s.senderCpu = (ticks1 - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
    return s;
}

void CountReal(int32_t, int32_t dataType, const uint8_t*, int32_t length, void* user) {
    auto* r = static_cast<Receiver*>(user);
    r->NoteThread();
    if (dataType == ZOVRA_DATA_STREAM_HEADER) return;
    r->Add(static_cast<uint64_t>(length));
}

void CountRaw(int32_t, const ZOVRA_FrameInfo*, const uint8_t*, int32_t length, void* user) {
    auto* r = static_cast<Receiver*>(user);
    r->NoteThread();
    r->Add(static_cast<uint64_t>(length) + zovra::kFrameDataOffset);
}

Sample MeasureLibrary(int32_t login, bool raw, pid_t sender) {
    Receiver r;
    ZOVRA_ClientInfo info{0, 0, 1};
    const int32_t stream = raw ? ZOVRA_StartRawData(login, &info, &CountRaw, &r)
                               : ZOVRA_StartRealData(login, &info, &CountReal, &r);
    if (stream < 0) return {};
    const Sample s = Measure(r, sender);
    raw ? ZOVRA_StopRawData(stream) : ZOVRA_StopRealData(stream);
    return s;
}

// Blocking receives into a buffer of the client's size, with its socket receive buffer, counting
// bytes and nothing else.
void Drain(Socket& socket, Receiver& r, std::atomic<bool>& stop) {
    r.NoteThread();
    std::vector<uint8_t> buffer(0x400000);
    while (!stop.load(std::memory_order_relaxed)) {
        const int got = socket.Recv(buffer.data(), buffer.size());
        if (got <= 0) break;
        r.Add(static_cast<uint64_t>(got));
    }
}

// The application's callback as the framing loop calls it: through a pointer the compiler cannot
// see through, as the library's worker calls it.
ZOVRA_RealDataCallback volatile g_framedCallback = &CountReal;

// Blocking receives as Drain, then each complete packet framed by its INF header and handed to
// the callback in place; the rest of a receive moves to the front of the buffer.
void DrainFramed(Socket& socket, Receiver& r, std::atomic<bool>& stop) {
    r.NoteThread();
    std::vector<uint8_t> buffer(0x400000);
    size_t held = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        const int got = socket.Recv(buffer.data() + held, buffer.size() - held);
        if (got <= 0) break;
        held += static_cast<size_t>(got);
        const ZOVRA_RealDataCallback callback = g_framedCallback;
        const uint8_t* packet = buffer.data();
        const uint8_t* const end = packet + held;
        while (static_cast<size_t>(end - packet) >= zovra::kInfHeaderSize) {
            if (!zovra::HasInfMagic(packet)) return;
            const size_t size = zovra::kInfHeaderSize + zovra::load_be32(packet + 8);
            if (size > buffer.size()) return;
            if (static_cast<size_t>(end - packet) < size) break;
            const int32_t type = packet[3] == zovra::kInfAudioFrame ? ZOVRA_DATA_AUDIO : ZOVRA_DATA_VIDEO;
            callback(0, type, packet, static_cast<int32_t>(size), &r);
            packet += size;
        }
        held = static_cast<size_t>(end - packet);
        std::memmove(buffer.data(), packet, held);
    }
}

// The plain loops: the same login and stream request as the library, by hand.
Sample MeasurePlain(uint32_t ip, uint16_t port, pid_t sender, bool framed) {
    // The receive buffer is set before connecting, as the client does: it fixes the window scale.
    Socket socket = Socket::CreateTcp(SocketScope::Unmanaged);
    if (!socket.IsOpen()) return {};
    socket.SetRecvBufferSize(0x400000);
    socket.SetRecvTimeout(500);
    if (!socket.StartConnect(ip, port) || socket.PendingError() != 0) return {};
    const auto login = zovra::BuildLoginRequest("admin", "admin", 0);
    uint8_t reply[20];
    if (!socket.SendAll(login.data(), login.size()) ||
        zovra::ReadInfPacket(socket, zovra::kInfLoginReply, reply, sizeof reply) != zovra::kInfReadOk) {
        return {};
    }
    const auto request = zovra::BuildStreamRequest(1, 0);
    if (!socket.SendAll(request.data(), request.size())) return {};
    Receiver r;
    std::atomic<bool> stop{false};
    std::thread drain([&] { framed ? DrainFramed(socket, r, stop) : Drain(socket, r, stop); });
    const Sample s = Measure(r, sender);
    stop = true;
    socket.Shutdown();
    drain.join();
    return s;
}

enum Case { kPlain, kFraming, kReal, kRaw, kCases };
const char* const kCaseNames[kCases] = {"plain", "framing", "real", "raw"};

struct Figures {
    double nsPerKiB[kCases] = {};
    double mbps[kCases] = {};
    double senderCpu = 0;
    double limitNsPerKiB = 0;
    double limitMbps = 0;
};
std::map<int, Figures> g_figures;  // by audio flag

void BM_LiveStreamCost(benchmark::State& state) {
    const bool audio = state.range(0) != 0;
    bench::CamsimProcess camsim;
    if (!camsim.Start({"--live", audio ? "fast-audio" : "fast-video"}) || !ZOVRA_Init()) {
        state.SkipWithError("no camsim program or library");
        return;
    }
    if (g_senderCpu >= 0) bench::PinProcess(camsim.Pid(), g_senderCpu);
    uint32_t ip = 0;
    zovra::platform::ParseIpv4(camsim.Address().c_str(), &ip);
    const int32_t login = ZOVRA_Login(camsim.Address().c_str(), camsim.Port(), "admin", "admin", 0);
    std::vector<double> cost[kCases], rate[kCases], sender;
    for (auto _ : state) {
        for (int round = 0; round < g_rounds; ++round) {
            for (int k = 0; k < kCases; ++k) {
                const int which = (round + k) % kCases;
                if (g_only >= 0 && which != g_only) continue;
                const Sample s = which == kPlain || which == kFraming
                                     ? MeasurePlain(ip, camsim.Port(), camsim.Pid(), which == kFraming)
                                     : MeasureLibrary(login, which == kRaw, camsim.Pid());
                if (s.nsPerKiB <= 0) continue;
                cost[which].push_back(s.nsPerKiB);
                rate[which].push_back(s.bytesPerSecond);
                sender.push_back(s.senderCpu);
            }
        }
    }
    ZOVRA_Cleanup();
    camsim.Stop();
    Figures& f = g_figures[audio ? 1 : 0];
    for (int k = 0; k < kCases; ++k) {
        f.nsPerKiB[k] = bench::Median(cost[k]);
        f.mbps[k] = bench::Median(rate[k]) / 1e6;
        state.counters[std::string(kCaseNames[k]) + "_ns_per_KiB"] = f.nsPerKiB[k];
        state.counters[std::string(kCaseNames[k]) + "_MBps"] = f.mbps[k];
    }
    f.senderCpu = bench::Median(sender);
    state.counters["sender_cpu"] = f.senderCpu;
}

// The machine's limit: a minimal sender (this program again, in another process) writes batches
// of packet-sized pieces to a minimal receiver here.
int RunMinimalSender(const char* address, const char* port, const char* packetSize) {
    uint32_t ip = 0;
    if (!zovra::platform::ParseIpv4(address, &ip)) return 2;
    Socket socket = zovra::platform::ConnectTcp(ip, static_cast<uint16_t>(std::atoi(port)), 3000, SocketScope::Unmanaged);
    if (!socket.IsOpen()) return 1;
    const size_t packet = static_cast<size_t>(std::atol(packetSize));
    const std::vector<uint8_t> batch(((1u << 20) / packet) * packet, 0x5A);
    while (socket.SendAll(batch.data(), batch.size())) {
    }
    return 0;
}

void BM_MachineLimit(benchmark::State& state) {
    const bool audio = state.range(0) != 0;
    Socket listener = Socket::CreateTcp(SocketScope::Unmanaged);
    const uint32_t loopback = (127u << 24) | 1;
    if (!listener.Bind(loopback, 0) || !listener.Listen(1)) {
        state.SkipWithError("no listener");
        return;
    }
    listener.SetRecvBufferSize(0x400000);
    bench::ChildProcess sender;
    if (!sender.Start({bench::SelfExe(), "--minimal-sender", "127.0.0.1", std::to_string(listener.LocalPort()),
                       std::to_string(audio ? kAudioPacket : kVideoPacket)})) {
        state.SkipWithError("no sender process");
        return;
    }
    if (g_senderCpu >= 0) bench::PinProcess(sender.Pid(), g_senderCpu);
    listener.SetRecvTimeout(5000);
    Socket socket = listener.Accept();
    if (!socket.IsOpen()) {
        state.SkipWithError("sender did not connect");
        return;
    }
    socket.SetRecvTimeout(500);
    Receiver r;
    std::atomic<bool> stop{false};
    std::thread drain([&] { Drain(socket, r, stop); });
    std::vector<double> cost, rate;
    for (auto _ : state) {
        for (int round = 0; round < (g_rounds + 1) / 2; ++round) {
            const Sample s = Measure(r, sender.Pid());
            if (s.nsPerKiB <= 0) continue;
            cost.push_back(s.nsPerKiB);
            rate.push_back(s.bytesPerSecond);
        }
    }
    stop = true;
    socket.Shutdown();
    drain.join();
    socket.Close();
    sender.Stop();
    Figures& f = g_figures[audio ? 1 : 0];
    f.limitNsPerKiB = bench::Median(cost);
    f.limitMbps = bench::Median(rate) / 1e6;
    state.counters["ns_per_KiB"] = f.limitNsPerKiB;
    state.counters["MBps"] = f.limitMbps;
}

}  // namespace

BENCHMARK(BM_LiveStreamCost)->ArgName("audio")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_MachineLimit)->ArgName("audio")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--minimal-sender") == 0) return RunMinimalSender(argv[2], argv[3], argv[4]);
    // --rounds=N, --span-ms=N, --only=plain|framing|real|raw and --pin are taken out before the
    // benchmark library reads the rest.
    bool pin = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            g_rounds = std::max(1, std::atoi(arg.c_str() + 9));
        } else if (arg.rfind("--span-ms=", 0) == 0) {
            g_span = std::chrono::milliseconds(std::max(50, std::atoi(arg.c_str() + 10)));
        } else if (arg == "--pin") {
            pin = true;
        } else if (arg.rfind("--only=", 0) == 0) {
            for (int k = 0; k < kCases; ++k) {
                if (arg.substr(7) == kCaseNames[k]) g_only = k;
            }
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // Away from the first CPUs, which take most of the interrupts.
    const std::vector<int> cpus = bench::AllowedCpus();
    if (pin && cpus.size() >= 3) {
        g_senderCpu = cpus[cpus.size() - 1];
        g_receiverCpu = cpus[cpus.size() - 2];
    }
    const double load = bench::LoadAverage();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nreceiver CPU per KiB delivered (medians of %d rounds of %d ms, rotating order; load average %.1f at start)\n",
                g_rounds, static_cast<int>(g_span.count()), load);
    if (g_senderCpu >= 0) {
        std::printf("sender on CPU %d, receiving thread on CPU %d\n", g_senderCpu, g_receiverCpu);
    } else {
        std::printf("placement left to the scheduler\n");
    }
    std::printf("%-6s %-5s %12s %12s %12s %7s %7s %12s %10s %10s\n", "stream", "case", "plain ns/KiB",
                "framing", "lib ns/KiB", "/plain", "/frame", "ns/packet+", "lib MB/s", "sender cpu");
    for (const auto& [audio, f] : g_figures) {
        const double packet = static_cast<double>(audio ? kAudioPacket : kVideoPacket) + zovra::kInfHeaderSize;
        for (int k : {kReal, kRaw}) {
            if (f.nsPerKiB[kPlain] <= 0 || f.nsPerKiB[kFraming] <= 0 || f.nsPerKiB[k] <= 0) continue;
            // What the library spends per packet above the framing loop.
            const double extra = (f.nsPerKiB[k] - f.nsPerKiB[kFraming]) * packet / 1024.0;
            std::printf("%-6s %-5s %12.0f %12.0f %12.0f %7.2f %7.2f %12.1f %10.0f %10.2f\n", audio ? "audio" : "video",
                        kCaseNames[k], f.nsPerKiB[kPlain], f.nsPerKiB[kFraming], f.nsPerKiB[k],
                        f.nsPerKiB[k] / f.nsPerKiB[kPlain], f.nsPerKiB[k] / f.nsPerKiB[kFraming], extra, f.mbps[k],
                        f.senderCpu);
            const std::string name = std::string("live stream ") + (audio ? "audio " : "video ") + kCaseNames[k];
            benchsupport::PrintResult(name + " vs framing (ns/KiB)", f.nsPerKiB[k], f.nsPerKiB[kFraming], "<= 1.1");
            benchsupport::PrintResult(name + " vs plain (ns/KiB)", f.nsPerKiB[k], f.nsPerKiB[kPlain], "-");
        }
    }
    for (const auto& [audio, f] : g_figures) {
        if (f.limitMbps > 0) {
            std::printf("machine limit, %s-sized writes: minimal receiver %.0f ns/KiB at %.0f MB/s\n",
                        audio ? "audio" : "video", f.limitNsPerKiB, f.limitMbps);
        }
    }
    for (const auto& [audio, f] : g_figures) {
        if (f.limitNsPerKiB > 0) {
            benchsupport::PrintLimit(std::string("minimal receiver, ") + (audio ? "audio" : "video") + "-sized writes (ns/KiB)",
                                     f.limitNsPerKiB);
        }
    }
    std::printf("(target: library ns/KiB at most 1.1x the framing loop's in all four cases; ns/packet+: the\n"
                " library's cost per packet above it)\n");
    return 0;
}
