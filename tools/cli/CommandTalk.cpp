// zovra-cli talk and audio-send: PCM from a WAV file through a talk channel, in real time with a
// progress bar, and ready-encoded G.711 through an audio-send channel. With --sim the built-in
// camera receives it, and talk writes what the camera decoded back to a WAV file.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/TalkService.h"
#include "cli/Cli.h"
#include "cli/WavFile.h"
#include "zovra.h"

namespace {

using Clock = std::chrono::steady_clock;

// Streams audio to a camera at the speed it would be played. RunTalk loads or generates 16-bit
// samples, pads them to whole frames and feeds them to a talk channel slightly ahead of the clock,
// while RunAudioSend cuts an encoded file into packets and sends each at its due time. Both get
// their camera from PickCameraAndInit and afterwards log out, clean up the library and stop the
// simulator, in that order. With --sim the TalkService keeps what arrived, and RunTalk decodes it
// into a WAV file once everything has stopped.
const char kTalkUsage[] =
    "(--wav FILE | --seconds N) [--rate HZ] [--frame 640|512] [--mode 8] [--out FILE.wav] CAMERA\n"
    "           --wav: any 16-bit PCM WAV (mixed down to mono, resampled to --rate, default 8000);\n"
    "           without it a test tone of --seconds (default 3). --frame 640 sends A-law, 512 mu-law\n"
    "           (--mode 8: PCM passed through). CAMERA: --camera ADDR [--port N] --user U --password P,\n"
    "           or --sim for the built-in camera; --out names the WAV of what it received\n"
    "           (default talk-received.wav)";
const char kAudioSendUsage[] =
    "--file FILE.g711 [--frame BYTES] CAMERA\n"
    "           sends the file in packets of --frame bytes (default 320, at most 10204), paced at\n"
    "           8000 bytes a second. CAMERA: as for talk, or --sim";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Redraws one line by starting with a carriage return and no newline, so the caller ends the line
// when finished. Half done gives 15 of the 30 marks, and a total of zero shows a full bar rather
// than dividing by zero.
void Bar(double done, double total, const std::string& tail) {
    constexpr int kWidth = 30;
    const double share = total > 0 ? std::clamp(done / total, 0.0, 1.0) : 1.0;
    const int filled = static_cast<int>(share * kWidth);
    std::printf("\r[%s%s] %s", std::string(static_cast<size_t>(filled), '#').c_str(),
                std::string(static_cast<size_t>(kWidth - filled), '.').c_str(), tail.c_str());
    std::fflush(stdout);
}

// The format may use fewer than three values, as printf ignores surplus arguments, but its
// conversions must be for doubles. Text beyond 159 characters is cut off.
std::string Format(const char* format, double a, double b, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Makes seconds * rate samples, so 3 s at 8000 Hz gives 24000. The peak of 12000 stays well below
// the 16-bit limit of 32767.
std::vector<int16_t> Tone(double seconds, uint32_t rate) {
    std::vector<int16_t> pcm(static_cast<size_t>(seconds * rate));
    const double pi = std::acos(-1.0);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // The phase is 300t + 300t² turns, so the pitch heard is its slope, 300 + 600t: 900 Hz
        // after one second, although freq is 600 there.
        const double freq = 300.0 + 300.0 * t;  // a rising sweep, easy to recognise by ear
        pcm[i] = static_cast<int16_t>(12000.0 * std::sin(2 * pi * freq * t));
    }
    return pcm;
}

int Usage(const char* command, const char* usage, const std::string& error) {
    std::fprintf(stderr, "zovra-cli %s: %s\nusage: zovra-cli %s %s\n", command, error.c_str(), command, usage);
    return 2;
}

// The camera to talk to (the built-in one, its talk service attached, or the one the options
// name), then the library initialised. 0, or the exit code.
int PickCameraAndInit(const cli::Args& args, camsim::CameraSim& sim, cli::CameraOptions* camera, const char* command,
                      const char* usage) {
    std::string error;
    // A return of 0 leaves the caller owing ZOVRA_Cleanup and sim.Stop. Camera problems give exit
    // code 2 through Usage, a failed library start gives 1.
    if (args.Has("sim")) {
        if (!cli::StartSimulatedCamera(sim, camera)) return Usage(command, usage, "cannot start the simulated camera");
    } else if (!cli::ParseCamera(args, camera, &error)) {
        return Usage(command, usage, error);
    }
    if (ZOVRA_Init()) return 0;
    cli::PrintFailure("initialisation");
    return 1;
}

int RunTalk(const cli::Args& args) {
    const auto rate = static_cast<uint32_t>(args.GetInt("rate", 8000));
    const auto frame = static_cast<uint32_t>(args.GetInt("frame", 640));
    // Checked before rate is used as a divisor and as the size factor for the tone.
    if (rate < 1000 || rate > 192000) return Usage("talk", kTalkUsage, "--rate takes 1000 to 192000 Hz");
    std::vector<int16_t> pcm;
    if (args.Has("wav")) {
        cli::WavAudio wav;
        std::string error;
        if (!cli::ReadWav(args.Get("wav"), &wav, &error)) return Usage("talk", kTalkUsage, error);
        if (wav.channels > 1) std::printf("mixing %u channels down to mono\n", wav.channels);
        pcm = std::move(wav.mono);
        // Resampling is skipped when the rates already match, which leaves the samples of the file
        // unchanged.
        if (wav.sampleRate != rate) {
            std::printf("resampling %u Hz to %u Hz (Blackman-windowed sinc low-pass, %d taps a side)\n",
                        wav.sampleRate, rate, cli::ResampleTaps(wav.sampleRate, rate));
            pcm = cli::Resample(pcm, wav.sampleRate, rate);
        }
    } else {
        pcm = Tone(static_cast<double>(args.GetInt("seconds", 3)), rate);
    }
    camsim::CameraSim sim;
    camsim::TalkService service(sim);
    cli::CameraOptions camera;
    if (int exit = PickCameraAndInit(args, sim, &camera, "talk", kTalkUsage); exit != 0) return exit;
    // The parameters are set before ZOVRA_StartTalk is called.
    const ZOVRA_TalkParam param{0, rate, 0, frame};
    ZOVRA_SetTalkParam(&param);
    const uint32_t frameBytes = frame == 640 ? 640 : 512;
    // Rounds the byte count up to a multiple of the frame and fills with silence. With 640-byte
    // frames, 1000 samples are 2000 bytes, which become 4 frames or 2560 bytes, so 280 zero
    // samples are added.
    pcm.resize((pcm.size() * 2 + frameBytes - 1) / frameBytes * frameBytes / 2, 0);  // whole frames only
    // Taken after the padding, so the bar runs to the end of the last whole frame.
    const double total = static_cast<double>(pcm.size()) / rate;
    int rc = 1;
    const int32_t login = cli::LoginOrReport(camera);
    // Without a login no talk is tried, and -1 skips the sending. The next line then reports only
    // a talk that failed on a working login, so one failure is not reported twice.
    const int32_t talk = login >= 0 ? ZOVRA_StartTalk(login, static_cast<uint32_t>(args.GetInt("mode", 1))) : -1;
    if (login >= 0 && talk < 0) cli::PrintFailure("the talk start");
    if (talk >= 0) {
        std::printf("talking: %.2f s of %s audio at %u Hz\n", total,
                    frame == 640 ? "A-law" : (args.GetInt("mode", 1) == 8 ? "linear" : "mu-law"), rate);
        // The channel paces the frames; the input is kept half a second ahead of it, so the
        // position it has reached is the time since the first frame, up to what was handed in.
        const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        const size_t totalBytes = pcm.size() * 2;
        size_t handed = 0;
        const Clock::time_point start = Clock::now();
        // Set one second back so that the first pass draws the bar at once.
        auto lastBar = start - std::chrono::seconds(1);
        for (;;) {
            const double elapsed = Seconds(start);
            // Counts whole samples before doubling, so a 16-bit sample is not split between two
            // calls. At 8000 Hz the first pass may hand in about 4000 samples, or 8000 bytes.
            const size_t allowed = std::min(totalBytes, static_cast<size_t>((elapsed + 0.5) * rate) * 2);
            if (allowed > handed) {
                const int32_t took = ZOVRA_TalkSendPCM(talk, bytes + handed, static_cast<uint32_t>(allowed - handed));
                if (took < 0) {
                    cli::PrintFailure("handing in PCM");
                    break;
                }
                // The channel may take less than it was offered. The rest is offered again on the
                // next pass.
                handed += static_cast<size_t>(took);
            }
            // The smaller of the time passed and the audio handed in, so the position cannot run
            // ahead of what the channel has accepted.
            const double sent = std::min(elapsed, static_cast<double>(handed) / 2 / rate);
            // Draws at most ten times a second, plus once at the end so that the bar finishes
            // full.
            if (Clock::now() - lastBar >= std::chrono::milliseconds(100) || sent >= total) {
                lastBar = Clock::now();
                std::string tail = Format("%5.2f s sent / %5.2f s of audio, %5.2f s elapsed", sent, total, elapsed);
                if (args.Has("sim")) tail += Format(", camera has %.0f frames", static_cast<double>(service.AudioPackets().size()), 0);
                Bar(sent, total, tail);
            }
            if (sent >= total) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("\n");
        // The last frame goes out on its own time, up to a frame after the position reached.
        if (args.Has("sim")) {
            // The padding makes this division exact, so it is the number of frames to expect.
            service.WaitForAudio(pcm.size() * 2 / frameBytes, 2000);
        } else {
            // A real camera gives no count to wait for. At 8000 Hz a 640-byte frame lasts 40 ms,
            // so 100 ms covers the last one before the channel is stopped.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ZOVRA_StopTalk(talk);
        rc = 0;
    }
    if (login >= 0) ZOVRA_Logout(login);
    ZOVRA_Cleanup();
    sim.Stop();
    if (rc == 0 && args.Has("sim")) {
        using Law = camsim::TalkService::Law;
        // Has to follow the same choice as the sending side: 640-byte frames are A-law whatever
        // the mode, and mode 8 makes the other size linear. The wrong law would decode to noise.
        const Law law = frame == 640 ? Law::ALaw : (args.GetInt("mode", 1) == 8 ? Law::Linear : Law::MuLaw);
        const std::vector<int16_t> received = service.DecodedPcm(law);
        const std::string out = args.Get("out", "talk-received.wav");
        // A WAV file that cannot be written makes the command fail even though the talk itself
        // succeeded.
        if (!cli::WriteWav(out, received, rate)) {
            std::fprintf(stderr, "zovra-cli talk: cannot write %s\n", out.c_str());
            return 1;
        }
        std::printf("camera received %zu frames (%.2f s); wrote %s\n", service.AudioPackets().size(),
                    static_cast<double>(received.size()) / rate, out.c_str());
    }
    return rc;
}

int RunAudioSend(const cli::Args& args) {
    const long frame = args.GetInt("frame", 320);
    if (!args.Has("file")) return Usage("audio-send", kAudioSendUsage, "--file is required");
    if (frame < 1 || frame > 10204) return Usage("audio-send", kAudioSendUsage, "--frame takes 1 to 10204 bytes");
    std::ifstream in(args.Get("file"), std::ios::binary);
    if (!in) return Usage("audio-send", kAudioSendUsage, "cannot open " + args.Get("file"));
    // The extra parentheses round the first iterator stop the line from being read as a function
    // declaration. Stream buffer iterators copy every byte, including those that look like white
    // space.
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    camsim::CameraSim sim;
    camsim::TalkService service(sim);
    cli::CameraOptions camera;
    if (int exit = PickCameraAndInit(args, sim, &camera, "audio-send", kAudioSendUsage); exit != 0) return exit;
    int rc = 1;
    const int32_t login = cli::LoginOrReport(camera);
    const int32_t channel = login >= 0 ? ZOVRA_StartAudioSend(login) : -1;
    if (login >= 0 && channel < 0) cli::PrintFailure("the audio-send start");
    if (channel >= 0) {
        rc = 0;
        const double total = static_cast<double>(data.size()) / 8000;
        const Clock::time_point start = Clock::now();
        size_t sent = 0, packets = 0;
        // An empty file skips the loop and ends as a success with 0 packets.
        while (sent < data.size()) {
            // Each packet goes at its own time on the clock, 8000 bytes a second.
            const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(sent) / 8000));
            // Waiting for a point on the clock, not for a fixed pause, keeps small delays from
            // adding up. With 320-byte packets the due times are 0, 40, 80 ms and so on.
            std::this_thread::sleep_until(due);
            // The last packet carries what is left: 1000 bytes go out as 320, 320, 320 and 40.
            const size_t size = std::min(data.size() - sent, static_cast<size_t>(frame));
            // Only a result of 1 counts as sent. The newline that follows moves the error message
            // off the progress line.
            if (ZOVRA_AudioSend(channel, data.data() + sent, static_cast<uint32_t>(size), 0) != 1) {
                std::printf("\n");
                cli::PrintFailure("the audio send");
                rc = 1;
                break;
            }
            sent += size;
            ++packets;
            Bar(static_cast<double>(sent) / 8000, total,
                Format("%5.2f s sent / %5.2f s of audio, %5.2f s elapsed", static_cast<double>(sent) / 8000, total,
                       Seconds(start)));
        }
        if (rc == 0) std::printf("\nsent %zu packets, %zu bytes\n", packets, sent);
        // The wait comes last in the condition, so it happens only after a complete send to the
        // built-in camera. If it returns false, the line is left out and the exit code stays 0.
        if (rc == 0 && args.Has("sim") && service.WaitForAudio(packets, 2000)) {
            std::printf("camera received %zu packets\n", service.AudioPackets().size());
        }
        ZOVRA_StopAudioSend(channel);
    }
    if (login >= 0) ZOVRA_Logout(login);
    ZOVRA_Cleanup();
    sim.Stop();
    return rc;
}

// Both usage texts are constant arrays, so they are ready when these objects are built during
// static initialisation.
cli::CommandRegistrar talkRegistrar({"talk", kTalkUsage, "talk to the camera: PCM from a WAV file, in real time",
                                     RunTalk, {"sim"}});
cli::CommandRegistrar sendRegistrar({"audio-send", kAudioSendUsage, "send a G.711 file to the camera, packet by packet",
                                     RunAudioSend, {"sim"}});

}  // namespace
