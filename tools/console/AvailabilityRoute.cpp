// GET /api/availability.
#include "console/AvailabilityRoute.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "console/EventParser.h"
#include "console/RouteReply.h"
#include "gateway/Payloads.h"

namespace console {

namespace {

// Answers with the online and offline changes since a start time, which is 24 hours back unless
// the query gives one. A bad time ends in 400 before the store is asked, and a store that cannot
// answer ends in 503.
constexpr int kMaxChanges = 20000;

}  // namespace

HttpResponse AvailabilityHistory(Store& store, const std::map<std::string, std::string>& q) {
    const int64_t now = gateway::NowUnixMs();
    int64_t from = now - 24 * 3600 * 1000LL;
    auto it = q.find("from");
    if (it != q.end() && !ParseIsoMs(it->second, &from)) {
        char* end = nullptr;
        const long long ms = std::strtoll(it->second.c_str(), &end, 10);
        // Reached only when the ISO form did not parse. Text left after the digits, as in "12x", a
        // negative number or more than 19 characters is refused; "1700000000000" passes.
        if (it->second.empty() || it->second.size() > 19 || *end != '\0' || ms < 0) {
            return ErrorReply(400, "bad_request", "from: an ISO 8601 UTC time or milliseconds since 1970");
        }
        from = ms;
    }
    std::vector<AvailabilityChange> rows;
    SqlError error;
    // Asks for one row above the cap to learn whether more exist: 20001 rows set truncated and
    // lose the last, while exactly 20000 are complete.
    if (!store.AvailabilityChanges(from, kMaxChanges + 1, &rows, &error)) {
        return ErrorReply(503, "store_unavailable", "the store cannot answer now; try again");
    }
    const bool truncated = rows.size() > static_cast<size_t>(kMaxChanges);
    if (truncated) rows.resize(kMaxChanges);
    nlohmann::json list = nlohmann::json::array();
    for (const AvailabilityChange& c : rows) {
        list.push_back({{"subject", c.subject}, {"online", c.online}, {"at", gateway::IsoTime(c.atMs)}});
    }
    return JsonReply(200, {{"from", gateway::IsoTime(from)}, {"changes", list}, {"truncated", truncated}});
}

}  // namespace console
