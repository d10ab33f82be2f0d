// zovra-gateway at scale and through a broker outage, against real mosquitto brokers.
//
//   bench_gateway scale [--cameras N] [--seconds S] [--gateways G] [--journal-sync 0|1] [--light 1]
//       N simulated cameras (other processes, 500 each) through 1 and then 4 gateway processes (or G):
//       how long until every camera is online, gateway CPU, resident memory, descriptors and threads
//       per camera, and the latency from a face frame written by a simulated camera to a subscriber
//       receiving its track message (QoS 1, through the journal), next to the latency of the
//       library's own result callback for the same frames, split at the gateway's callback; CPU
//       of the simulated cameras' processes too. The cameras send full-size frames at their rate
//       (one scene per process, rendered once per frame); --light 1: small thermal frames three
//       times a second. Each point prints result lines for scripts/bench.sh.
//       --snapshot-intervals 0,2: each gateway count once per live-snapshot interval (0: none), so the
//       snapshots' cost shows next to the run without them (default: 2, the gateway's default).
//   bench_gateway pictures [--fevers N]   what a fever's pictures cost the gateway: copying the
//       thermal frame from the library, rendering and encoding the PNG (bytes), fetching the camera's
//       snapshot over loopback, next to a plain copy of the frame's values.
//   bench_gateway journal [--messages M]   the journal's group commit: QoS 1 messages accepted per
//       second and the wait for one, with fdatasync and without, from 1, 8 and 64 threads at once.
//   bench_gateway outage [--cameras N]   a 30 s broker outage in a 60 s run: every fever and alarm
//       published arrives afterwards, in order, duplicates counted (alarms need root: the host's
//       alarm port, in a private network namespace).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "camsim/CameraSim.h"
#include "camsim/FaceStreamService.h"
#include "common/ProcessTools.h"
#include "gateway/BrokerProcess.h"
#include "gateway/Gateway.h"
#include "gateway/MqttMonitor.h"
#include "gateway/Outbox.h"
#include "gateway/PictureTaker.h"
#include "gateway/ThermalPicture.h"
#include "gateway/SimFleet.h"
#include "platform/ChildProcess.h"
#include "platform/Socket.h"
#include "support/PrivateNetwork.h"
#include "zovra.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Steady time for intervals inside this process. Scale subtracts these values from the monitor's
// atUs, so both have to count from the same clock.
int64_t NowUs() { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count(); }
// Wall time, needed only for comparison with the "time" field the gateway writes, because that
// field is UTC and comes from another process.
int64_t WallUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A track message's "time" (UTC, milliseconds: when the gateway's push callback saw the frame) in
// Unix milliseconds; -1 when it does not read.
int64_t UnixMsOf(const std::string& iso) {
    int year, month, day, hour, minute, second, ms;
    // All seven numbers must be read, so a time without a fraction gives -1. The fraction is taken
    // as whole milliseconds: ".050" reads as 50, which relies on three digits being written.
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &year, &month, &day, &hour, &minute, &second, &ms) != 7) return -1;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // timegm takes the fields as UTC, where mktime would shift them by the local time zone.
    // "2024-03-01T00:00:00.250Z" becomes 1709251200250.
    return static_cast<int64_t>(timegm(&fields)) * 1000 + ms;
}

// utime + stime of a process in seconds, and its resident memory in KiB.
double CpuSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses and may itself contain spaces or
    // parentheses, so the fields are counted from the last ')'. A process that is gone leaves the
    // text empty and yields 0.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    // The first word after the name is field 3, the state, so the count starts at 3; utime and
    // stime are then fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    // Both times are in clock ticks. At 100 ticks a second, 250 ticks are 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
long ResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // stol skips the blanks before the number and stops at the unit behind it. A process
        // without this line, such as one that has exited but not been reaped, yields 0.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Takes its own copy of the values, so sorting leaves the caller's vector in arrival order.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Picks a measured value without interpolating. With 10 values p = 0.5 gives index 5, the
    // sixth smallest; with 50 values p = 0.99 gives index 49, the largest. The min keeps p = 1.0
    // inside the vector.
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The first occurrence of the name wins. A name standing last, with no value behind it, is ignored
// and the fallback is used; a value that is not a number reads as 0.
int Arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
    }
    return fallback;
}

// The latency cameras: a frame every 50 ms on demand, each with one face whose id is the frame's
// number, so every frame starts a track and its track message names the frame. One camera feeds the
// gateway, a twin the library's own push in this process (a camera's stream goes to one client),
// each frame written to both at the same moment.
struct LatencyCamera {
    camsim::CameraSim sim;
    camsim::FaceStreamService faces;
    camsim::CameraSim twin;
    camsim::FaceStreamService twinFaces;
    std::mutex lock;
    // Two maps because the two sends follow one another: each time is taken just before its own
    // SendFrame, so the time spent on the gateway's frame does not count against the library's
    // callback.
    std::map<uint64_t, int64_t> writtenUs, twinWrittenUs;  // frame number -> written
    // The same moment as in writtenUs but on the wall clock, for the split at the gateway's
    // callback.
    std::map<uint64_t, int64_t> writtenWallUs;
    // Runs on through warm-up and through successive scale points, so a frame number is not reused
    // and late messages of one point cannot be taken for frames of the next.
    uint64_t next = 1000;
    uint64_t Send() {
        // Held over both sends, so numbers, recorded times and frames go out in the same order,
        // and Scale reads the maps under the same lock.
        std::lock_guard<std::mutex> guard(lock);
        const uint64_t id = next++;
        writtenWallUs[id] = WallUs();
        writtenUs[id] = NowUs();
        faces.SendFrame({camsim::FaceBox{id, 800, 300, 1000, 560}});
        twinWrittenUs[id] = NowUs();
        twinFaces.SendFrame({camsim::FaceBox{id, 800, 300, 1000, 560}});
        return id;
    }
};

struct CallbackTimes {
    std::mutex lock;
    std::map<uint64_t, int64_t> receivedUs;  // frame number -> callback
};
// Runs when the library delivers a result; user is the CallbackTimes that Scale handed over, which
// must outlive the push. Results without an entry are ignored, since there is no face id to match
// to a frame.
void OnPush(int32_t, const ZOVRA_FaceTempResult* result, void* user) {
    auto* times = static_cast<CallbackTimes*>(user);
    // Taken before the lock, so waiting for it does not lengthen the measured latency.
    const int64_t now = NowUs();
    if (result->Count < 1) return;
    std::lock_guard<std::mutex> guard(times->lock);
    // emplace keeps the first time when the same face id is reported again.
    times->receivedUs.emplace(result->Entries[0].FaceId, now);
}

// A loopback port free at the moment (for the gateway's metrics endpoint).
int FreeLoopbackPort() {
    zovra::platform::Socket probe = zovra::platform::Socket::CreateTcp(zovra::platform::SocketScope::Unmanaged);
    uint32_t ip = 0;
    zovra::platform::ParseIpv4("127.0.0.1", &ip);
    // Binding to port 0 lets the system choose, and LocalPort reads the choice back. The result is
    // 0 when the socket cannot be opened or bound.
    return probe.IsOpen() && probe.Bind(ip, 0) ? probe.LocalPort() : 0;
}

// The gateway's publish latency histogram (a QoS 1 message's creation to the broker's
// acknowledgement, every camera's messages): upper bound (s) -> count so far.
std::map<double, double> PublishLatencyBuckets(int port) {
    std::map<double, double> buckets;
    uint32_t ip = 0;
    zovra::platform::ParseIpv4("127.0.0.1", &ip);
    zovra::platform::Socket s =
        zovra::platform::ConnectTcp(ip, static_cast<uint16_t>(port), 2000, zovra::platform::SocketScope::Unmanaged);
    if (!s.IsOpen()) return buckets;
    // With HTTP/1.0 the end of the response is the server closing the connection, which is what
    // ends the read loop below.
    const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (!s.SendAll(request.data(), request.size())) return buckets;
    s.SetRecvTimeout(3000);
    std::string text;
    char chunk[8192];
    // Ends on a closed connection, an error or the 3 s receive timeout. Whatever has arrived by
    // then is parsed.
    for (int n; (n = s.Recv(chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("zovra_gateway_publish_latency_seconds_bucket{", 0) != 0) continue;
        const size_t le = line.find("le=\"");
        const size_t space = line.rfind(' ');
        if (le == std::string::npos || space == std::string::npos) continue;
        const std::string bound = line.substr(le + 4, line.find('"', le + 4) - le - 4);
        // The last bucket's "+Inf" is stored as 1e9 so that it sorts behind the finite bounds, and
        // rbegin then holds the total count. A line with le="0.005" and the value 42 becomes
        // buckets[0.005] = 42.
        buckets[bound == "+Inf" ? 1e9 : std::stod(bound)] = std::stod(line.substr(space + 1));
    }
    return buckets;
}

// The smallest bucket bound holding fraction p of what was counted between two readings.
double BucketQuantile(const std::map<double, double>& before, const std::map<double, double>& after, double p) {
    if (after.empty()) return 0;
    // Bucket counts are cumulative, so the last entry is the number of messages counted so far;
    // the difference of the two readings is the number in the window.
    const double total = after.rbegin()->second - (before.empty() ? 0 : before.rbegin()->second);
    for (const auto& [bound, count] : after) {
        const auto it = before.find(bound);
        // With 10, 20, 20 before and 60, 120, 120 after at bounds 0.01, 0.1 and 1e9, the total is
        // 100. For p = 0.5 the first bucket's 50 suffices and 0.01 is returned; for p = 0.99 it is
        // 0.1. The true quantile is at most the returned bound. A bound missing from the earlier
        // reading counts from zero.
        if (count - (it != before.end() ? it->second : 0) >= p * total) return bound;
    }
    return after.rbegin()->first;
}

// Counts the entries of the process's fd folder. The directory iterator throws when the folder
// cannot be opened, so Scale calls this while the gateways still run, before Stop.
int OpenDescriptors(int pid) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) n += entry.exists() ? 1 : 0;
    return n;
}
int Threads(int pid) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) n += entry.exists() ? 1 : 0;
    return n;
}

// Like Arg, but for a comma-separated value: "1,4" gives {1, 4}. The fallback applies only when
// the name is absent, so an empty value gives an empty list and Scale then measures no point.
std::vector<int> List(int argc, char** argv, const char* name, std::vector<int> fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) != name) continue;
        std::vector<int> out;
        std::stringstream items(argv[i + 1]);
        for (std::string item; std::getline(items, item, ',');) out.push_back(std::atoi(item.c_str()));
        return out;
    }
    return fallback;
}

// The journal alone: threads pushing QoS 1 messages (each durable on return), counted.
int Journal(int messages) {
    const fs::path folder = fs::temp_directory_path() / ("zovra-bench-journal-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::printf("journal: %d QoS 1 track messages (~400 bytes) per run in %s\n", messages, folder.c_str());
    std::printf("%-8s %-7s %12s %10s %10s %10s\n", "threads", "sync", "messages/s", "wait p50", "wait p99", "fdatasyncs");
    for (bool sync : {false, true}) {
        for (int threads : {1, 8, 64}) {
            const std::string path = (folder / ("journal-" + std::to_string(threads) + (sync ? "s" : "n") + ".bin")).string();
            // A fresh Outbox on a file of its own for each combination of thread count and sync,
            // so no run loads the messages of an earlier one. Nothing takes messages out here;
            // only Push is measured.
            gateway::Outbox box(path, 100000, sync);
            std::string error;
            if (!box.Load(&error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            // One vector per pusher, sized before the threads start. Each thread appends only to
            // its own, so the waits need no lock that would disturb the timing.
            std::vector<std::vector<double>> waits(static_cast<size_t>(threads));
            const auto start = Clock::now();
            std::vector<std::thread> pushers;
            for (int t = 0; t < threads; ++t) {
                pushers.emplace_back([&, t] {
                    // The threads share the messages by stride, so the total stays the same
                    // whatever the thread count. 20000 messages over 64 threads are 313 for the
                    // first 32 threads and 312 for the others.
                    for (int i = t; i < messages; i += threads) {
                        gateway::OutMessage m;
                        m.topic = "zovra/cam-" + std::to_string(t) + "/track";
                        m.payload = std::string(380, 'x') + std::to_string(i);
                        // The message is built before the clock starts, so the wait covers Push
                        // alone.
                        const auto before = Clock::now();
                        box.Push(std::move(m));
                        waits[static_cast<size_t>(t)].push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - before).count());
                    }
                });
            }
            for (auto& p : pushers) p.join();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            std::vector<double> all;
            for (auto& w : waits) all.insert(all.end(), w.begin(), w.end());
            // The last column shows the grouping: far fewer commits than messages means that
            // pushers waiting at the same time shared one.
            std::printf("%-8d %-7s %12.0f %8.3fms %8.3fms %10llu\n", threads, sync ? "on" : "off",
                        static_cast<double>(messages) / seconds, Percentile(all, 0.5), Percentile(all, 0.99),
                        static_cast<unsigned long long>(box.Commits()));
            std::fflush(stdout);
        }
    }
    fs::remove_all(folder);
    return 0;
}

// The result lines of one scale point for scripts/bench.sh: the latency to a subscriber against
// the library's own callback for the same frames, and the point's figures.
struct ScalePoint {
    // Scale fills this struct with a brace list in field order, so a field added or moved here has
    // to be changed there too.
    int gateways;
    // The number asked for on the command line, without the latency camera. The per-camera figures
    // are divided by one more than this.
    int cameras;
    bool journalSync;
    double onlineSeconds;
    double cpuMsPerCamera;
    double rssKiBPerCamera;
    double mqttP99Ms;
    double callbackP99Ms;
};
void PrintScaleResults(const ScalePoint& p) {
    const std::string point = "gateway, " + std::to_string(p.cameras) + " cameras, " +
                              std::to_string(p.gateways) + (p.gateways == 1 ? " gateway" : " gateways") +
                              (p.journalSync ? "" : ", journal unsynced");
    benchsupport::PrintResult(point + ": track message p99 against the callback's (ms)", p.mqttP99Ms, p.callbackP99Ms, "< 20 ms");
    benchsupport::PrintFigure(point + ": all online (s)", p.onlineSeconds, "<= 30");
    benchsupport::PrintFigure(point + ": CPU per camera (ms/s)", p.cpuMsPerCamera, "-");
    benchsupport::PrintFigure(point + ": resident memory per camera (KiB)", p.rssKiBPerCamera, "-");
}

// A fever's pictures, step by step, against a simulated camera of the gateway's fleet.
void IgnoreFrame(int32_t, const ZOVRA_FaceTempResult*, void*) {}

// Logs in to one simulated camera, waits for its first thermal frame and then times four steps per
// fever. fevers must be at least 1, because the byte totals are divided by it; main sees to that.
int Pictures(int fevers) {
    gateway::SimFleet fleet;
    camsim::SceneConfig scene = gateway::SimFleet::DefaultScene();
    scene.people = 3;
    if (!fleet.Start(1, 0, scene)) return 1;
    const gateway::CameraConfig camera = fleet.Cameras()[0];
    ZOVRA_Init();
    const int32_t login = ZOVRA_Login(camera.address.c_str(), camera.port, "admin", "admin", 0);
    ZOVRA_FaceTempConfig config{};
    config.Mode = 2;
    const int32_t push = ZOVRA_StartFaceAndTemperaturePush(login, &config, IgnoreFrame, nullptr, nullptr);
    gateway::ThermalFrame frame;
    // Room for a full 192 x 256 frame. The calls below pass the same number as the buffer's
    // capacity, so the two have to change together.
    frame.values.resize(192 * 256);
    int32_t width = 0, height = 0;
    // Frames arrive on the push some time after it starts, so the first one is polled for, up to
    // 100 times at 100 ms, about 10 s. A width still 0 afterwards means that none came.
    for (int i = 0; i < 100; ++i) {
        if (ZOVRA_GetThermalFrame(push, frame.values.data(), 192 * 256, &width, &height, &frame.verticalOffset) > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (width == 0) {
        std::fprintf(stderr, "no thermal frame from the simulated camera\n");
        return 1;
    }
    frame.width = width;
    frame.height = height;
    const float box[4] = {0.4f, 0.2f, 0.12f, 0.3f};
    std::vector<double> copyMs, renderMs, captureMs, plainMs;
    std::vector<uint16_t> plain(frame.values.size());
    size_t pngBytes = 0, jpegBytes = 0;
    std::unique_ptr<uint8_t[]> jpeg(new uint8_t[gateway::PictureTaker::kMaxPictureBytes]);
    // Takes one value out of each plain copy and is looked at in the last printf. Without such a
    // use the compiler could remove the baseline copy altogether.
    uint64_t sink = 0;
    for (int i = 0; i < fevers; ++i) {
        // Each step ends at the time stamp where the next one begins. The baseline runs first, on
        // the frame fetched in the previous round; the library's copy then replaces that frame,
        // and the PNG is rendered from the new one.
        auto t0 = Clock::now();
        std::copy(frame.values.begin(), frame.values.end(), plain.begin());
        sink += plain[static_cast<size_t>(i) % plain.size()];
        auto t1 = Clock::now();
        ZOVRA_GetThermalFrame(push, frame.values.data(), 192 * 256, &width, &height, &frame.verticalOffset);
        auto t2 = Clock::now();
        pngBytes += gateway::RenderThermalPng(frame, box).size();
        auto t3 = Clock::now();
        const int32_t n = ZOVRA_CapturePicture(login, jpeg.get(), gateway::PictureTaker::kMaxPictureBytes, 3000,
                                               camera.httpPort);
        auto t4 = Clock::now();
        // A failed capture adds no bytes, but its time still goes into captureMs and the byte
        // average is still taken over all fevers.
        jpegBytes += n > 0 ? static_cast<size_t>(n) : 0;
        auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        plainMs.push_back(ms(t0, t1));
        copyMs.push_back(ms(t1, t2));
        renderMs.push_back(ms(t2, t3));
        captureMs.push_back(ms(t3, t4));
    }
    std::printf("pictures: %d fevers of a simulated camera (%dx%d thermal frame, 3 people in view); load average %.1f\n",
                fevers, width, height, tools::LoadAverage());
    std::printf("%-34s %10s %10s %12s\n", "step", "p50", "p99", "bytes");
    auto row = [&](const char* name, const std::vector<double>& v, size_t bytes) {
        std::printf("%-34s %8.3fms %8.3fms %12zu\n", name, Percentile(v, 0.5), Percentile(v, 0.99), bytes);
    };
    // Two bytes per value, as in plain: 192 x 256 values are 98304 bytes.
    row("baseline: plain copy of the values", plainMs, frame.values.size() * 2);
    row("ZOVRA_GetThermalFrame", copyMs, frame.values.size() * 2);
    row("false-colour PNG (render + encode)", renderMs, pngBytes / static_cast<size_t>(fevers));
    row("ZOVRA_CapturePicture (loopback)", captureMs, jpegBytes / static_cast<size_t>(fevers));
    std::printf("(uncompressed RGB would be %d bytes)%s\n", width * height * 3, sink == 1 ? " " : "");
    // Undone in reverse order of the setup: the push first, then the login it runs on, then the
    // library.
    ZOVRA_StopFaceAndTemperaturePush(push);
    ZOVRA_Logout(login);
    ZOVRA_Cleanup();
    return 0;
}

// The broker, camera processes, latency camera and library push are set up once and shared by the
// measured points. Each pair of gateway count and snapshot interval then gets new gateway
// processes, a wait until the cameras are online, a warm-up, the timed window and a table row. The
// points run one after another, so they do not compete for the machine.
int Scale(int cameras, int seconds, const std::vector<int>& gatewayCounts, bool journalSync, bool light,
          const std::vector<int>& snapshotIntervals) {
    gateway::BrokerProcess broker;
    std::string error;
    if (!broker.Start({}, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const fs::path folder = fs::temp_directory_path() / ("zovra-bench-gw-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // The generated gateway configurations name this variable in password_env, so it has to be set
    // before those processes start.
    setenv("ZOVRA_SIM_PASSWORD", "admin", 1);
    // The cameras in processes of their own, at most 500 to a process.
    std::vector<std::unique_ptr<zovra::platform::ChildProcess>> fleets;
    std::string cameraTables;
    // Split in steps of 500: 1200 cameras become processes of 500, 500 and 200, with files
    // numbered 0, 500 and 1000 after their first camera.
    for (int first = 0; first < cameras; first += 500) {
        const int count = std::min(500, cameras - first);
        const std::string tables = (folder / ("cameras-" + std::to_string(first) + ".toml")).string();
        fleets.push_back(std::make_unique<zovra::platform::ChildProcess>());
        std::vector<std::string> args{ZOVRA_GATEWAY_PATH, "--sim", std::to_string(count), "--cameras-only", tables};
        if (light) args.push_back("--light");
        if (!fleets.back()->Start(args,
                                  (folder / ("fleet-" + std::to_string(first) + ".log")).string())) {
            std::fprintf(stderr, "cannot start a camera process\n");
            return 1;
        }
        // The camera process writes its tables to this file, whose appearance is the sign to go
        // on. The wait is at most 1200 times 100 ms, two minutes.
        for (int i = 0; i < 1200 && !fs::exists(tables); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream tablesFile(tables);
        std::string text((std::istreambuf_iterator<char>(tablesFile)), std::istreambuf_iterator<char>());
        // Each process numbers its cameras from sim-1: the ids are made unique across processes.
        for (size_t at = 0; (at = text.find("id = \"sim-", at)) != std::string::npos; at += 10) {
            // at + 6 is the place right behind the opening quote, so in the second process sim-1
            // becomes p1-sim-1. The search text no longer matches at that place, and stepping on
            // by 10 moves past it.
            text.insert(at + 6, "p" + std::to_string(first / 500) + "-");
        }
        cameraTables += text;
    }
    LatencyCamera latency;
    latency.faces.Attach(latency.sim);
    latency.twinFaces.Attach(latency.twin);
    if (!latency.sim.Start() || !latency.twin.Start()) return 1;
    // The library's own callback on the same frames, in this process.
    ZOVRA_Init();
    // Declared ahead of the push that holds its address. The push is stopped at the end of Scale,
    // while this is still alive.
    CallbackTimes callbacks;
    const int32_t login = ZOVRA_Login(latency.twin.Address().c_str(), latency.twin.InfPort(), "admin", "admin", 0);
    ZOVRA_FaceTempConfig pushConfig{};
    pushConfig.Mode = 2;
    const int32_t push = ZOVRA_StartFaceAndTemperaturePush(login, &pushConfig, OnPush, nullptr, &callbacks);

    std::printf("zovra-gateway: %d simulated cameras (another process) + 1 latency camera, broker on 127.0.0.1:%d\n",
                cameras, broker.Port());
    std::printf("latency: face frame written -> its track message at a subscriber (MQTT), and -> the library's own\n"
                "result callback in this process, for the same frames (one every 50 ms)\n");
    std::printf("journal fdatasync: %s; cameras: %s; load average %.1f\n", journalSync ? "on" : "off",
                light ? "light (small thermal frames, 3/s)" : "full size (256 x 192 thermal frames every 110 ms, one scene per process)",
                tools::LoadAverage());
    std::printf("%-9s %6s %9s %8s %13s %9s %12s %7s %9s %10s %10s %10s %10s\n", "gateways", "snap s", "online s", "CPU %",
                "CPU ms/s/cam", "RSS MiB", "RSS KiB/cam", "fd/cam", "thr/cam", "MQTT p50", "MQTT p99", "cb p50",
                "cb p99");
    for (int gateways : gatewayCounts) {
      for (int snapshot : snapshotIntervals) {
        // Goes into the gateway ids, state folders and log names, so a point starts with an empty
        // journal and its losses are counted from its own logs.
        const std::string run = std::to_string(gateways) + "-s" + std::to_string(snapshot);
        std::vector<std::unique_ptr<zovra::platform::ChildProcess>> procs;
        std::vector<int> metricsPorts;
        for (int k = 1; k <= gateways; ++k) {
            // A metrics port for each gateway; the publish histogram is later read from the first
            // one only.
            metricsPorts.push_back(FreeLoopbackPort());
            const std::string id = "bench-" + run + "-" + std::to_string(k);
            const std::string path = (folder / (id + ".toml")).string();
            std::ofstream conf(path);
            // Each gateway gets the complete camera list, including the latency camera, and the
            // --shard argument k/G tells it which share to serve. The lists must be identical for
            // the shares to add up.
            conf << "[gateway]\nid = \"" << id << "\"\nstate_dir = \"" << (folder / id).string() << "\"\n"
                 << "journal_sync = " << (journalSync ? "true" : "false") << "\n"
                 << "snapshot_interval_s = " << snapshot << "\n"
                 << "metrics = \"127.0.0.1:" << metricsPorts.back() << "\"\n"
                 << "[broker]\nhost = \"127.0.0.1\"\nport = " << broker.Port() << "\n\n"
                 << cameraTables << "[[camera]]\nid = \"latency\"\naddress = \"" << latency.sim.Address()
                 << "\"\nport = " << latency.sim.InfPort()
                 << "\nuser = \"admin\"\npassword_env = \"ZOVRA_SIM_PASSWORD\"\npush = { mode = \"raw\", update_interval_ms = 0 }\n";
            // Closed before the gateway starts; otherwise the end of the configuration could still
            // sit in the stream's buffer when the file is read.
            conf.close();
            procs.push_back(std::make_unique<zovra::platform::ChildProcess>());
            procs.back()->Start({ZOVRA_GATEWAY_PATH, path, "--shard", std::to_string(k) + "/" + std::to_string(gateways)},
                                (folder / (id + ".log")).string());
        }
        const auto launched = Clock::now();
        gateway::MqttMonitor monitor;
        std::mutex updatesLock;
        std::map<uint64_t, int64_t> updateUs;  // frame number -> its track message received
        std::map<uint64_t, int64_t> callbackMs;  // frame number -> the gateway's callback (its "time")
        monitor.Start("127.0.0.1", broker.Port(), "zovra/+/availability");
        std::set<std::string> online;
        // Builds the set anew from the messages so far, one entry per topic, so a repeated
        // "online" is not counted twice. A camera that has been online once stays counted even if
        // it later reports something else.
        monitor.WaitFor([&](const std::vector<gateway::ReceivedMessage>& all) {
            online.clear();
            for (const auto& m : all) {
                if (m.payload == "online") online.insert(m.topic);
            }
            // One more than the fleet, for the latency camera. If the 120 s run out the point is
            // measured anyway, and the row shows how many were online.
            return static_cast<int>(online.size()) >= cameras + 1;
        }, 120000);
        const double onlineSeconds = std::chrono::duration<double>(Clock::now() - launched).count();
        gateway::MqttMonitor tracks;
        // Set before Start, so no track message can arrive without a handler.
        tracks.SetHandler([&](const gateway::ReceivedMessage& m) {
            nlohmann::json p = nlohmann::json::parse(m.payload, nullptr, false);
            // Only the message that starts a track is wanted, because that is the one caused by
            // the frame whose number it carries. Text that is not JSON comes back as discarded
            // instead of throwing.
            if (p.is_discarded() || p.value("type", "") != "new") return;
            std::lock_guard<std::mutex> guard(updatesLock);
            // QoS 1 may deliver a message twice; emplace keeps the first arrival.
            updateUs.emplace(p.value("face_id", uint64_t{0}), m.atUs);
            callbackMs.emplace(p.value("face_id", uint64_t{0}), UnixMsOf(p.value("time", "")));
        });
        if (!tracks.Start("127.0.0.1", broker.Port(), "zovra/latency/track")) {
            std::printf("          the latency subscriber could not subscribe\n");
        }
        // Warm-up, then the measured window with the latency camera writing a frame every 50 ms.
        for (int i = 0; i < 60; ++i) {  // 3 s of warm-up
            // The warm-up's frame numbers are not collected, so their latencies stay out of the
            // percentiles even though their messages are recorded.
            latency.Send();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::vector<double> cpuStart;
        // In the order of procs, so that the index matches when the difference is taken after the
        // window.
        for (auto& p : procs) cpuStart.push_back(CpuSeconds(p->Pid()));
        double fleetCpuStart = 0;
        for (auto& f : fleets) fleetCpuStart += CpuSeconds(f->Pid());
        const std::map<double, double> publishStart = PublishLatencyBuckets(metricsPorts.front());
        const auto windowStart = Clock::now();
        std::vector<uint64_t> measured;
        while (Clock::now() - windowStart < std::chrono::seconds(seconds)) {
            // Sending and then sleeping 50 ms gives at most about 20 frames a second, so 20 s
            // yield up to 400 samples and the p99 rests on the slowest few.
            measured.push_back(latency.Send());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The length really taken, which exceeds the seconds asked for by up to one send and
        // sleep. The CPU figures are divided by this.
        const double window = std::chrono::duration<double>(Clock::now() - windowStart).count();
        double cpu = 0;
        long rss = 0;
        int fds = 0, threads = 0;
        // CPU is the growth over the window, summed over the gateways. Memory, descriptors and
        // threads are single readings at its end, taken while the processes still run.
        for (size_t i = 0; i < procs.size(); ++i) {
            cpu += CpuSeconds(procs[i]->Pid()) - cpuStart[i];
            rss += ResidentKiB(procs[i]->Pid());
            fds += OpenDescriptors(procs[i]->Pid());
            threads += Threads(procs[i]->Pid());
        }
        const std::map<double, double> publishEnd = PublishLatencyBuckets(metricsPorts.front());
        // Starts at minus the first reading, so adding the end readings leaves the CPU time used
        // in between.
        double fleetCpu = -fleetCpuStart;
        for (auto& f : fleets) fleetCpu += CpuSeconds(f->Pid());
        // Lets the messages of the last frames arrive. It comes after the CPU and histogram
        // readings, so the idle half second does not dilute them.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<double> mqtt, library, toCallback, fromCallback;
        {
            // Subscriber and library callback may still be running, so the maps are read under
            // their locks. The handlers take only one of these locks each, so holding the three
            // together cannot deadlock with them.
            std::lock_guard<std::mutex> a(latency.lock);
            std::lock_guard<std::mutex> b(updatesLock);
            std::lock_guard<std::mutex> c(callbacks.lock);
            for (uint64_t frame : measured) {
                const int64_t written = latency.writtenUs[frame];
                // A frame whose message did not arrive has no latency and is left out of the
                // percentiles. The frame count at the end of the row shows how many were matched.
                if (auto it = updateUs.find(frame); it != updateUs.end()) {
                    const double total = static_cast<double>(it->second - written) / 1000.0;
                    mqtt.push_back(total);
                    // Split at the gateway's callback (millisecond time stamps): the camera and the
                    // library's reader before it, the gateway's own work and the broker after it.
                    const int64_t atCallback = callbackMs[frame];
                    // A time that could not be read is -1. Such a frame keeps its total but is
                    // left out of the split.
                    if (atCallback > 0) {
                        // With a stamp of 5000 ms and a frame written at 4998300 us this is 1.7
                        // ms; of a 3.0 ms total the other 1.3 ms goes to fromCallback. The two
                        // parts add up to the total for a frame, but their percentiles need not.
                        const double before = static_cast<double>(atCallback * 1000 - latency.writtenWallUs[frame]) / 1000.0;
                        toCallback.push_back(before);
                        fromCallback.push_back(total - before);
                    }
                }
                if (auto it = callbacks.receivedUs.find(frame); it != callbacks.receivedUs.end()) {
                    // Measured from the twin's own write time, not from the write to the gateway's
                    // camera.
                    library.push_back(static_cast<double>(it->second - latency.twinWrittenUs[frame]) / 1000.0);
                }
            }
        }
        // Milliseconds of CPU per second and camera: 4 CPU seconds in a 20 s window with 200 + 1
        // cameras are about 0.995.
        const double perCam = cpu / window * 1000.0 / (cameras + 1);
        std::printf("%-9d %6d %9.1f %8.1f %13.3f %9.1f %12.0f %7.1f %9.1f %8.2fms %8.2fms %8.2fms %8.2fms  (%zu/%zu frames, "
                    "%zu/%d online)\n",
                    gateways, snapshot, onlineSeconds, cpu / window * 100.0, perCam, static_cast<double>(rss) / 1024.0,
                    static_cast<double>(rss) / (cameras + 1), static_cast<double>(fds) / (cameras + 1),
                    static_cast<double>(threads) / (cameras + 1), Percentile(mqtt, 0.5), Percentile(mqtt, 0.99),
                    Percentile(library, 0.5), Percentile(library, 0.99), mqtt.size(), measured.size(), online.size(),
                    cameras + 1);
        // Cameras the gateways counted as lost during the run (a starved machine shows here first).
        int losses = 0;
        for (int k = 1; k <= gateways; ++k) {
            std::ifstream log(folder / ("bench-" + run + "-" + std::to_string(k) + ".log"));
            // One per log line that reports a camera offline. The logs cover the point from the
            // gateways' launch, so losses while coming online count as well.
            for (std::string line; std::getline(log, line);) losses += line.find(": offline (") != std::string::npos ? 1 : 0;
        }
        std::printf("          cameras lost and retried during the run: %d\n", losses);
        std::printf("          split at the gateway's callback (ms time stamps): frame -> callback p50/p99 "
                    "%.1f/%.1f ms, callback -> subscriber p50/p99 %.1f/%.1f ms\n",
                    Percentile(toCallback, 0.5), Percentile(toCallback, 0.99), Percentile(fromCallback, 0.5),
                    Percentile(fromCallback, 0.99));
        if (!publishEnd.empty()) {
            // The histogram's own total over the window. It covers the cameras of the first
            // gateway only, unlike the table row, which follows the latency camera's frames.
            const double counted = publishEnd.rbegin()->second - (publishStart.empty() ? 0 : publishStart.rbegin()->second);
            std::printf("          the first gateway's QoS 1 messages, creation -> broker acknowledgement (its histogram, "
                        "every camera): %.0f in the window, p50 <= %.4g ms, p99 <= %.4g ms\n",
                        counted, BucketQuantile(publishStart, publishEnd, 0.5) * 1000,
                        BucketQuantile(publishStart, publishEnd, 0.99) * 1000);
        }
        // Divided by cameras without the extra one, because the latency camera and its twin run in
        // this process, not in the fleet's.
        std::printf("          simulated cameras' processes: CPU %.1f %% (%.3f ms/s per camera); load average now %.1f\n",
                    fleetCpu / window * 100.0, fleetCpu / window * 1000.0 / cameras, tools::LoadAverage());
        PrintScaleResults({gateways, cameras, journalSync, onlineSeconds, perCam, static_cast<double>(rss) / (cameras + 1),
                           Percentile(mqtt, 0.99), Percentile(library, 0.99)});
        std::fflush(stdout);
        tracks.Stop();
        monitor.Stop();
        // Ended before the next point starts, because its gateways connect to the same cameras and
        // a camera's stream goes to one client.
        for (auto& p : procs) p->Stop(10000);
      }
    }
    ZOVRA_StopFaceAndTemperaturePush(push);
    ZOVRA_Logout(login);
    ZOVRA_Cleanup();
    // The camera processes go after the last gateway, and the folder only after both, since their
    // logs and state lie in it.
    for (auto& f : fleets) f->Stop(10000);
    latency.sim.Stop();
    latency.twin.Stop();
    fs::remove_all(folder);
    return 0;
}

// Shared by the fever and the alarm subscriber, whose handlers both update it under the one lock.
struct Tally {
    std::mutex lock;
    std::map<std::string, int> seen;  // event id -> times received
    int outOfOrder = 0;
    // Kept per topic because order is only checked within one camera's fevers or one camera's
    // alarms.
    std::map<std::string, uint64_t> lastSeq;  // topic -> last event sequence number
};

// The digits behind the last '-': "outage-sim-3-12" gives 12. stoull throws when no number stands
// there.
uint64_t SequenceOf(const std::string& eventId) { return std::stoull(eventId.substr(eventId.rfind('-') + 1)); }

// Fevers and alarms keep coming while the broker is stopped and started again; afterwards the
// gateway's own counters are compared with the unique event ids received. Returns 0 only when both
// numbers match and nothing came out of order. Duplicates are printed but do not fail the run, as
// QoS 1 permits them.
int Outage(int cameras, int outageSeconds) {
    // Entered before the broker, fleet and gateway start, because a socket belongs to the network
    // namespace it was created in. An empty answer means success; otherwise the run goes on with
    // fevers only.
    const std::string why = testsupport::EnterPrivateNetwork();
    const bool alarms = why.empty();
    if (!alarms) std::printf("alarms left out: %s\n", why.c_str());
    const fs::path folder = fs::temp_directory_path() / ("zovra-bench-outage-" + std::to_string(getpid()));
    fs::create_directories(folder / "broker");
    gateway::BrokerOptions options;
    // Keeps the broker's sessions and queued messages on disk, so they survive the stop in the
    // middle of the run.
    options.persistenceFolder = (folder / "broker").string();
    gateway::BrokerProcess broker;
    std::string error;
    if (!broker.Start(options, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Fixes the port chosen at the first start. The gateway's configuration holds that port, so
    // the restarted broker must come back on it.
    options.port = broker.Port();
    camsim::SceneConfig scene = gateway::SimFleet::DefaultScene();
    scene.people = 1;
    scene.feverPerson = 0;
    scene.walkSeconds = 3.0;
    gateway::SimFleet fleet;
    if (!fleet.Start(cameras, 0, scene)) return 1;

    Tally tally;
    gateway::MqttMonitor subscriber;
    subscriber.SetHandler([&](const gateway::ReceivedMessage& m) {
        nlohmann::json p = nlohmann::json::parse(m.payload, nullptr, false);
        if (p.is_discarded()) return;
        const std::string id = p.value("event_id", "");
        std::lock_guard<std::mutex> guard(tally.lock);
        // A repeat is only counted. It skips the order check, since a redelivered message
        // naturally carries an older number than the last one seen.
        if (tally.seen[id]++ > 0) return;
        const uint64_t seq = SequenceOf(id);
        // Counts steps backwards, not gaps: 4, 5, 7, 6 is one out of order, while 4, 5, 7 is none.
        // Missing events show up in the totals at the end.
        if (seq < tally.lastSeq[m.topic]) ++tally.outOfOrder;
        tally.lastSeq[m.topic] = seq;
    });
    // A persistent session under a fixed client id: the broker keeps messages for it while the
    // subscriber is away, and the same id claims them after the restart.
    subscriber.StartPersistent("127.0.0.1", broker.Port(), "zovra/+/fever", "bench-outage-fever");
    gateway::MqttMonitor alarmSubscriber;
    alarmSubscriber.SetHandler([&](const gateway::ReceivedMessage& m) {
        nlohmann::json p = nlohmann::json::parse(m.payload, nullptr, false);
        if (p.is_discarded()) return;
        const std::string id = p.value("event_id", "");
        std::lock_guard<std::mutex> guard(tally.lock);
        if (tally.seen[id]++ > 0) return;
        const uint64_t seq = SequenceOf(id);
        if (seq < tally.lastSeq[m.topic]) ++tally.outOfOrder;
        tally.lastSeq[m.topic] = seq;
    });
    alarmSubscriber.StartPersistent("127.0.0.1", broker.Port(), "zovra/+/alarm", "bench-outage-alarm");

    gateway::GatewayConfig config;
    config.gatewayId = "outage";
    config.stateDir = (folder / "state").string();
    config.broker.host = "127.0.0.1";
    config.broker.port = broker.Port();
    config.cameras = fleet.Cameras();
    for (auto& c : config.cameras) c.heartbeat = false;
    gateway::Gateway gw(config, gateway::ShardSpec{});
    // Zero point both for the times printed with status lines and for the steps scheduled through
    // at().
    const auto start = Clock::now();
    gw.SetStatusHandler([&](tools::LogLevel, const std::string& line) {
        std::printf("  t=%.1f s  %s\n", std::chrono::duration<double>(Clock::now() - start).count(), line.c_str());
    });
    if (!gw.Start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::atomic<bool> sending{true};
    std::atomic<int> alarmsAcked{0};
    // Sends alarms right through the outage, in rounds over the cameras half a second apart.
    // Without the private network the loop ends at once, and the later join still works.
    std::thread alarmThread([&] {
        uint32_t n = 0;
        while (alarms && sending) {
            for (size_t i = 0; i < fleet.Size() && sending; ++i) {
                // n rises with each alarm sent, so no two carry the same number. Only those for
                // which SendAlarm reports success are counted.
                if (fleet.SendAlarm(i, 1, ++n, 1)) ++alarmsAcked;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    // Sleeps until a time measured from start, so a slow broker stop or start does not push the
    // later steps back.
    auto at = [&](double s) { std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<int>(s * 1000))); };
    at(10);
    broker.Stop();
    std::printf("t=10 s: broker stopped\n");
    at(10 + outageSeconds);
    if (!broker.Start(options, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("t=%d s: broker back on the same port\n", 10 + outageSeconds);
    // The subscribers come back at once with their sessions (what the broker kept is delivered).
    subscriber.Stop();
    alarmSubscriber.Stop();
    subscriber.StartPersistent("127.0.0.1", broker.Port(), "zovra/+/fever", "bench-outage-fever");
    alarmSubscriber.StartPersistent("127.0.0.1", broker.Port(), "zovra/+/alarm", "bench-outage-alarm");
    // Leaves 20 s after the broker's return for the gateway to work off its backlog while new
    // events still come in. With the default outage this ends at 60 s.
    at(30 + outageSeconds);
    sending = false;
    // The thread uses the fleet, so it is joined before the fleet stops.
    alarmThread.join();
    fleet.Stop();  // no more fevers
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto drainStart = Clock::now();
    // Waits for the outbox to empty, at most 60 s. Only then is a difference between published and
    // received a real loss rather than a message still on its way.
    while (gw.GetOutbox().Depth() > 0 && Clock::now() - drainStart < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // An empty outbox concerns the gateway's side only; the broker still has to pass the last
    // messages on to the subscribers.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // What the gateway published, from its own counters.
    const std::string metrics = gw.GetMetrics().Text();
    auto sum = [&](const std::string& family) {
        double total = 0;
        std::istringstream lines(metrics);
        std::string line;
        while (std::getline(lines, line)) {
            // Adds up the family's lines over their labels: 3 for one camera and 5 for another
            // give 8. The "{" keeps out families whose names merely begin the same way.
            if (line.rfind(family + "{", 0) == 0) total += std::stod(line.substr(line.rfind(' ') + 1));
        }
        return static_cast<int>(total);
    };
    const int fevers = sum("zovra_camera_fevers_total"), alarmCount = sum("zovra_camera_alarms_total");
    gw.Stop();
    int feversGot = 0, alarmsGot = 0, duplicates = 0;
    {
        std::lock_guard<std::mutex> guard(tally.lock);
        // An event received three times adds two duplicates.
        for (const auto& [id, times] : tally.seen) duplicates += times - 1;
    }
    // Sets of event ids, so redelivered messages count once in the comparison with the published
    // numbers.
    std::set<std::string> feverIds, alarmIds;
    for (const auto& m : subscriber.Messages()) feverIds.insert(nlohmann::json::parse(m.payload).value("event_id", ""));
    for (const auto& m : alarmSubscriber.Messages()) alarmIds.insert(nlohmann::json::parse(m.payload).value("event_id", ""));
    feversGot = static_cast<int>(feverIds.size());
    alarmsGot = static_cast<int>(alarmIds.size());
    std::printf("broker outage of %d s (t=10..%d s) in a %d s run, %d cameras:\n", outageSeconds, 10 + outageSeconds,
                30 + outageSeconds, cameras);
    std::printf("  fevers: published %d, received %d (unique)\n", fevers, feversGot);
    // The acknowledged count is printed for comparison only; the verdict below uses the gateway's
    // own alarm counter.
    std::printf("  alarms: acknowledged by the listener %d, published %d, received %d (unique)\n", alarmsAcked.load(),
                alarmCount, alarmsGot);
    std::printf("  duplicates %d, out of order %d, lost %d\n", duplicates, tally.outOfOrder,
                (fevers - feversGot) + (alarmCount - alarmsGot));
    subscriber.Stop();
    alarmSubscriber.Stop();
    broker.Stop();
    fs::remove_all(folder);
    return (fevers == feversGot && alarmCount == alarmsGot && tally.outOfOrder == 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Without arguments the scale run is taken, with the defaults below.
    const std::string mode = argc > 1 ? argv[1] : "scale";
    if (mode == "scale") {
        return Scale(Arg(argc, argv, "--cameras", 200), Arg(argc, argv, "--seconds", 20),
                     List(argc, argv, "--gateways", {1, 4}), Arg(argc, argv, "--journal-sync", 1) != 0,
                     Arg(argc, argv, "--light", 0) != 0, List(argc, argv, "--snapshot-intervals", {2}));
    }
    // At least 1, because Pictures divides by the number of fevers.
    if (mode == "pictures") return Pictures(std::max(1, Arg(argc, argv, "--fevers", 200)));
    if (mode == "journal") return Journal(Arg(argc, argv, "--messages", 20000));
    if (mode == "outage") return Outage(Arg(argc, argv, "--cameras", 10), Arg(argc, argv, "--outage", 30));
    std::fprintf(stderr,
                 "usage: bench_gateway scale [--cameras N] [--seconds S] [--gateways G,...] [--journal-sync 0|1] [--light 1]\n"
                 "                           [--snapshot-intervals S,...]\n"
                 "       bench_gateway pictures [--fevers N]\n"
                 "       bench_gateway outage [--cameras N] [--outage S]\n"
                 "       bench_gateway journal [--messages M]\n");
    // 2 marks an unknown mode, apart from the 1 that the modes return when they fail.
    return 2;
}
