// zovra-cli: push results, printed.
#include "cli/PushPrinter.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cli/Cli.h"

namespace cli {

namespace {

// Runs a timed face-and-temperature push and prints what arrives. RunPush registers two callbacks
// with a PrintState on its own stack, sleeps while they count and print, stops the push and then
// reads the totals. OnResult prints each frame and updates a Track per face id, while OnMask just
// counts. Both callbacks and the summary take the state's lock before they touch the counters.
// ParsePushOptions must accept the options first, because ConfigFor treats an unknown mode name as
// raw.
struct Track {
    float maxTemperature = 0;
    int frames = 0;
    int measured = 0;
};

// json and start are set before the push begins and aren't changed afterwards; the counters and
// tracks change under lock. The callbacks receive its address as user, so it must stay alive while
// the push runs.
struct PrintState {
    std::mutex lock;
    bool json = false;
    std::chrono::steady_clock::time_point start;
    uint64_t frames = 0;
    uint64_t faces = 0;
    uint64_t maskMessages = 0;
    uint64_t maskStatuses = 0;
    // Being ordered by face id, the map also gives the summary its order.
    std::map<uint64_t, Track> tracks;
};

void OnResult(int32_t handle, const ZOVRA_FaceTempResult* result, void* user) {
    auto* state = static_cast<PrintState*>(user);
    // Held for the whole frame, because one JSON line is built by several printf calls and must
    // not be mixed with another frame's.
    std::lock_guard<std::mutex> guard(state->lock);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - state->start).count();
    ++state->frames;
    state->faces += static_cast<uint64_t>(result->Count);
    // In JSON a frame without faces still gets its line, with an empty array. In text it needs a
    // line of its own, since the loop then prints nothing.
    if (state->json) {
        std::printf("{\"push\":%d,\"frame\":%" PRIu64 ",\"time\":%.3f,\"faces\":[", handle, state->frames, t);
    } else if (result->Count == 0) {
        std::printf("frame %4" PRIu64 "  %6.2f s  no faces\n", state->frames, t);
    }
    for (int32_t i = 0; i < result->Count; ++i) {
        const ZOVRA_FaceTempEntry& e = result->Entries[i];
        // The first sight of an id creates its track with zero counts.
        Track& track = state->tracks[e.FaceId];
        ++track.frames;
        // A temperature of 0 stands for no reading. Readings of 0, 36.8 and 37.4 give 3 frames, 2
        // measured and a highest value of 37.4, which counts as fever.
        if (e.Temperature != 0) {
            ++track.measured;
            if (e.Temperature > track.maxTemperature) track.maxTemperature = e.Temperature;
        }
        const bool fever = e.Temperature >= kFeverThreshold;
        if (state->json) {
            std::printf("%s{\"track\":%" PRIu64 ",\"left\":%.4f,\"top\":%.4f,\"width\":%.4f,\"height\":%.4f,"
                        "\"temperature\":%.2f,\"fever\":%s}",
                        i == 0 ? "" : ",", e.FaceId, e.Left, e.Top, e.Width, e.Height, e.Temperature,
                        fever ? "true" : "false");
        } else {
            char temperature[32];
            if (e.Temperature != 0) {
                std::snprintf(temperature, sizeof temperature, "%5.2f C", e.Temperature);
            } else {
                std::snprintf(temperature, sizeof temperature, "  --   ");
            }
            std::printf("frame %4" PRIu64 "  %6.2f s  track %-8" PRIu64 " box %.3f %.3f %.3f %.3f  %s%s\n",
                        state->frames, t, e.FaceId, e.Left, e.Top, e.Width, e.Height, temperature,
                        fever ? "  FEVER" : "");
        }
    }
    if (state->json) std::printf("]}\n");
    // Pushes each frame out at once, so a program reading the output through a pipe doesn't wait
    // for a full buffer.
    std::fflush(stdout);
}

// Code 0 counts as a mask message and any other code as a status; the payload isn't read.
void OnMask(int32_t, int32_t code, const char*, int32_t, void* user) {
    auto* state = static_cast<PrintState*>(user);
    std::lock_guard<std::mutex> guard(state->lock);
    if (code == 0) {
        ++state->maskMessages;
    } else {
        ++state->maskStatuses;
    }
}

}  // namespace

bool ParsePushOptions(const Args& args, PushOptions* out, std::string* error) {
    out->mode = args.Get("mode", out->mode);
    if (out->mode != "raw" && out->mode != "compensated" && out->mode != "blackbody") {
        *error = "--mode must be raw, compensated or blackbody";
        return false;
    }
    const long long seconds = args.GetInt("seconds", out->seconds);
    // The range is checked while the value is still a long long, so the later narrowing to int
    // can't change it.
    if (seconds < 1 || seconds > 86400) {
        *error = "--seconds must be a number from 1 to 86400";
        return false;
    }
    out->seconds = static_cast<int>(seconds);
    out->json = args.Has("json");
    // Touched just when the option is given, so the default or a value set by the caller otherwise
    // stays.
    if (args.Has("blackbody-temp")) out->blackbodyTemp = std::strtof(args.Get("blackbody-temp").c_str(), nullptr);
    return true;
}

ZOVRA_FaceTempConfig ConfigFor(const PushOptions& options) {
    // Starts from zeros, so fields that the chosen mode doesn't use are 0.
    ZOVRA_FaceTempConfig config{};
    if (options.mode == "compensated") {
        config.Mode = 0;
        config.RawThreshold = 37.5f;
    } else if (options.mode == "blackbody") {
        config.Mode = 1;
        config.LockSamples = 5;
        config.BlackbodyTemp = options.blackbodyTemp;
        config.BlackbodyRect = options.blackbodyRect;
    } else {
        config.Mode = 2;
    }
    return config;
}

int RunPush(int32_t loginHandle, const PushOptions& options, const std::function<bool(uint64_t)>& hasFever) {
    PrintState state;
    state.json = options.json;
    state.start = std::chrono::steady_clock::now();
    const ZOVRA_FaceTempConfig config = ConfigFor(options);
    const int32_t push = ZOVRA_StartFaceAndTemperaturePush(loginHandle, &config, OnResult, OnMask, &state);
    // A negative handle means that the push did not start, so there is nothing to stop.
    if (push < 0) {
        PrintFailure("starting the face-and-temperature push");
        return 1;
    }
    if (!options.json) std::printf("push %d running in %s mode for %d s\n", push, options.mode.c_str(), options.seconds);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    // Stopped before the lock is taken, so that a callback still waiting for the lock can finish.
    ZOVRA_StopFaceAndTemperaturePush(push);

    std::lock_guard<std::mutex> guard(state.lock);
    int fever = 0;
    // Judges a track by its highest reading: one frame at or above the threshold counts, even if
    // later frames are cooler.
    for (const auto& [id, track] : state.tracks) fever += track.maxTemperature >= kFeverThreshold ? 1 : 0;
    if (options.json) {
        std::printf("{\"summary\":{\"frames\":%" PRIu64 ",\"faces\":%" PRIu64 ",\"tracks\":%zu,\"fever\":%d,"
                    "\"maskMessages\":%" PRIu64 "}}\n",
                    state.frames, state.faces, state.tracks.size(), fever, state.maskMessages);
        // The JSON summary holds totals alone; the list of tracks is printed in text mode.
        return 0;
    }
    std::printf("\nsummary: %" PRIu64 " frames, %" PRIu64 " faces, %zu tracks, %d with fever, %" PRIu64
                " mask messages\n",
                state.frames, state.faces, state.tracks.size(), fever, state.maskMessages);
    for (const auto& [id, track] : state.tracks) {
        std::printf("  track %-8" PRIu64 " %3d frames, %3d measured, highest ", id, track.frames, track.measured);
        if (track.measured > 0) {
            std::printf("%5.2f C%s", track.maxTemperature, track.maxTemperature >= kFeverThreshold ? "  FEVER" : "");
        } else {
            std::printf("  --   (not measured yet)");
        }
        // The first test is needed because calling an empty std::function throws.
        if (hasFever && hasFever(id)) std::printf("   [the scene's person with fever]");
        std::printf("\n");
    }
    return 0;
}

}  // namespace cli
