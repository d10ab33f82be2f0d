// zovra-cli records and snapshot: the camera's recorded clips in a time window, and one picture.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/HttpService.h"
#include "camsim/RecordSearchService.h"
#include "camsim/SnapshotService.h"
#include "cli/Cli.h"
#include "cli/Json.h"
#include "common/ErrorNames.h"
#include "zovra.h"

namespace {

// Lists recorded clips or saves one picture, each as a command that registers itself at start-up.
// RunRecords and RunSnapshot check their own options first and then call Prepare, which either
// fills in the camera from the options or builds a SimulatedCamera. The caller owns that object
// through a unique_ptr declared ahead of the WithLogin call, so the built-in camera outlives the
// session that uses it. The work itself runs in the lambda given to WithLogin. Exit code 2 stands
// for bad usage and 1 for a failure while running.
constexpr uint16_t kSimulatedHttpPort = 8080;
// 8 MiB (8388608 bytes). The same constant sizes the vector and is passed as its capacity, so the
// two must stay equal.
constexpr uint32_t kSnapshotBuffer = 8u << 20;

const char* kRecordsUsage =
    "--from T --to T [--http-port N] [--timeout MS] [--json] (--camera ADDR [--port N] --user U --password P | --sim)\n"
    "  T is a decimal camera time or YYYY-MM-DDTHH:MM:SS (UTC, as Unix seconds)";
const char* kSnapshotUsage =
    "--out FILE.jpg [--http-port N] [--timeout MS] (--camera ADDR [--port N] --user U --password P | --sim)";

// A camera time: the integer as given, or a UTC date and time as Unix seconds.
bool ParseTime(const std::string& text, int32_t* out) {
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // An empty text also leaves end at the terminator, so it is excluded here and fails later in
    // sscanf. A date such as 2026-01-01T00:00:00 stops strtoll at the first dash and goes on to
    // the calendar form.
    if (!text.empty() && *end == '\0') {
        // strtoll clamps on overflow to the limits of long long, so numbers too long for it are
        // turned down here too.
        if (value < INT32_MIN || value > INT32_MAX) return false;
        *out = static_cast<int32_t>(value);
        return true;
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char rest = 0;
    // The final %c catches trailing text: a clean date fills exactly six fields, while
    // 2026-01-01T00:00:00Z fills seven and is refused.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &sec, &rest) != 6) return false;
    // UTC, from the calendar alone (no time-zone database involved).
    const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                           std::chrono::day{static_cast<unsigned>(d)}};
    // date.ok() rejects days the calendar lacks, such as 30 February. Second 60 is let through for
    // leap seconds and counts as the first second of the next minute.
    if (!date.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 60) return false;
    const long long days = std::chrono::sys_days{date}.time_since_epoch().count();
    // 1970-01-02T00:00:10 is day 1, so 86400 + 10 gives 86410. The sum is 64-bit, which lets the
    // next line test the range before narrowing.
    long long seconds = days * 86400 + h * 3600 + mi * 60 + sec;
    if (seconds < INT32_MIN || seconds > INT32_MAX) return false;
    *out = static_cast<int32_t>(seconds);
    return true;
}

// A camera time as ISO 8601 in UTC, the form --from and --to take.
std::string IsoTime(int32_t time) {
    using namespace std::chrono;
    const sys_seconds at{seconds{time}};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{at - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

// Replaces each byte outside 0x20 to 0x7E with a dot, so a name from the camera cannot send
// control codes to the terminal. It works byte by byte: a two-byte UTF-8 letter becomes two dots.
std::string Printable(const char* text) {
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        auto byte = static_cast<unsigned char>(*c);
        out.push_back(byte >= 0x20 && byte < 0x7F ? *c : '.');
    }
    return out;
}

// The built-in camera for --sim: a web server with a day of clips and the snapshot service.
struct SimulatedCamera {
    camsim::CameraSim sim;
    // Must be declared before records and snapshots, which are constructed with a reference to it
    // and are destroyed before it.
    camsim::HttpService http{kSimulatedHttpPort};
    camsim::RecordSearchService records{http};
    camsim::SnapshotService snapshots{http};
    // The destructor body runs before the members are destroyed, so the simulator is stopped while
    // its services still exist.
    ~SimulatedCamera() { sim.Stop(); }
};

// Parses the camera (or starts the built-in one) and the web port; 0 when ready, else the exit code.
int Prepare(const cli::Args& args, const char* command, const char* usage, std::unique_ptr<SimulatedCamera>* sim,
            cli::CameraOptions* camera, uint32_t* httpPort) {
    std::string error;
    *httpPort = static_cast<uint32_t>(args.GetInt("http-port", 0));
    if (args.Has("sim")) {
        *sim = std::make_unique<SimulatedCamera>();
        std::vector<camsim::RecordSearchService::Clip> clips;
        for (int i = 0; i < 6; ++i) {
            const int start = 1767225600 + i * 3600;  // 2026-01-01, one clip an hour
            // For i = 2 this is rec-2026-01-01-2 with type 0, from 1767232800 to 1767234599. Types
            // alternate between 0 and 1, and a clip ends one second short of the half hour.
            clips.push_back({"rec-2026-01-01-" + std::to_string(i), std::to_string(i % 2), std::to_string(start),
                             std::to_string(start + 1799)});
        }
        (*sim)->records.SetClips(clips);
        (*sim)->http.Attach((*sim)->sim);
        if (!cli::StartSimulatedCamera((*sim)->sim, camera)) {
            std::fprintf(stderr, "zovra-cli %s: the built-in camera could not start\n", command);
            return 1;
        }
        // Without --http-port the simulated server's own port is used. For a real camera 0 stays
        // 0: RunSnapshot turns it into 80, RunRecords passes it on.
        if (*httpPort == 0) *httpPort = kSimulatedHttpPort;
    } else if (!cli::ParseCamera(args, camera, &error)) {
        std::fprintf(stderr, "zovra-cli %s: %s\nusage: zovra-cli %s %s\n", command, error.c_str(), command, usage);
        return 2;
    }
    return 0;
}

int RunRecords(const cli::Args& args) {
    int32_t from = 0, to = 0;
    if (!ParseTime(args.Get("from"), &from) || !ParseTime(args.Get("to"), &to)) {
        std::fprintf(stderr, "zovra-cli records: --from and --to need a time\nusage: zovra-cli records %s\n",
                     kRecordsUsage);
        return 2;
    }
    std::unique_ptr<SimulatedCamera> sim;
    cli::CameraOptions camera;
    uint32_t httpPort = 0;
    if (int rc = Prepare(args, "records", kRecordsUsage, &sim, &camera, &httpPort); rc != 0) return rc;
    return cli::WithLogin(camera, [&](int32_t login) {
        ZOVRA_RecordSearchCond condition{from, to, static_cast<uint32_t>(args.GetInt("timeout", 0)), httpPort};
        const int32_t find = ZOVRA_FindFile(login, &condition);
        if (find < 0) {
            cli::PrintFailure("record search");
            return 1;
        }
        const bool json = args.Has("json");
        if (!json) std::printf("%-40s %6s %-20s %-20s %9s\n", "SESSION NAME", "TYPE", "START", "END", "SECONDS");
        int count = 0;
        ZOVRA_VideoClipInfo clip;
        while (ZOVRA_FindNextFile(find, &clip) == 0) {
            ++count;
            if (json) {
                std::printf("{\"sessionName\": %s, \"type\": %d, \"startTime\": %d, \"endTime\": %d}\n",
                            cli::JsonQuote(clip.SessionName).c_str(), clip.Type, clip.StartTime, clip.EndTime);
            } else {
                std::printf("%-40s %6d %-20s %-20s %9lld\n", Printable(clip.SessionName).c_str(), clip.Type,
                            IsoTime(clip.StartTime).c_str(), IsoTime(clip.EndTime).c_str(),
                            static_cast<long long>(clip.EndTime) - static_cast<long long>(clip.StartTime));
            }
        }
        if (!json) std::printf("%d clip%s\n", count, count == 1 ? "" : "s");
        ZOVRA_FindClose(find);
        return 0;
    });
}

int RunSnapshot(const cli::Args& args) {
    const std::string out = args.Get("out");
    if (out.empty()) {
        std::fprintf(stderr, "zovra-cli snapshot: --out FILE is needed\nusage: zovra-cli snapshot %s\n", kSnapshotUsage);
        return 2;
    }
    std::unique_ptr<SimulatedCamera> sim;
    cli::CameraOptions camera;
    uint32_t httpPort = 0;
    if (int rc = Prepare(args, "snapshot", kSnapshotUsage, &sim, &camera, &httpPort); rc != 0) return rc;
    if (httpPort == 0) httpPort = 80;
    std::vector<uint8_t> picture(kSnapshotBuffer);
    return cli::WithLogin(camera, [&](int32_t login) {
        const int32_t got = ZOVRA_CapturePicture(login, picture.data(), kSnapshotBuffer,
                                                 static_cast<int32_t>(args.GetInt("timeout", 3000)), httpPort);
        // Zero counts as failure as well, since it would mean an empty picture. Results with a
        // name of their own are printed by name, the others through PrintFailure.
        if (got <= 0) {
            if (const char* name = tools::PictureResultName(got)) {
                std::fprintf(stderr, "zovra-cli snapshot: capture failed: %s (%d)\n", name, got);
            } else {
                cli::PrintFailure("capture");
            }
            return 1;
        }
        FILE* file = std::fopen(out.c_str(), "wb");
        const bool written = file != nullptr && std::fwrite(picture.data(), 1, static_cast<size_t>(got), file) ==
                                                    static_cast<size_t>(got);
        // fclose comes first so that an opened file is closed even after a short write. Its result
        // counts too, because buffered bytes may reach the disk only at that point.
        if ((file != nullptr && std::fclose(file) != 0) || !written) {
            std::fprintf(stderr, "zovra-cli snapshot: cannot write %s\n", out.c_str());
            return 1;
        }
        std::printf("saved %d bytes to %s\n", got, out.c_str());
        return 0;
    });
}

// Constructed during static initialisation, so the command is registered before main runs. The
// last list names the options this command tests by presence alone.
cli::CommandRegistrar records({"records", kRecordsUsage, "list the clips the camera recorded in a time window",
                               RunRecords, {"json", "sim"}});
cli::CommandRegistrar snapshot({"snapshot", kSnapshotUsage, "save the camera's current picture as a JPEG file",
                                RunSnapshot, {"sim"}});

}  // namespace
