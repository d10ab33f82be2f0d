// zovra-cli discover: the cameras on the local network that answer the search broadcast.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Json.h"
#include "zovra.h"

namespace {

// Broadcasts one search through the library and prints the answers as a table or a JSON array.
// RunDiscover owns the flow: it checks the limits, prepares a record array with known marks, runs
// the search, counts the filled records and prints them. The preparation matters because both the
// end of the list and an unmapped class are recognised by values set before the search. The small
// text helpers turn the raw bytes of a record into the printed columns.
const char kUsage[] =
    "[--max N] [--quiet MS] [--json]\n"
    "           BROADCASTS a search request on the local network (UDP ports 9985 and 9981, from local\n"
    "           port 7496) and lists the cameras that answer, until MS milliseconds pass without an\n"
    "           answer (default 1000); at most N cameras (default 64)";

// Serves as a mark set before the search; ClassText prints a record that still holds it as
// "other".
constexpr uint32_t kOtherClass = 0xFFFFFFFFu;

std::string ClassText(const ZOVRA_LanSearchRecord& r) {
    return r.deviceClass == kOtherClass ? "other" : std::to_string(r.deviceClass);
}

// Six hex pairs and five colons make 17 characters, so the buffer of 18 has just enough room for
// the terminating null. The table column is 17 wide for the same reason.
std::string Identity(const ZOVRA_LanSearchRecord& r) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", r.identity[0], r.identity[1], r.identity[2],
                  r.identity[3], r.identity[4], r.identity[5]);
    return text;
}

std::string Address(const ZOVRA_LanSearchRecord& r) {
    return std::to_string(r.address[0]) + "." + std::to_string(r.address[1]) + "." + std::to_string(r.address[2]) +
           "." + std::to_string(r.address[3]);
}

// Gives two lowercase digits per byte, in memory order, so 4 bytes 01 0a ff 00 become "010aff00".
// The callers pass 4 bytes, which fills the 8-character columns.
std::string Hex(const uint8_t* bytes, size_t size) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

int RunDiscover(const cli::Args& args) {
    const long long max = args.GetInt("max", 64);
    const long long quiet = args.GetInt("quiet", 1000);
    // The upper limit bounds the array allocated below, and a --max of 0 would leave no record to
    // search into. The check runs before ZOVRA_Init, so a usage error needs no cleanup.
    if (max < 1 || max > 4096 || quiet < 0) {
        std::fprintf(stderr, "zovra-cli discover: --max takes 1 to 4096, --quiet 0 or more\nusage: zovra-cli discover %s\n",
                     kUsage);
        return 2;
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    // The library does not say how many records it wrote: an all-zero identity marks the end.
    std::vector<ZOVRA_LanSearchRecord> records(static_cast<size_t>(max));
    // The zeroing must come before the class marks are set, since it covers the whole record and
    // would wipe them.
    std::memset(records.data(), 0, records.size() * sizeof records[0]);
    // The class is written only for the classes the library maps; others keep this mark.
    for (ZOVRA_LanSearchRecord& r : records) r.deviceClass = kOtherClass;
    const bool ok = ZOVRA_Lan_Search(records.data(), static_cast<int32_t>(max), static_cast<uint32_t>(quiet));
    if (!ok) cli::PrintFailure("the search");
    // Cleanup runs before the result is tested, so the success and failure paths share it. The
    // records stay readable afterwards because the vector belongs to this function.
    ZOVRA_Cleanup();
    if (!ok) return 1;
    const uint8_t none[6] = {};
    // Counts up to the first all-zero identity. The size test comes first in the loop, so a
    // completely full array ends the count without reading past it.
    size_t found = 0;
    while (found < records.size() && std::memcmp(records[found].identity, none, sizeof none) != 0) ++found;
    const bool json = args.Has("json");
    if (json) std::printf("[");
    if (!json && found > 0) std::printf("%-15s  %-17s  %-5s  %-8s  %-8s  %-8s  %s\n", "address", "identity", "class",
                                        "field28", "field68", "field84", "values 88 92 96");
    for (size_t i = 0; i < found; ++i) {
        const ZOVRA_LanSearchRecord& r = records[i];
        // The class is written as a JSON string even when it is a number, so "other" fits the same
        // field. The comma goes in front of each object but the first, which avoids a trailing
        // one.
        if (json) {
            std::printf("%s\n {\"address\": %s, \"identity\": %s, \"class\": %s, \"field28\": \"%s\", "
                        "\"field68\": \"%s\", \"field84\": \"%s\", \"value88\": %u, \"value92\": %u, \"value96\": %u}",
                        i == 0 ? "" : ",", cli::JsonQuote(Address(r)).c_str(), cli::JsonQuote(Identity(r)).c_str(),
                        cli::JsonQuote(ClassText(r)).c_str(), Hex(r.field28, 4).c_str(), Hex(r.field68, 4).c_str(), Hex(r.field84, 4).c_str(),
                        r.value88, r.value92, r.value96);
        } else {
            std::printf("%-15s  %-17s  %-5s  %-8s  %-8s  %-8s  %u %u %u\n", Address(r).c_str(), Identity(r).c_str(),
                        ClassText(r).c_str(), Hex(r.field28, 4).c_str(), Hex(r.field68, 4).c_str(),
                        Hex(r.field84, 4).c_str(), r.value88, r.value92, r.value96);
        }
    }
    // With no cameras this closes the array as "[]" on one line; otherwise the bracket gets a line
    // of its own.
    if (json) std::printf("%s]\n", found > 0 ? "\n" : "");
    if (!json && found == 0) std::printf("no cameras answered\n");
    return 0;
}

cli::CommandRegistrar registrar({"discover", kUsage,
                                 "find cameras by broadcasting on the local network (table or --json)", RunDiscover,
                                 {"json"}});

}  // namespace
