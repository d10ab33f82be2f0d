// zovra-cli playback: a recorded clip's access units, received over RTSP from the camera, written
// to a .264 file or standard output.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/Cli.h"
#include "zovra.h"

namespace {

// Written by OnUnit through the user pointer and polled by RunPlayback, hence the atomics.
// RunPlayback owns the file and closes it after the playback has been stopped.
struct Output {
    FILE* file = nullptr;
    std::atomic<uint64_t> units{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<int64_t> lastUnitMs{0};
    std::atomic<bool> writeFailed{false};
};

// Uses the steady clock, so setting the system time during a playback neither ends it early nor
// prolongs it. The value has no meaning as a date; only differences between two calls count.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int32_t OnUnit(uint32_t, const uint8_t* bytes, uint32_t length, void* user) {
    auto* out = static_cast<Output*>(user);
    // A short write raises the flag and leaves the ending to RunPlayback's loop, which tests it
    // every 50 ms.
    if (std::fwrite(bytes, 1, length, out->file) != length) out->writeFailed = true;
    ++out->units;
    out->bytes += length;
    out->lastUnitMs = NowMs();
    return 0;
}

const char* kUsage =
    "URLPATH --camera ADDR [--port N] --user U --password P [--rtsp-port N] --out FILE.264|- [--seconds N] "
    "[--idle-seconds N]";

int Usage(const std::string& error) {
    std::fprintf(stderr, "zovra-cli playback: %s\nusage: zovra-cli playback %s\n", error.c_str(), kUsage);
    return 2;
}

// Checks all arguments, opens the output, logs in and then waits while OnUnit does the writing.
// Returns 2 for wrong arguments, 1 for a failure or when nothing was received, and 0 once units
// were written and the file closed well.
int RunPlayback(const cli::Args& args) {
    cli::CameraOptions camera;
    std::string error;
    if (args.positional.size() != 1) return Usage("one URLPATH (the clip's path on the camera's RTSP server)");
    if (!cli::ParseCamera(args, &camera, &error)) return Usage(error);
    if (!args.Has("out")) return Usage("--out FILE.264 (or - for standard output) is required");
    const long rtspPort = args.GetInt("rtsp-port", 554);
    const long seconds = args.GetInt("seconds", 0);
    const long idleSeconds = args.GetInt("idle-seconds", 3);
    if (rtspPort < 1 || rtspPort > 65535) return Usage("--rtsp-port must be 1 to 65535");
    // Zero is allowed for --seconds, where it means no limit. The idle time must be at least 1, as
    // 0 would end the playback as soon as a unit had come.
    if (seconds < 0 || idleSeconds < 1) return Usage("--seconds must be 0 or more, --idle-seconds 1 or more");

    Output out;
    const std::string path = args.Get("out");
    // Opened only after every argument has passed, because "wb" empties an existing file. A path
    // of "-" selects standard output, which is why all messages here go to standard error.
    out.file = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (out.file == nullptr) {
        std::fprintf(stderr, "zovra-cli playback: cannot open %s for writing\n", path.c_str());
        return 1;
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    int rc = 1;
    const int32_t login = cli::LoginOrReport(camera);
    if (login >= 0) {
        // The library gets the address of out, so out must stay in place until
        // ZOVRA_StopPlaybackRawData below.
        const int32_t channel = ZOVRA_StartPlaybackRawData(login, args.positional[0].c_str(), &OnUnit, &out,
                                                           static_cast<uint32_t>(rtspPort));
        if (channel < 0) {
            cli::PrintFailure("starting the playback");
        } else {
            // The idle limit applies only after a first unit. If nothing arrives and no --seconds
            // was given, the loop therefore goes on until it is interrupted.
            cli::InterruptWatch interrupt;
            // Ends at --seconds, or once the clip has ended: units came and then none for a while.
            const int64_t start = NowMs();
            while (!interrupt.Interrupted() && !out.writeFailed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const int64_t now = NowMs();
                // Both limits are given in seconds and compared in milliseconds: --seconds 10 ends
                // the loop at the first check with 10000 ms or more behind it.
                if (seconds > 0 && now - start >= seconds * 1000) break;
                if (out.units > 0 && now - out.lastUnitMs >= idleSeconds * 1000) break;
            }
            // Comes before the totals are judged and the file is closed, since OnUnit uses both.
            ZOVRA_StopPlaybackRawData(channel);
            if (out.writeFailed) {
                std::fprintf(stderr, "zovra-cli playback: writing %s failed\n", path.c_str());
            } else if (out.units == 0) {
                std::fprintf(stderr, "zovra-cli playback: nothing received from %s\n", args.positional[0].c_str());
            } else {
                std::fprintf(stderr, "zovra-cli playback: %llu access units, %llu bytes written to %s\n",
                             static_cast<unsigned long long>(out.units.load()),
                             static_cast<unsigned long long>(out.bytes.load()),
                             path == "-" ? "standard output" : path.c_str());
                rc = 0;
            }
        }
        ZOVRA_Logout(login);
    }
    ZOVRA_Cleanup();
    if (out.file == stdout) {
        // Flushed and not closed, as the stream belongs to the process. A real file is closed, and
        // a failure there, where the last buffered bytes may be lost, changes the result to 1.
        std::fflush(stdout);
    } else if (std::fclose(out.file) != 0) {
        rc = 1;
    }
    return rc;
}

// The empty last list fits the code above: RunPlayback tests no option for presence alone.
cli::CommandRegistrar registrar({"playback", kUsage, "write a recorded clip's video, received over RTSP, to a .264 file",
                                 RunPlayback, {}});

}  // namespace
