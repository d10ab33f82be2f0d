// zovra-cli faces: the camera's face database (records, pictures, logs, import) and its face events.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/FaceDbService.h"
#include "cli/Cli.h"
#include "cli/FaceDbText.h"
#include "cli/FaceRecords.h"
#include "zovra.h"

namespace {

// Implements the face database subcommands on one shared frame: RunFaces checks the subcommand
// name, prepares a real or simulated camera, logs in, dispatches to one function and tears
// everything down again. Each subcommand function checks its own arguments, calls the library with
// the login handle and returns the exit code. Usage errors give 2 and failed operations give 1.
// Records travel as text structures that are converted to or from the library's form, while events
// arrive through a callback that shares a sink with the waiting loop. This limit of 4 MiB bounds
// pictures in both directions.
constexpr size_t kPictureLimit = 4u << 20;
// Records asked for in one call. A page of 256 records at 240 bytes takes a buffer of 61440 bytes.
constexpr uint32_t kPageRecords = 256;
// Upper bound for one listing and its default count, which keeps the paging loop to at most 256
// full pages.
constexpr uint32_t kMaxRecords = 65536;

const char* kUsage =
    "SUBCOMMAND ... (--camera ADDR [--port N] --user U --password P | --sim)\n"
    "  count                                  number of records\n"
    "  list [--start N] [--count N] [--json]  the records, as a table or JSON lines\n"
    "  add --record JSON|FILE [--picture F]   add a record (and its JPEG)\n"
    "  update --record JSON|FILE [--picture F] replace a record (and its JPEG)\n"
    "  delete ID                              delete one record\n"
    "  delete-all [--yes]                     delete every record (asks unless --yes)\n"
    "  picture ID --out FILE                  save a record's JPEG\n"
    "  current --out FILE                     save the current detection's JPEG\n"
    "  import DIR [--records FILE]            import DIR/records.csv or .json with DIR/<id>.jpg\n"
    "  logs [--jpg] [--start A] [--count B] [--picture NAME --out FILE]\n"
    "                                         recognition log, snapshot log, a log picture\n"
    "  events [--save DIR] [--count N] [--seconds S]\n"
    "                                         print face events (and save their snapshots)\n"
    "  --sim: the built-in camera with a small face database and a face event every second\n"
    "  a record is {\"id\": 7, \"details\": \"...\", \"param1\": 0, \"param2\": 0, \"param3\": 0, \"extra\": \"...\"}";

// Returns 2 so that callers can write "return Usage(...)" and keep wrong arguments apart from
// failed operations, which return 1 through Fail.
int Usage(const std::string& message) {
    std::fprintf(stderr, "zovra-cli faces: %s\nusage: zovra-cli faces %s\n", message.c_str(), kUsage);
    return 2;
}

int Fail(const char* what, int32_t result) {
    cli::PrintFdFailure(what, result);
    return 1;
}

// The whole text must be a decimal number that fits 32 bits: "7" passes, while "7x", "-1" and
// "4294967296" fail. The value is read into 64 bits so that an excess shows up instead of
// wrapping, and *out is left alone on failure.
bool ParseId(const std::string& text, uint32_t* out) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || end == nullptr || *end != '\0' || value > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// Replaces bytes outside printable ASCII with dots, so record text cannot send control characters
// to the terminal. Longer text is cut to the width including the dots: 45 characters at width 40
// become 37 plus "...". The width must be at least 3.
std::string Printable(const std::string& text, size_t width) {
    std::string out;
    for (unsigned char c : text) out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
    if (out.size() > width) out = out.substr(0, width - 3) + "...";
    return out;
}

// Printable runs of 3 or more characters in a log record whose layout is the camera's.
std::string TextRuns(const uint8_t* bytes, size_t size) {
    std::string out, run;
    // Runs one step past the end on purpose: that last pass reads no byte but flushes a run that
    // reaches the end of the record. The bytes "ab", 0, "cat" give just "cat", since "ab" is too
    // short.
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && bytes[i] >= 0x20 && bytes[i] < 0x7F) {
            run.push_back(static_cast<char>(bytes[i]));
            continue;
        }
        if (run.size() >= 3) out += (out.empty() ? "" : " | ") + run;
        run.clear();
    }
    return out;
}

// Takes the record either inline or from a file of up to 1 MiB, told apart by the first character:
// an opening brace means JSON text. Inline JSON must therefore not start with a space, or it is
// taken for a file name.
bool LoadRecord(const std::string& given, cli::FaceRecordText* out, std::string* error) {
    std::string document = given;
    if (given.empty() || given[0] != '{') {
        std::vector<uint8_t> bytes;
        if (!cli::ReadWholeFile(given, &bytes, 1u << 20, error)) return false;
        document.assign(bytes.begin(), bytes.end());
    }
    std::vector<cli::FaceRecordText> records;
    if (!cli::ParseRecordsJson(document, &records, error)) return false;
    // The parser can return several records, but add and update act on one. An empty list is
    // refused here too, so the access to the first record is valid.
    if (records.size() != 1) {
        *error = "--record must hold exactly one record";
        return false;
    }
    *out = records[0];
    return true;
}

int Count(int32_t login) {
    int32_t n = ZOVRA_GetFDInfoCount(login);
    if (n < 0) return Fail("count", n);
    std::printf("%d\n", n);
    return 0;
}

// Reads the records page by page and prints them only at the end. With --count 300 it asks for 256
// and then 44, and it stops earlier when a page comes back short.
int List(int32_t login, const cli::Args& args) {
    const long long start = args.GetInt("start", 0);
    const long long limit = args.GetInt("count", kMaxRecords);
    if (start < 0 || limit < 0 || start > 0xFFFFFFFFL) return Usage("--start and --count must be positive numbers");
    const bool json = args.Has("json");
    std::vector<uint8_t> page(kPageRecords * 240);
    uint32_t next = static_cast<uint32_t>(start);
    uint32_t shown = 0;
    // The limit is clamped before it is narrowed to 32 bits, so a very large --count becomes 65536
    // instead of wrapping.
    const uint32_t wanted = static_cast<uint32_t>(std::min<long>(limit, kMaxRecords));
    // Nothing of the table goes out until every page has arrived: a failure prints the error alone.
    std::string table;
    char line[512];
    if (!json) {
        std::snprintf(line, sizeof line, "%-10s %-40s %10s %10s %10s\n", "ID", "DETAILS", "PARAM1", "PARAM2", "PARAM3");
        table += line;
    }
    while (shown < wanted) {
        const uint32_t ask = std::min(kPageRecords, wanted - shown);
        uint32_t records = 0;
        int32_t result = ZOVRA_GetFDInfo(login, next, ask, &records, page.data(), ask * 240);
        if (result < 0) return Fail("list", result);
        // The record count comes from the camera, so it is capped at what was asked for. Reading
        // beyond that would leave the page buffer.
        const uint32_t usable = std::min(records, ask);
        for (uint32_t i = 0; i < usable; ++i) {
            // Records lie back to back in the page, 240 bytes each, so record 2 starts at byte
            // 480.
            cli::FaceRecordText record = cli::FromWire(page.data() + i * 240);
            if (json) {
                table += cli::RecordJson(record) + "\n";
            } else {
                std::snprintf(line, sizeof line, "%-10u %-40s %10u %10u %10u\n", record.id,
                              Printable(record.details, 40).c_str(), record.param1, record.param2, record.param3);
                table += line;
            }
        }
        shown += usable;
        // Advances by the number received. A full page moves the start by 256.
        next += usable;
        // A short page means that there is nothing more to read. It also ends the loop on an empty
        // page, which would otherwise repeat forever because shown no longer grows.
        if (usable < ask) break;
    }
    std::fputs(table.c_str(), stdout);
    // The closing count is left out with --json, so each output line stays a JSON object.
    if (!json) std::printf("(%u records)\n", shown);
    return 0;
}

// Serves both commands, which differ in their library calls. The record and the picture are both
// loaded and checked before the first call, so a bad file changes nothing on the camera.
int AddOrUpdate(int32_t login, const cli::Args& args, bool add) {
    const char* what = add ? "add" : "update";
    if (!args.Has("record")) return Usage(std::string(what) + " needs --record JSON|FILE");
    cli::FaceRecordText text;
    std::string error;
    ZOVRA_FDInfo info{};
    if (!LoadRecord(args.Get("record"), &text, &error) || !cli::ToInfo(text, &info, &error)) return Usage(error);
    std::vector<uint8_t> picture;
    const bool withPicture = args.Has("picture");
    if (withPicture && !cli::ReadWholeFile(args.Get("picture"), &picture, kPictureLimit, &error)) return Usage(error);
    int32_t result = 0;
    // Adding with a picture takes two calls: this one creates the record, and the one below then
    // sends record and picture together. Adding without a picture ends here.
    if (add) {
        result = ZOVRA_AddOneFDInfo(login, &info);
        if (result < 0) return Fail(what, result);
    }
    if (withPicture) {
        result = ZOVRA_UpdateFDInfoAndJpg(login, &info, picture.data(), static_cast<int32_t>(picture.size()));
    } else if (!add) {
        // Only an update without a picture comes this way. A plain add has already been done above
        // and keeps its result.
        result = ZOVRA_UpdateFDInfo(login, &info);
    }
    if (result < 0) return Fail(what, result);
    std::printf("%s record %u%s\n", add ? "added" : "updated", info.faceId,
                withPicture ? (" with a " + std::to_string(picture.size()) + "-byte picture").c_str() : "");
    return 0;
}

int Delete(int32_t login, const cli::Args& args) {
    uint32_t id = 0;
    // Position 0 holds the subcommand itself, so the id is the second positional argument.
    if (args.positional.size() < 2 || !ParseId(args.positional[1], &id)) return Usage("delete needs a record id");
    int32_t result = ZOVRA_DelOneFDInfo(login, id);
    if (result < 0) return Fail("delete", result);
    std::printf("deleted record %u\n", id);
    return 0;
}

// Asks for confirmation unless --yes is given. The prompt names the camera and goes to stderr,
// which keeps stdout for the result.
int DeleteAll(int32_t login, const cli::Args& args, const std::string& camera) {
    if (!args.Has("yes")) {
        std::fprintf(stderr, "Delete every face record on %s? Type 'yes' to confirm: ", camera.c_str());
        std::string answer;
        // Only the exact word "yes" confirms. End of input counts as a refusal, so a script
        // without --yes and without input deletes nothing.
        if (!std::getline(std::cin, answer) || answer != "yes") {
            std::fprintf(stderr, "cancelled, nothing deleted\n");
            return 1;
        }
    }
    int32_t result = ZOVRA_DelAllFDInfo(login);
    if (result < 0) return Fail("delete-all", result);
    std::printf("deleted every record\n");
    return 0;
}

// Handles both "picture ID" and "current", which share the buffer, the size limit and the saving.
// Only the first needs an id; only the second gets snapshot details to print.
int Picture(int32_t login, const cli::Args& args, bool current) {
    const char* what = current ? "current" : "picture";
    uint32_t id = 0;
    if (!current && (args.positional.size() < 2 || !ParseId(args.positional[1], &id))) {
        return Usage("picture needs a record id");
    }
    if (!args.Has("out")) return Usage(std::string(what) + " needs --out FILE");
    std::vector<uint8_t> buffer(kPictureLimit);
    ZOVRA_FDSnapInfo snap{};
    // Both calls give the number of JPEG bytes, or a negative result code. The code must be tested
    // before the length is cast to size_t for writing.
    int32_t length = current ? ZOVRA_GetCurFDInfoAndJpg(login, &snap, buffer.data(), static_cast<int32_t>(buffer.size()))
                             : ZOVRA_GetFDJpg(login, id, buffer.data(), static_cast<int32_t>(buffer.size()));
    if (length < 0) return Fail(what, length);
    std::string error;
    // The file is written only after the picture has arrived, so a failed request leaves an
    // existing file untouched.
    if (!cli::WriteWholeFile(args.Get("out"), buffer.data(), static_cast<size_t>(length), &error)) {
        std::fprintf(stderr, "zovra-cli faces %s: %s\n", what, error.c_str());
        return 1;
    }
    if (current) std::printf("current detection: snap %u, value %u, ", snap.snapId, snap.value);
    std::printf("saved %d bytes to %s\n", length, args.Get("out").c_str());
    return 0;
}

// Finds and parses the record list for an import. A file named with --records is the only
// candidate and must be readable; otherwise records.json is tried before records.csv in the
// folder. The first file that can be read decides: if it does not parse, the import fails rather
// than going on to the other one.
bool LoadImportRecords(const std::string& dir, const cli::Args& args, std::vector<cli::FaceRecordText>* records,
                       std::string* error) {
    std::vector<std::string> candidates;
    if (args.Has("records")) {
        candidates.push_back(args.Get("records"));
    } else {
        candidates = {dir + "/records.json", dir + "/records.csv"};
    }
    for (const std::string& path : candidates) {
        std::vector<uint8_t> bytes;
        std::string readError;
        if (!cli::ReadWholeFile(path, &bytes, 64u << 20, &readError)) {
            if (args.Has("records")) {
                *error = readError;
                return false;
            }
            continue;
        }
        std::string document(bytes.begin(), bytes.end());
        // The ending must be exactly ".csv" in lower case; any other name is parsed as JSON. The
        // length test keeps the subtraction from going below zero on short names.
        const bool csv = path.size() >= 4 && path.compare(path.size() - 4, 4, ".csv") == 0;
        bool ok = csv ? cli::ParseRecordsCsv(document, records, error) : cli::ParseRecordsJson(document, records, error);
        if (!ok) *error = path + ": " + *error;
        return ok;
    }
    *error = "no records.json or records.csv in " + dir + " (or give --records FILE)";
    return false;
}

// Sends each record with its picture over one import session. Usage and parse errors end the
// command before the session opens. After that, a bad record is noted and the loop goes on, so one
// missing picture does not stop the rest.
int Import(int32_t login, const cli::Args& args) {
    if (args.positional.size() < 2) return Usage("import needs a folder");
    const std::string dir = args.positional[1];
    std::vector<cli::FaceRecordText> records;
    std::string error;
    if (!LoadImportRecords(dir, args, &records, &error)) return Usage(error);

    // The list is fully parsed before this call, so the camera is not put into an import for a
    // list that cannot be used.
    int32_t result = ZOVRA_StartImportFDInfoAndJpg(login);
    if (result < 0) return Fail("import", result);
    struct Failure {
        uint32_t id;
        std::string why;
    };
    // Holds at most one entry per record, since each record takes a single branch of the loop.
    // That is why the summary can subtract its size from the total: 10 records with 2 failures
    // give "imported 8 of 10".
    std::vector<Failure> failures;
    int restarts = 0;
    cli::ProgressBar bar(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const cli::FaceRecordText& record = records[i];
        ZOVRA_FDInfo info{};
        std::vector<uint8_t> picture;
        std::string why;
        // Picture names come from the numeric id only, so a record cannot point outside DIR.
        const std::string base = dir + "/" + std::to_string(record.id);
        // The conversion is checked before the picture is read, so an unusable record costs no
        // file access.
        if (!cli::ToInfo(record, &info, &why)) {
            failures.push_back({record.id, why});
        } else if (!cli::ReadWholeFile(base + ".jpg", &picture, kPictureLimit, &why) &&
                   !cli::ReadWholeFile(base + ".jpeg", &picture, kPictureLimit, &why)) {
            failures.push_back({record.id, "no picture " + base + ".jpg"});
        } else {
            result = ZOVRA_ImportFDInfoAndJpg(login, &info, picture.data(), static_cast<int32_t>(picture.size()));
            if (result < 0) {
                failures.push_back({record.id, std::string(cli::FdResultName(result)) + " (" + std::to_string(result) +
                                                   "): " + cli::FdResultText(result)});
                // A broken connection loses every later record: open a new one, a few times at most.
                const bool broken = result == ZOVRA_FD_SEND || result == ZOVRA_FD_RECV ||
                                    result == ZOVRA_FD_BAD_MAGIC || result == ZOVRA_FD_REPLY_TOO_LARGE;
                // Refusals of a single record leave the connection in use; only the four transport
                // results reopen it. The limit of 3 covers the whole import, so a camera that is
                // gone does not cause a reconnect for each remaining record. The record that
                // failed stays in the failure list and is not sent again.
                if (broken && restarts < 3) {
                    ++restarts;
                    ZOVRA_StartImportFDInfoAndJpg(login);
                }
            }
        }
        bar.Update(i + 1, failures.size());
    }
    bar.Finish();
    // Comes after the loop, which has no early return, so the session is closed no matter how many
    // records failed.
    ZOVRA_StopImportFDInfoAndJpg(login);
    std::printf("imported %zu of %zu records", records.size() - failures.size(), records.size());
    if (restarts > 0) std::printf(" (import connection reopened %d times)", restarts);
    std::printf("\n");
    if (!failures.empty()) {
        std::fprintf(stderr, "zovra-cli faces import: %zu failed:\n", failures.size());
        for (const Failure& f : failures) std::fprintf(stderr, "  id %u: %s\n", f.id, f.why.c_str());
    }
    // A partly successful import still returns 1, so a script can notice that records are missing.
    return failures.empty() ? 0 : 1;
}

// Does one of two jobs: with --picture it saves a single log picture, and otherwise it prints log
// records. The two list kinds differ in record size and library call but share the printing.
int Logs(int32_t login, const cli::Args& args) {
    if (args.Has("picture")) {
        if (!args.Has("out")) return Usage("logs --picture NAME needs --out FILE");
        std::vector<uint8_t> buffer(1u << 20);
        // Goes in as the capacity of 1 MiB and comes back as the number of bytes to write, which
        // is why it is passed by address.
        uint32_t size = static_cast<uint32_t>(buffer.size());
        int32_t result = ZOVRA_GetFDJpgLogInfo_JPG(login, args.Get("picture").c_str(), buffer.data(), &size);
        if (result < 0) return Fail("logs", result);
        std::string error;
        if (!cli::WriteWholeFile(args.Get("out"), buffer.data(), size, &error)) {
            std::fprintf(stderr, "zovra-cli faces logs: %s\n", error.c_str());
            return 1;
        }
        std::printf("saved %u bytes to %s\n", size, args.Get("out").c_str());
        return 0;
    }
    const bool jpg = args.Has("jpg");
    const long long queryA = args.GetInt("start", 0);
    const long long queryB = args.GetInt("count", 0);
    // Both values are sent as 32-bit numbers, so anything outside that range is refused instead of
    // being cut off by the casts below.
    if (queryA < 0 || queryB < 0 || queryA > 0xFFFFFFFFL || queryB > 0xFFFFFFFFL) {
        return Usage("--start and --count must be positive numbers");
    }
    const size_t recordSize = jpg ? sizeof(ZOVRA_FDJpgLogInfo) : sizeof(ZOVRA_FDLogInfo);
    // Room for 4096 records of the chosen kind. The size is worked out from the structure, so both
    // log kinds get the same number of records.
    std::vector<uint8_t> buffer(recordSize * 4096);
    const auto size = static_cast<uint32_t>(buffer.size());
    int32_t n = jpg ? ZOVRA_GetFDJpgLogInfo(login, static_cast<uint32_t>(queryA), static_cast<uint32_t>(queryB),
                                            buffer.data(), size)
                    : ZOVRA_GetFDLogInfo(login, static_cast<uint32_t>(queryA), static_cast<uint32_t>(queryB),
                                         buffer.data(), size);
    if (n < 0) return Fail("logs", n);
    // The count comes from the camera, so the second test also requires the whole record to lie
    // inside the buffer. If the reply claims 5000 records, printing ends after 4096.
    for (int32_t i = 0; i < n && static_cast<size_t>(i + 1) * recordSize <= buffer.size(); ++i) {
        const uint8_t* record = buffer.data() + static_cast<size_t>(i) * recordSize;
        std::printf("%4d  ", i + 1);
        // The first 8 bytes are shown as raw hex and the readable text follows, since the record
        // is not decoded into fields here.
        for (int b = 0; b < 8; ++b) std::printf("%02x", record[b]);
        std::printf("  %s\n", TextRuns(record, recordSize).c_str());
    }
    std::printf("(%d %s log records)\n", n, jpg ? "snapshot" : "recognition");
    return 0;
}

// Links the event callback with the loop in Events. The counter is atomic because the callback
// changes it while that loop reads it; saveDir is set before the events start and is only read
// afterwards.
struct EventSink {
    std::string saveDir;
    std::atomic<int> seen{0};
};

// Called for each face event with the sink as user data. It builds one output line in parts, and a
// failed save only adds the error to that line, so later events still come through.
void OnEvent(const ZOVRA_FDSnapInfo* snap, const uint8_t* picture, uint32_t length, uint32_t, void* user) {
    auto* sink = static_cast<EventSink*>(user);
    // Takes the incremented value into a local, so the printed line and the file name use the same
    // number even if the counter moves on.
    const int n = ++sink->seen;
    std::printf("event %d: snap %u, value %u, flag %u, picture %u bytes", n, snap->snapId, snap->value, snap->flag,
                length);
    if (!sink->saveDir.empty()) {
        // The file name is built from numbers only.
        std::string path = sink->saveDir + "/event-" + std::to_string(n) + "-" + std::to_string(snap->snapId) + ".jpg";
        std::string error;
        if (cli::WriteWholeFile(path, picture, length, &error)) {
            std::printf(", saved %s", path.c_str());
        } else {
            std::printf(", %s", error.c_str());
        }
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Prints events until the count or the time is reached, whichever comes first; zero switches that
// limit off. With both at zero the wait ends only when the process is interrupted.
int Events(int32_t login, const cli::Args& args) {
    EventSink sink;
    sink.saveDir = args.Get("save");
    const long long count = args.GetInt("count", 0);
    const long long seconds = args.GetInt("seconds", 0);
    if (count < 0 || seconds < 0) return Usage("--count and --seconds must be positive numbers");
    // The library keeps a pointer to the local sink from here on, so the server must be stopped
    // before this function returns. The argument checks come first for that reason: they can
    // return early.
    int32_t result = ZOVRA_StartFDServer(login, OnEvent, &sink);
    if (result < 0) return Fail("events", result);
    std::fprintf(stderr, "waiting for face events%s (Ctrl-C ends)\n",
                 seconds > 0 ? (" for " + std::to_string(seconds) + " s").c_str() : "");
    // With no --seconds this is simply the present moment, but the loop tests for zero first and
    // never compares against it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Polling each 50 ms means that a few events more than --count can arrive before the loop
    // notices.
    while ((count == 0 || sink.seen.load() < count) && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ZOVRA_StopFDServer(login);
    // Read after the server has been stopped, so the total includes events that came in during the
    // last sleep.
    std::printf("%d events\n", sink.seen.load());
    return 0;
}

// The built-in camera: five records with their pictures, a few log entries, a current detection
// and a face event every second.
bool StartSimulatedFaceDb(camsim::CameraSim& sim, camsim::FaceDbService& db, cli::CameraOptions* camera) {
    db.Seed(5);
    db.SeedLogs(5);
    db.SetCurrent({}, camsim::FaceDbService::MakeJpeg(3000, 7));
    if (!cli::StartSimulatedCamera(sim, camera)) return false;
    db.StartEventGenerator(1000);
    return true;
}

int RunFaces(const cli::Args& args) {
    if (args.positional.empty()) return Usage("which subcommand?");
    const std::string sub = args.positional[0];
    // Checked before any camera is started or logged in to, so a typing error costs no connection.
    // A new subcommand needs an entry here and a branch in the dispatch below, because the final
    // else sends everything left over to Events.
    const char* known[] = {"count", "list", "add", "update", "delete", "delete-all", "picture", "current", "import", "logs", "events"};
    bool isKnown = false;
    for (const char* k : known) isKnown = isKnown || sub == k;
    if (!isKnown) return Usage("unknown subcommand '" + sub + "'");
    cli::CameraOptions camera;
    std::string error;
    // Both objects exist even for a real camera, where they stay unused. The service takes a
    // reference to sim, so it is declared second and therefore destroyed first.
    camsim::CameraSim sim;
    camsim::FaceDbService db(sim);
    if (args.Has("sim")) {
        if (!StartSimulatedFaceDb(sim, db, &camera)) {
            std::fprintf(stderr, "zovra-cli faces: cannot start the simulated camera on loopback\n");
            return 1;
        }
    } else if (!cli::ParseCamera(args, &camera, &error)) {
        return Usage(error);
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    // Remains 1 when the login fails, which LoginOrReport has already reported.
    int rc = 1;
    int32_t login = cli::LoginOrReport(camera);
    // Each subcommand returns its code instead of leaving the program, so the logout and cleanup
    // below run after usage errors inside a subcommand too.
    if (login >= 0) {
        if (sub == "count") rc = Count(login);
        else if (sub == "list") rc = List(login, args);
        else if (sub == "add") rc = AddOrUpdate(login, args, true);
        else if (sub == "update") rc = AddOrUpdate(login, args, false);
        else if (sub == "delete") rc = Delete(login, args);
        else if (sub == "delete-all") rc = DeleteAll(login, args, camera.address);
        else if (sub == "picture") rc = Picture(login, args, false);
        else if (sub == "current") rc = Picture(login, args, true);
        else if (sub == "import") rc = Import(login, args);
        else if (sub == "logs") rc = Logs(login, args);
        else rc = Events(login, args);
        ZOVRA_Logout(login);
    }
    // The library is shut down before the simulated camera, so its connections are not cut off
    // from the far end first.
    ZOVRA_Cleanup();
    sim.Stop();
    return rc;
}

// Registration happens while the program's static objects are built, before main runs. The last
// list names the options that take no value, so the word after --json or --yes is not taken as
// theirs; a new switch without a value belongs there as well.
cli::CommandRegistrar registrar({"faces",
                                 "count|list|add|update|delete|delete-all|picture|current|import|logs|events ... "
                                 "(--camera ADDR [--port N] --user U --password P | --sim)",
                                 "the camera's face database and face events ('zovra-cli faces' lists the subcommands)",
                                 RunFaces, {"json", "yes", "jpg", "sim"}});

}  // namespace
