// zovra-cli live: the raw video frames of a live stream written to a .264 file or standard
// output, with frame and bit rates and exception events on standard error.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "camsim/CameraSim.h"
#include "camsim/LiveStreamService.h"
#include "cli/Cli.h"
#include "zovra.h"

namespace {

// Set by the signal handler and polled by RunLive's loop, which sleeps 50 ms at a time and so
// notices it soon after.
std::atomic<bool> g_interrupted{false};

// Only sets the flag, since very little is allowed inside a signal handler. Stopping the stream,
// logging out and closing the file are left to RunLive.
void OnInterrupt(int) { g_interrupted = true; }

// Passed to OnFrame as the user pointer and read by RunLive while frames arrive, hence the atomic
// counters. RunLive opens and closes the file; OnFrame only writes to it.
struct Output {
    FILE* file = nullptr;
    std::atomic<uint64_t> videoFrames{0};
    std::atomic<uint64_t> videoBytes{0};
    std::atomic<uint64_t> audioFrames{0};
    std::atomic<bool> writeFailed{false};
};

void OnFrame(int32_t, const ZOVRA_FrameInfo* info, const uint8_t* data, int32_t length, void* user) {
    auto* out = static_cast<Output*>(user);
    // Media types other than 1 are counted as audio and not written, so the output holds nothing
    // but video data.
    if (info->mediaType != 1) {
        ++out->audioFrames;
        return;
    }
    // A short write, for example on a full disk, only raises the flag; RunLive's loop sees it and
    // ends the stream. An empty frame skips the write but still counts as a video frame.
    if (length > 0 && std::fwrite(data, 1, static_cast<size_t>(length), out->file) != static_cast<size_t>(length)) {
        out->writeFailed = true;
    }
    ++out->videoFrames;
    out->videoBytes += static_cast<uint64_t>(length);
}

// Prints to standard error because standard output may be carrying the video itself. The event is
// only reported and does not end the stream.
void OnException(int32_t, int32_t, int32_t event, void*) {
    std::fprintf(stderr, "zovra-cli live: %s (%d)\n", cli::ExceptionName(event), event);
}

const char* kUsage =
    "(--camera ADDR [--port N] --user U --password P | --sim [--h264 FILE]) --output FILE.264|- "
    "[--seconds N] [--stream-type 1-5] [--variant N] [--request-word N]";

// Returns 2 for wrong arguments, so RunLive can return the call directly; its later failures give
// 1.
int Usage(const std::string& error) {
    std::fprintf(stderr, "zovra-cli live: %s\nusage: zovra-cli live %s\n", error.c_str(), kUsage);
    return 2;
}

int RunLive(const cli::Args& args) {
    cli::CameraOptions camera;
    std::string error;
    const bool simulated = args.Has("sim");
    // ParseCamera is skipped with --sim, where StartSimulatedCamera fills in camera instead.
    if (!simulated && !cli::ParseCamera(args, &camera, &error)) return Usage(error);
    if (!args.Has("output")) return Usage("--output FILE.264 (or - for standard output) is required");
    const long long seconds = args.GetInt("seconds", 0);
    // Zero switches the time limit off, and the stream then runs until a signal or a failed write.
    if (seconds < 0) return Usage("--seconds must be 0 (until Ctrl-C) or more");
    ZOVRA_ClientInfo info{};
    info.streamType = static_cast<uint32_t>(args.GetInt("stream-type", 1));
    info.variant = static_cast<uint32_t>(args.GetInt("variant", 0));
    info.requestWord = static_cast<uint32_t>(args.GetInt("request-word", 0));

    // The built-in camera streams paced video (a file's or synthetic) and audio.
    camsim::CameraSim sim;
    // Declared after sim and built on it, so it is destroyed first. It is also created, and its
    // file loaded, before the simulated camera starts and can be asked for a stream.
    std::unique_ptr<camsim::LiveStreamService> live;
    if (simulated) {
        live = std::make_unique<camsim::LiveStreamService>(sim);
        if (args.Has("h264") && !live->LoadH264File(args.Get("h264"))) {
            std::fprintf(stderr, "zovra-cli live: cannot read H.264 frames from %s\n", args.Get("h264").c_str());
            return 1;
        }
        if (!cli::StartSimulatedCamera(sim, &camera)) {
            std::fprintf(stderr, "zovra-cli live: cannot start the simulated camera on loopback\n");
            return 1;
        }
        std::fprintf(stderr, "zovra-cli live: simulated camera on %s:%u\n", camera.address.c_str(), camera.port);
    }

    Output out;
    const std::string path = args.Get("output");
    // The "b" keeps the bytes as they are on platforms that translate line ends, and the "w"
    // empties an existing file. The arguments are checked before this point, so a wrong call
    // leaves an old recording untouched.
    out.file = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (out.file == nullptr) {
        std::fprintf(stderr, "zovra-cli live: cannot open %s for writing\n", path.c_str());
        return 1;
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    // Set before the login so that events are reported from then on, and taken away again only
    // after ZOVRA_Cleanup.
    ZOVRA_SetNetExceptionCallBack(&OnException, nullptr);
    int rc = 1;
    const int32_t login = cli::LoginOrReport(camera);
    if (login >= 0) {
        const int32_t stream = ZOVRA_StartRawData(login, &info, &OnFrame, &out);
        if (stream < 0) {
            cli::PrintFailure("starting the stream");
        } else {
            // The handlers are installed only once there is a stream to end in order. Until then
            // Ctrl-C keeps its default effect and ends the process at once.
            std::signal(SIGINT, OnInterrupt);
            std::signal(SIGTERM, OnInterrupt);
            using Clock = std::chrono::steady_clock;
            const auto start = Clock::now();
            auto lastReport = start;
            uint64_t lastFrames = 0, lastBytes = 0, lastAudio = 0;
            // Ends on a signal, a failed write or the time limit, whichever comes first. The
            // conditions are tested between sleeps of 50 ms, so --seconds can be overrun by about
            // that much.
            while (!g_interrupted && !out.writeFailed &&
                   (seconds == 0 || Clock::now() - start < std::chrono::seconds(seconds))) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const auto now = Clock::now();
                const double span = std::chrono::duration<double>(now - lastReport).count();
                // Reports come about once a second. The rates divide by the measured span and not
                // by a fixed second, so a late wake-up does not distort them.
                if (span < 1.0) continue;
                // Each counter is read once per report, and the same values become the next
                // baseline. Reading them again below would lose the frames that arrived in between
                // from the following rate.
                const uint64_t frames = out.videoFrames, bytes = out.videoBytes, audio = out.audioFrames;
                // For example, 25 new frames with 500000 bytes over a span of 1.0 s give 25.0
                // frames/s and 500000 * 8 / 1e6 = 4.00 Mbit/s. The number in brackets is the total
                // since the start.
                std::fprintf(stderr, "zovra-cli live: %.1f frames/s, %.2f Mbit/s video, %.1f audio frames/s (%llu frames)\n",
                             static_cast<double>(frames - lastFrames) / span,
                             static_cast<double>(bytes - lastBytes) * 8 / span / 1e6,
                             static_cast<double>(audio - lastAudio) / span, static_cast<unsigned long long>(frames));
                lastFrames = frames;
                lastBytes = bytes;
                lastAudio = audio;
                lastReport = now;
            }
            // The stream is stopped before the totals are printed and the file is closed, since
            // OnFrame writes through the same Output.
            ZOVRA_StopRawData(stream);
            // With the default handlers back, another Ctrl-C ends the process even if the logout
            // or cleanup hangs.
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
            if (out.writeFailed) {
                std::fprintf(stderr, "zovra-cli live: writing %s failed\n", path.c_str());
            } else {
                std::fprintf(stderr, "zovra-cli live: %llu video frames, %llu bytes written to %s\n",
                             static_cast<unsigned long long>(out.videoFrames.load()),
                             static_cast<unsigned long long>(out.videoBytes.load()), path == "-" ? "standard output" : path.c_str());
                // The only place that turns the result into success. A failed login, stream start
                // or write leaves rc at 1.
                rc = 0;
            }
        }
        ZOVRA_Logout(login);
    }
    ZOVRA_Cleanup();
    ZOVRA_SetNetExceptionCallBack(nullptr, nullptr);
    // Standard output belongs to the process, so it is flushed and not closed. For a file the
    // result of fclose counts, because buffered data may reach the disk only then, and a failure
    // there turns a good run into exit code 1.
    if (out.file == stdout) {
        std::fflush(stdout);
    } else if (std::fclose(out.file) != 0) {
        rc = 1;
    }
    // The simulated camera is stopped last, so it is still there to answer while the client stops
    // the stream and logs out.
    sim.Stop();
    return rc;
}

// RunLive is reached only through this static object. The last list names "sim", the one option
// RunLive tests for presence without reading a value.
cli::CommandRegistrar registrar({"live", kUsage, "write a camera's live video frames to a .264 file, with rates",
                                 RunLive, {"sim"}});

}  // namespace
