// zovra-soak: the library against several simulated cameras behind a hostile network for N
// minutes. The cameras and their proxies run in a child process (this program again, with
// --serve-cameras), so the descriptors, threads and memory measured here are the library's.
// Every channel of the table in SoakChannels.cpp runs on threads of its own, opened, used and
// closed at random on sessions that log in and out; now and then every thread parks (half the
// time with its channel still open) and the library is cleaned up and initialised again.
// Reports resident memory, descriptors and threads over time, callbacks delivered, and the
// longest Stop, Logout and Cleanup; exits non-zero when a limit is broken.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/CgiService.h"
#include "camsim/FaceDbService.h"
#include "camsim/FaceStreamService.h"
#include "camsim/LiveStreamService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/PtzCapture.h"
#include "camsim/SceneGenerator.h"
#include "camsim/SerialPortService.h"
#include "camsim/ThermalStreamService.h"
#include "common/ProcessTools.h"
#include "core/InfPacket.h"
#include "soak/HostileProxy.h"
#include "soak/SoakChannel.h"
#include "zovra.h"

namespace {

using Clock = std::chrono::steady_clock;
// Runs as one of two processes, chosen in main. The child builds cameras behind proxies, prints
// their addresses and "ready", then keeps changing how they answer logins until its standard input
// ends. The parent starts the child and gives a Worker to each channel thread; these loop through
// login, open, exercise, close and logout while the driver samples memory and runs clean-ups. They
// meet in Shared: the driver sets pause, waits until parked equals the number of workers and
// cleans up, and in mid-run it then advances epoch so that workers drop their old handles.
constexpr int64_t kLimitUs = 3'000'000;  // Stop, Logout and Cleanup must each end within 3 s

int64_t Us(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// Raises the slot without a lock. When another thread gets in first, the failed exchange reloads
// seen and the test runs again: with 400 stored and 700 and 900 arriving together, 900 stays
// whichever lands first.
void NoteMax(std::atomic<int64_t>& slot, int64_t us) {
    int64_t seen = slot.load();
    while (us > seen && !slot.compare_exchange_weak(seen, us)) {
    }
}

// ---- the camera process

struct Camera {
    // Declared first and so destroyed last, after the services and the proxy that are built on it.
    camsim::CameraSim sim;
    std::unique_ptr<camsim::FaceDbService> faceDb;
    std::unique_ptr<camsim::LiveStreamService> live;
    std::unique_ptr<camsim::PtzCapture> ptz;
    std::unique_ptr<camsim::SerialPortService> serial;
    camsim::FaceStreamService faces;
    camsim::ThermalStreamService thermal;
    camsim::MaskStreamService mask;
    camsim::CgiService cgi;
    std::shared_ptr<camsim::SceneGenerator> scene;
    std::unique_ptr<soak::HostileProxy> proxy;
    ~Camera() {
        // The proxy goes first, so it is no longer forwarding when the camera behind it stops. It
        // is still null when the camera failed to start.
        if (proxy) proxy->Stop();
        sim.Stop();
    }
};

// Builds the cameras, reports them on standard output, then varies their login behaviour until
// told to end. Returns 1 as soon as a camera or a proxy finds no address, in which case "ready" is
// never printed and the parent gives up too.
int ServeCameras(int count, uint32_t seed) {
    // Held by pointer because the services are given a reference to the camera's sim, which must
    // not move when the vector grows.
    std::vector<std::unique_ptr<Camera>> cameras;
    for (int i = 0; i < count; ++i) {
        auto c = std::make_unique<Camera>();
        c->faceDb = std::make_unique<camsim::FaceDbService>(c->sim);
        c->faceDb->Seed(20);
        c->faceDb->SeedLogs(20);
        c->faceDb->SetCurrent({}, camsim::FaceDbService::MakeJpeg(6000, 42));
        c->live = std::make_unique<camsim::LiveStreamService>(c->sim);
        c->ptz = std::make_unique<camsim::PtzCapture>(c->sim);
        c->serial = std::make_unique<camsim::SerialPortService>(c->sim);
        c->serial->SetEcho(true);
        c->faces.Attach(c->sim);
        c->thermal.Attach(c->sim);
        c->mask.Attach(c->sim);
        c->cgi.Attach(c->sim);
        c->scene = std::make_shared<camsim::SceneGenerator>(camsim::SceneConfig{});
        camsim::SceneGenerator::Drive(c->scene, c->faces, c->thermal);
        // The 6 is the length of the text "mask:1" without its terminator; change both together.
        c->mask.SetGenerator([] { return zovra::BuildInfPacket(zovra::kInfMaskPacket, "mask:1", 6); }, 1000);
        // The services are attached before the camera starts, so the first connection already
        // finds them in place.
        if (!c->sim.Start()) {
            std::fprintf(stderr, "zovra-soak: no loopback address for a camera\n");
            return 1;
        }
        c->faceDb->StartEventGenerator(700);
        // Created after the camera has started because it needs the camera's address and port.
        // Adding the index to the seed gives each proxy its own sequence of faults, repeatable
        // from the same seed.
        c->proxy = std::make_unique<soak::HostileProxy>(
            c->sim.AddressValue(), std::vector<uint16_t>{c->sim.InfPort(), camsim::SerialPortService::kDefaultPort, c->cgi.Port()},
            seed + static_cast<uint32_t>(i));
        if (!c->proxy->Start()) {
            std::fprintf(stderr, "zovra-soak: no loopback address for a proxy\n");
            return 1;
        }
        // Prints the proxy's address and not the camera's, so the library can only reach the
        // camera through the faults. The parent parses this exact format.
        std::printf("camera %s %u\n", c->proxy->Address().c_str(), c->sim.InfPort());
        cameras.push_back(std::move(c));
    }
    std::printf("ready\n");
    // Output to a pipe is buffered in full, so without the flush the camera lines and "ready"
    // could stay here while the parent waits for them.
    std::fflush(stdout);
    std::atomic<bool> done{false};
    // End of standard input is the signal to stop; lines that arrive before it are discarded. A
    // thread does the reading because getline blocks, while the loop below must keep running.
    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        done = true;
    });
    // Refused logins come and go: now and then a camera answers logins wrongly for a few seconds.
    std::mt19937 rng(seed);
    // Starting at the present time makes every camera due on the first pass of the loop.
    std::vector<Clock::time_point> until(cameras.size(), Clock::now());
    while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (size_t i = 0; i < cameras.size(); ++i) {
            Camera& c = *cameras[i];
            if (Clock::now() < until[i]) continue;
            using L = camsim::LoginMode;
            const uint32_t r = rng() % 100;
            // Out of 100 draws, 75 accept, 8 answer Result1, 7 do not reply, 5 close at once and 5
            // reply short. A draw of 85, for instance, is past 83 but under 90 and selects
            // NoReply.
            const L mode = r < 75 ? L::Accept : r < 83 ? L::Result1 : r < 90 ? L::NoReply : r < 95 ? L::CloseAtOnce : L::ShortReply;
            c.sim.SetLoginMode(mode);
            // Accepting lasts 3 to 9 s and a refusal 1 to 5 s, so cameras are usable for most of
            // the run. The loop looks twice a second, so a mode can last up to about half a second
            // longer than drawn.
            until[i] = Clock::now() + std::chrono::milliseconds(mode == L::Accept ? 3000 + rng() % 6000 : 1000 + rng() % 4000);
            c.sim.ClearReceived();  // the camera records every packet; keep its memory flat
        }
    }
    // The counts live in the proxies, so they are printed before the cameras are cleared.
    for (auto& c : cameras) {
        std::printf("faults %s:", c->proxy->Address().c_str());
        for (int f = 0; f < static_cast<int>(soak::Fault::kCount); ++f) {
            std::printf(" %s %llu,", soak::FaultName(static_cast<soak::Fault>(f)),
                        static_cast<unsigned long long>(c->proxy->Count(static_cast<soak::Fault>(f))));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    cameras.clear();
    input.join();
    return 0;
}

// ---- the driver

struct Target {
    std::string address;
    uint16_t port = 0;
};

// State common to the driver and the workers. The fields from pause to epoch are read and written
// under lock, and changed is notified when one of them may let a waiter go on; the atomics need no
// lock.
struct Shared {
    std::vector<Target> cameras;
    std::atomic<bool> done{false};
    // Parking for a clean-up: workers stop at their next step, with their channel open or not.
    std::mutex lock;
    std::condition_variable changed;
    bool pause = false;
    bool closeBeforeParking = false;
    // Workers now waiting in ParkIfAsked. The driver may clean up only when this equals the number
    // of workers, since none of them is then inside a library call.
    int parked = 0;
    uint64_t epoch = 0;  // advanced by each clean-up; a worker's handles of an older epoch are gone

    std::atomic<int64_t> longestLogoutUs{0};
    std::atomic<int64_t> longestLoginUs{0};
    std::atomic<uint64_t> logins{0};
    std::atomic<uint64_t> loginsFailed{0};
    std::atomic<uint64_t> exceptions{0};
};

// Lets OnException reach the counters, as it is registered with a null user pointer. Set before
// ZOVRA_Init, so it is valid before the first callback can arrive.
Shared* g_shared = nullptr;

void OnException(int32_t, int32_t, int32_t, void*) { g_shared->exceptions.fetch_add(1, std::memory_order_relaxed); }

// One thread's endless user of one channel kind. It has its own random generator, so its choices
// need no lock and do not depend on the other threads' draws.
class Worker {
public:
    Worker(Shared& shared, const soak::ChannelKind& kind, soak::ChannelStats& stats, uint32_t seed)
        : shared_(shared), kind_(kind), stats_(stats), rng_(seed) {}
    const std::string& Name() const { return kind_.name; }
    // What the worker is doing, for the report of a clean-up that waits for it.
    const char* Doing() const { return doing_.load(); }

    void Run() {
        while (!shared_.done.load()) {
            // With no session held, this is where a worker parks after logging out. Going back to
            // the loop test matters: done may have been set while it was parked, and it must not
            // log in again then.
            if (ParkIfAsked(false)) continue;
            const Target& target = shared_.cameras[rng_() % shared_.cameras.size()];
            doing_ = "login";
            const auto loginStart = Clock::now();
            const int32_t login = ZOVRA_Login(target.address.c_str(), target.port, "admin", "admin", 0);
            NoteMax(shared_.longestLoginUs, Us(loginStart));
            if (login < 0) {
                shared_.loginsFailed.fetch_add(1);
                // Waits 100 to 499 ms so that a camera which refuses logins is not hit in a tight
                // loop.
                Sleep(100 + static_cast<int>(rng_() % 400));
                continue;
            }
            shared_.logins.fetch_add(1);
            // A clean-up needs this worker parked, and it cannot park between the login and this
            // line, so the value belongs to the session just opened.
            const uint64_t epoch = Epoch();
            bool abandoned = false;
            const int rounds = 1 + static_cast<int>(rng_() % 3);
            for (int round = 0; round < rounds && !abandoned && !shared_.done.load(); ++round) {
                std::unique_ptr<soak::SoakChannel> channel = kind_.make(stats_);
                doing_ = "open";
                // A refusal is only counted. The hold below runs anyway, so Exercise and Close are
                // also tried on a channel that did not open.
                if (channel->Open(login)) {
                    stats_.opened.fetch_add(1);
                } else {
                    stats_.openFailed.fetch_add(1);
                }
                // Hold it for 0.2 to 4 s, using it every 100 ms or so.
                const auto holdUntil = Clock::now() + std::chrono::milliseconds(200 + rng_() % 3800);
                while (Clock::now() < holdUntil && !shared_.done.load()) {
                    // Leaves the hold in two cases: the worker parked and has been released, or it
                    // was asked to close first. The epoch test after the loop tells them apart.
                    if (ParkIfAsked(true)) break;
                    doing_ = "exercise";
                    channel->Exercise(rng_);
                    doing_ = "hold";
                    Sleep(50 + static_cast<int>(rng_() % 100));
                }
                if (Epoch() != epoch) {
                    abandoned = true;  // cleaned up with the channel open: its handles are gone
                    break;
                }
                doing_ = "close";
                const auto closeStart = Clock::now();
                // Runs in the worker's own thread, so the time noted is what a caller of the
                // library would wait. It goes to the figure that the summary shows as the longest
                // stop.
                channel->Close();
                NoteMax(stats_.longestCloseUs, Us(closeStart));
            }
            // A session from before a clean-up is dropped without a logout, because its login no
            // longer belongs to the library as initialised now.
            if (abandoned || Epoch() != epoch) continue;
            doing_ = "logout";
            const auto logoutStart = Clock::now();
            ZOVRA_Logout(login);
            NoteMax(shared_.longestLogoutUs, Us(logoutStart));
        }
    }

private:
    uint64_t Epoch() {
        std::lock_guard<std::mutex> guard(shared_.lock);
        return shared_.epoch;
    }
    void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // true when the worker parked (and the library was cleaned up meanwhile). holding: a channel
    // is open; it parks with it open unless the driver asked to close first.
    bool ParkIfAsked(bool holding) {
        std::unique_lock<std::mutex> guard(shared_.lock);
        if (!shared_.pause) return false;
        // Returns without parking and with the epoch unchanged, so the caller closes its channel
        // as usual. Any rounds left open and close at once for the same reason; the worker then
        // logs out and parks at the top of Run.
        if (holding && shared_.closeBeforeParking) return true;  // leave the hold; Close runs first
        const uint64_t epoch = shared_.epoch;
        doing_ = "parked";
        ++shared_.parked;
        // The driver waits on the same condition variable for the count to reach its total, so it
        // must be woken after each increment.
        shared_.changed.notify_all();
        shared_.changed.wait(guard, [&] { return !shared_.pause || shared_.epoch != epoch; });
        // pause and epoch change together under the lock, so a released worker normally passes
        // both waits at once. If a new pause begins before it wakes, it stays here, still counted
        // as parked.
        shared_.changed.wait(guard, [&] { return !shared_.pause; });
        --shared_.parked;
        return true;
    }

    Shared& shared_;
    const soak::ChannelKind& kind_;
    soak::ChannelStats& stats_;
    std::mt19937 rng_;
    // Points at string literals, which live as long as the program, so the driver can read it
    // without a lock while the worker is stuck in a call.
    std::atomic<const char*> doing_{"start"};
};

struct Options {
    double minutes = 1;
    int cameras = 4;
    int threadsPerChannel = 2;
    uint32_t seed = 1;
    int reportSeconds = 10;
    int cleanupSeconds = 90;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: zovra-soak [--minutes N] [--cameras N] [--threads-per-channel N] [--seed N]\n"
                 "                  [--report-seconds N] [--cleanup-seconds N]\n");
    return 2;
}

// One report line's figures, kept so that memory can be judged over the whole run at the end.
struct Sample {
    double minute;
    long rssKiB;
    int fds;
    int threads;
};

// Starts the child and the workers, runs the timed loop with its reports and clean-ups, shuts down
// and prints the verdict. Returns 0 only when the limits held.
int Drive(const Options& o) {
    tools::ChildProcess cameras;
    if (!cameras.Start({tools::SelfExe(), "--serve-cameras", std::to_string(o.cameras), std::to_string(o.seed)})) {
        std::fprintf(stderr, "zovra-soak: cannot start the camera process\n");
        return 1;
    }
    Shared shared;
    g_shared = &shared;
    for (;;) {
        const std::string line = cameras.ReadLine(20000);
        if (line == "ready") break;
        // Room for the 31 characters that the scan below allows plus the terminator. A line that
        // is neither a camera nor "ready" ends the run.
        char address[32] = {};
        unsigned port = 0;
        if (std::sscanf(line.c_str(), "camera %31s %u", address, &port) == 2) {
            shared.cameras.push_back({address, static_cast<uint16_t>(port)});
            continue;
        }
        std::fprintf(stderr, "zovra-soak: the camera process did not start (%s)\n", line.c_str());
        return 1;
    }
    const auto& kinds = soak::ChannelKinds();
    // Sized once and never resized: the atomics inside cannot be moved, and workers hold
    // references to the elements. Index k matches kinds[k] throughout.
    std::vector<soak::ChannelStats> stats(kinds.size());
    std::vector<std::unique_ptr<Worker>> workers;
    for (size_t k = 0; k < kinds.size(); ++k) {
        for (int t = 0; t < o.threadsPerChannel; ++t) {
            // Gives each worker a different seed. With seed 1 and two threads for each of the
            // seven kinds, the seeds run from 7919 to 7932; the unsigned product may wrap, which
            // is harmless here.
            workers.push_back(std::make_unique<Worker>(shared, kinds[k], stats[k], o.seed * 7919u + static_cast<uint32_t>(workers.size())));
        }
    }
    // The starting point: this process with its worker threads waiting, before ZOVRA_Init.
    std::vector<std::thread> threads;
    std::mutex startLock;
    std::condition_variable startSignal;
    bool go = false;
    for (auto& w : workers) {
        // The worker pointer is captured by value because the loop variable w refers to another
        // element on the next pass. The thread then waits, so that it exists in the baseline but
        // makes no library call before ZOVRA_Init.
        threads.emplace_back([&, worker = w.get()] {
            {
                std::unique_lock<std::mutex> guard(startLock);
                startSignal.wait(guard, [&] { return go; });
            }
            worker->Run();
        });
    }
    // Gives the new threads time to reach their wait, so that the figures below describe a settled
    // process.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int baseFds = tools::CountEntries("/proc/self/fd");
    // Includes the worker threads. They still exist, parked, when a clean-up is checked, so the
    // count after Cleanup should equal this one exactly.
    const int baseThreads = tools::CountEntries("/proc/self/task");
    const long baseRss = tools::StatusKiB("VmRSS");
    std::printf("soak: %zu cameras, %zu channel kinds x %d threads, %.1f min; before Init: %d descriptors, %d threads, %ld KiB\n",
                shared.cameras.size(), kinds.size(), o.threadsPerChannel, o.minutes, baseFds, baseThreads, baseRss);
    if (!ZOVRA_Init()) return 1;
    ZOVRA_SetNetExceptionCallBack(&OnException, nullptr);
    {
        std::lock_guard<std::mutex> guard(startLock);
        go = true;
    }
    startSignal.notify_all();

    std::vector<Sample> samples;
    int64_t longestCleanupUs = 0;
    int cleanups = 0;
    int leaks = 0;
    int stuck = 0;  // 20-second periods a clean-up waited for a worker stuck in a call
    std::mt19937 rng(o.seed);
    // Parks every worker, cleans up, checks that descriptors and threads are back, initialises.
    auto cleanupCycle = [&](bool final) {
        {
            std::unique_lock<std::mutex> guard(shared.lock);
            shared.pause = true;
            // Half of the mid-run clean-ups find channels closed and sessions logged out; the
            // other half, and the last one, may find them open.
            shared.closeBeforeParking = !final && rng() % 2 == 0;
            // A worker that does not park within 20 s is stuck in a call: say where, keep waiting.
            const auto allParked = [&] { return shared.parked == static_cast<int>(workers.size()); };
            // The timeout only reports and counts; the loop does not go on until the workers have
            // parked, since cleaning up under a running call would test something else. One worker
            // stuck for 65 s adds 3 to stuck.
            while (!shared.changed.wait_for(guard, std::chrono::seconds(20), allParked)) {
                ++stuck;
                std::printf("soak: waiting for workers to park:");
                for (const auto& w : workers) {
                    if (std::strcmp(w->Doing(), "parked") != 0) std::printf(" %s (%s)", w->Name().c_str(), w->Doing());
                }
                std::printf("\n");
                std::fflush(stdout);
            }
        }
        // Started after the workers have parked, so the time spent waiting for them is not charged
        // to Cleanup.
        const auto start = Clock::now();
        ZOVRA_Cleanup();
        const int64_t us = Us(start);
        longestCleanupUs = std::max(longestCleanupUs, us);
        ++cleanups;
        const int fds = tools::CountEntries("/proc/self/fd");
        const int tasks = tools::CountEntries("/proc/self/task");
        // Compared for inequality in both directions: fewer descriptors or threads than at the
        // start is reported as well as more.
        if (fds != baseFds || tasks != baseThreads) {
            ++leaks;
            std::printf("soak: after Cleanup %d: %d descriptors (start %d), %d threads (start %d)\n", cleanups, fds,
                        baseFds, tasks, baseThreads);
        }
        // The last cycle leaves pause set, so the workers stay parked until the code after the
        // main loop has set done.
        if (final) return;
        ZOVRA_Init();
        ZOVRA_SetNetExceptionCallBack(&OnException, nullptr);
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            // Changed under the same lock as pause, and after the library is initialised again, so
            // a released worker sees the new epoch and can log in straight away.
            ++shared.epoch;
            shared.pause = false;
        }
        shared.changed.notify_all();
    };

    const auto start = Clock::now();
    const auto end = start + std::chrono::milliseconds(static_cast<int64_t>(o.minutes * 60000));
    auto nextReport = start + std::chrono::seconds(o.reportSeconds);
    // With the default of 90 this gives 45 to 134 s, so clean-ups do not fall into step with the
    // reports. The max keeps the divisor from being zero.
    auto nextCleanup = start + std::chrono::seconds(o.cleanupSeconds / 2 + rng() % std::max(1, o.cleanupSeconds));
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (Clock::now() >= nextCleanup) {
            cleanupCycle(false);
            nextCleanup = Clock::now() + std::chrono::seconds(o.cleanupSeconds / 2 + rng() % std::max(1, o.cleanupSeconds));
        }
        if (Clock::now() >= nextReport) {
            // Advances from the planned time and not from now, so reports delayed by a long
            // clean-up are made up on the next passes, about 100 ms apart. The next clean-up, in
            // contrast, is counted from the end of the last one.
            nextReport += std::chrono::seconds(o.reportSeconds);
            const double minute = std::chrono::duration<double>(Clock::now() - start).count() / 60;
            Sample s{minute, tools::StatusKiB("VmRSS"), tools::CountEntries("/proc/self/fd"),
                     tools::CountEntries("/proc/self/task")};
            samples.push_back(s);
            std::printf("t %6.2f min  rss %7ld KiB  fds %4d  threads %4d  callbacks", s.minute, s.rssKiB, s.fds, s.threads);
            for (size_t k = 0; k < kinds.size(); ++k) {
                std::printf(" %s %llu", kinds[k].name.c_str(), static_cast<unsigned long long>(stats[k].callbacks.load()));
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    cleanupCycle(true);
    // Set before the workers are released: one that parked between sessions would otherwise log in
    // again on a library that has been cleaned up.
    shared.done = true;
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.pause = false;
    }
    shared.changed.notify_all();
    // The workers refer to shared and stats on this stack frame, so they must end before it does.
    // Joining also makes the figures below final.
    for (std::thread& t : threads) t.join();
    cameras.Stop();  // prints the fault counts to its output, which nobody reads any more

    // Memory is flat when the last quarter's median is within 10 % (and 4 MiB) of the second
    // quarter's: the first quarter is warm-up (allocator arenas, thread stacks being cached).
    bool memoryFlat = true;
    long early = 0, late = 0;
    // Eight samples give quarters of at least two. A default run of one minute with a report every
    // 10 s yields fewer, so its memory is not judged and cannot fail the run.
    if (samples.size() >= 8) {
        auto median = [&](size_t from, size_t to) {
            std::vector<long> v;
            for (size_t i = from; i < to; ++i) v.push_back(samples[i].rssKiB);
            std::sort(v.begin(), v.end());
            // Takes the upper of the two middle values when the count is even: of two samples, the
            // larger. A single spike in a longer quarter does not move it much.
            return v[v.size() / 2];
        };
        const size_t q = samples.size() / 4;
        early = median(q, 2 * q);
        late = median(samples.size() - q, samples.size());
        // The allowance is the larger of 4096 KiB and a tenth of the early median. From 20000 KiB
        // memory may reach 24096, since a tenth would be only 2000; from 80000 KiB it may reach
        // 88000.
        memoryFlat = late <= early + std::max<long>(4096, early / 10);
    }
    std::printf("\nsoak summary after %.1f min, %d clean-ups\n", o.minutes, cleanups);
    std::printf("%-12s %10s %10s %12s %10s %14s %14s\n", "channel", "opened", "refused", "callbacks", "calls",
                "longest stop", "longest call");
    int64_t longestStopUs = 0;
    for (size_t k = 0; k < kinds.size(); ++k) {
        const soak::ChannelStats& s = stats[k];
        longestStopUs = std::max(longestStopUs, s.longestCloseUs.load());
        std::printf("%-12s %10llu %10llu %12llu %10llu %11.0f ms %11.0f ms\n", kinds[k].name.c_str(),
                    static_cast<unsigned long long>(s.opened.load()), static_cast<unsigned long long>(s.openFailed.load()),
                    static_cast<unsigned long long>(s.callbacks.load()), static_cast<unsigned long long>(s.calls.load()),
                    s.longestCloseUs.load() / 1000.0, s.longestCallUs.load() / 1000.0);
    }
    std::printf("logins %llu (failed %llu), longest login %.0f ms, longest logout %.0f ms, longest cleanup %.0f ms, "
                "exception callbacks %llu\n",
                static_cast<unsigned long long>(shared.logins.load()), static_cast<unsigned long long>(shared.loginsFailed.load()),
                shared.longestLoginUs.load() / 1000.0, shared.longestLogoutUs.load() / 1000.0, longestCleanupUs / 1000.0,
                static_cast<unsigned long long>(shared.exceptions.load()));
    // With no samples there is no first element to start the range from, so the line is left out.
    if (!samples.empty()) {
        long lo = samples[0].rssKiB, hi = samples[0].rssKiB;
        int maxFds = 0, maxThreads = 0;
        for (const Sample& s : samples) {
            lo = std::min(lo, s.rssKiB);
            hi = std::max(hi, s.rssKiB);
            maxFds = std::max(maxFds, s.fds);
            maxThreads = std::max(maxThreads, s.threads);
        }
        std::printf("resident memory %ld..%ld KiB (second-quarter median %ld, last-quarter median %ld: %s); "
                    "at most %d descriptors, %d threads\n",
                    lo, hi, early, late, samples.size() >= 8 ? (memoryFlat ? "flat" : "GROWING") : "too short to judge",
                    maxFds, maxThreads);
    }
    std::printf("clean-ups that left descriptors or threads behind: %d of %d\n", leaks, cleanups);
    if (stuck > 0) std::printf("workers stuck in a call for 20 s or more: %d times\n", stuck);
    // A worker that was stuck fails the run even if it parked in the end, because a call took far
    // longer than the limits allow.
    bool ok = memoryFlat && leaks == 0 && stuck == 0;
    // The limit itself already fails: exactly 3000 ms is too long. Login and exercise times are
    // printed but not judged.
    for (int64_t us : {longestStopUs, shared.longestLogoutUs.load(), longestCleanupUs}) ok = ok && us < kLimitUs;
    std::printf("soak %s (limits: Stop, Logout and Cleanup under %lld ms, no descriptor or thread left after Cleanup, "
                "memory flat)\n",
                ok ? "passed" : "FAILED", static_cast<long long>(kLimitUs / 1000));
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The form that Drive uses to start this program again: the flag, the number of cameras and
    // the seed. With any other number of arguments the flag falls through to the option loop and
    // is rejected as unknown.
    if (argc == 4 && std::strcmp(argv[1], "--serve-cameras") == 0) {
        return ServeCameras(std::atoi(argv[2]), static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    }
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options come in pairs, so a name without a value, such as a lone --help, prints the
        // usage and returns 2.
        if (i + 1 >= argc) return Usage();
        const char* v = argv[++i];
        if (arg == "--minutes") o.minutes = std::atof(v);
        else if (arg == "--cameras") o.cameras = std::atoi(v);
        else if (arg == "--threads-per-channel") o.threadsPerChannel = std::atoi(v);
        else if (arg == "--seed") o.seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        else if (arg == "--report-seconds") o.reportSeconds = std::atoi(v);
        else if (arg == "--cleanup-seconds") o.cleanupSeconds = std::atoi(v);
        else return Usage();
    }
    // Also catches text that is not a number, which atoi and atof turn into 0. Clean-ups need at
    // least 2 s so that half the period is not zero.
    if (o.minutes <= 0 || o.cameras < 1 || o.threadsPerChannel < 1 || o.reportSeconds < 1 || o.cleanupSeconds < 2) {
        return Usage();
    }
    return Drive(o);
}
