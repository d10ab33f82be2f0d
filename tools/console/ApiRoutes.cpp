// The console's API endpoints.
#include "console/ApiRoutes.h"

#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "console/AvailabilityRoute.h"
#include "console/EventParser.h"
#include "console/LivePictureRoute.h"
#include "console/UserRoleRoute.h"
#include "console/UserStateRoute.h"
#include "gateway/Payloads.h"

namespace console {

using nlohmann::json;

namespace {

// Answers the console's HTTP API: it identifies the caller, picks an endpoint from path and
// method, queries the store and returns JSON, CSV, a picture or a live-stream marker. Handle is
// the entry; it serves health and login without a session, sends other requests through
// Authenticate, and passes the resulting Caller to Route, which checks the role where an endpoint
// needs one. Query readers report bad parameters by throwing QueryError, which Handle turns into
// status 400, so they have to run before a response is returned. Store failures come back through
// a SqlError and become status 503. The login throttle and the live pictures are state shared
// between requests.
constexpr const char* kSessionCookie = "zovra_session";

// Roles are ordered so that a check is one comparison: an admin passes wherever an operator does.
// An unknown role gets 0, which fails each such check and which Users relies on to refuse a
// misspelt role.
int Rank(const std::string& role) {
    if (role == "admin") return 3;
    if (role == "operator") return 2;
    if (role == "viewer") return 1;
    return 0;
}

HttpResponse Json(int status, const json& body) {
    HttpResponse r;
    r.status = status;
    r.body = body.dump();
    return r;
}

HttpResponse Error(int status, const std::string& code, const std::string& message) {
    return Json(status, {{"error", code}, {"message", message}});
}

HttpResponse StoreError(const SqlError& e) {
    // The message stays in the log; the client learns only that the store failed.
    (void)e;
    return Error(503, "store_unavailable", "the store cannot answer now; try again");
}

json Iso(int64_t ms) { return gateway::IsoTime(ms); }
// Rounds to two decimals, so 37.456 becomes 3745.6, then 3746, then 37.46. A missing value is sent
// as null and the key stays in the object.
json OptReal(const std::optional<double>& v) { return v ? json(std::round(*v * 100) / 100) : json(nullptr); }

// Walks the header pair by pair: for "a=1; b=2" and name "b", the first pair fails, the second
// loses its leading space and gives "2". The name must match whole, the first match wins, and a
// value may itself contain '='. An absent cookie and an empty one both return empty text.
std::string Cookie(const HttpRequest& request, const std::string& name) {
    const std::string header = request.Header("cookie");
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(at, end - at);
        const size_t first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? "" : pair.substr(first);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        at = end + 1;
    }
    return {};
}

// Accepts the text only if strtoll stops at its very end, so "12x" fails. The output is written on
// success alone, which lets callers keep a preset default. The length limit of 19 is the digit
// count of the largest int64_t.
bool ParseInt(const std::string& text, int64_t* out) {
    if (text.empty() || text.size() > 19) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == nullptr || *end != '\0') return false;
    *out = v;
    return true;
}

// A time in a query: ISO 8601 UTC or milliseconds since 1970.
bool ParseTime(const std::string& text, int64_t* ms) { return ParseIsoMs(text, ms) || ParseInt(text, ms); }

struct QueryError {
    std::string message;
};

// The filter parameters shared by screenings, their CSV, fevers and statistics.
ScreeningFilter ReadFilter(const std::map<std::string, std::string>& q) {
    ScreeningFilter f;
    // Returns a null pointer for an absent parameter, so a parameter given with no value is still
    // seen and can be refused. The pointer refers into q and is used only within this function.
    auto get = [&](const char* k) -> const std::string* {
        auto it = q.find(k);
        return it == q.end() ? nullptr : &it->second;
    };
    if (const std::string* c = get("camera")) {
        if (c->empty() || c->size() > 64) throw QueryError{"camera: 1 to 64 characters"};
        f.camera = *c;
    }
    for (const char* key : {"from", "to"}) {
        if (const std::string* t = get(key)) {
            int64_t ms = 0;
            if (!ParseTime(*t, &ms)) throw QueryError{std::string(key) + ": an ISO 8601 UTC time or milliseconds since 1970"};
            (std::string(key) == "from" ? f.fromMs : f.toMs) = ms;
        }
    }
    if (const std::string* v = get("fever")) {
        if (*v != "true" && *v != "false") throw QueryError{"fever: true or false"};
        f.feverOnly = *v == "true";
    }
    if (const std::string* v = get("acknowledged")) {
        if (*v != "true" && *v != "false") throw QueryError{"acknowledged: true or false"};
        f.acknowledged = *v == "true";
    }
    if (const std::string* v = get("min_temperature")) {
        char* end = nullptr;
        const double d = std::strtod(v->c_str(), &end);
        // strtod also accepts "nan" and "inf", which make no usable threshold, hence the finite
        // test. The empty check is separate because strtod stops at the end of an empty text and
        // looks successful.
        if (v->empty() || *end != '\0' || !std::isfinite(d)) throw QueryError{"min_temperature: a number"};
        f.minTemperature = d;
    }
    return f;
}

// Without the parameter a page has 100 entries. A value outside 1..1000 is refused, not clamped;
// the lower bound also guarantees that a full page has a last row to build the next cursor from.
int ReadLimit(const std::map<std::string, std::string>& q) {
    auto it = q.find("limit");
    if (it == q.end()) return 100;
    int64_t n = 0;
    if (!ParseInt(it->second, &n) || n < 1 || n > 1000) throw QueryError{"limit: 1..1000"};
    return static_cast<int>(n);
}

// Time alone cannot mark a position, since several rows may share a millisecond; the id separates
// them. Time 1700000000000 with id 42 gives "1700000000000.42", which ReadCursor splits at the dot
// again.
std::string CursorText(const PageCursor& c) { return std::to_string(c.timeMs) + "." + std::to_string(c.id); }

std::optional<PageCursor> ReadCursor(const std::map<std::string, std::string>& q) {
    auto it = q.find("cursor");
    if (it == q.end()) return std::nullopt;
    const size_t dot = it->second.find('.');
    PageCursor c;
    // Both halves must parse. A cursor without a dot, or with an empty half such as "42.", is
    // refused; falling back to the first page would make a paging client start over unnoticed.
    if (dot == std::string::npos || !ParseInt(it->second.substr(0, dot), &c.timeMs) ||
        !ParseInt(it->second.substr(dot + 1), &c.id)) {
        throw QueryError{"cursor: the \"next\" value of the previous page"};
    }
    return c;
}

json ScreeningJson(const Screening& s) {
    return {{"id", s.id},
            {"event_id", s.eventId},
            {"camera", s.camera},
            {"track_id", s.trackId},
            {"started", Iso(s.startedMs)},
            {"ended", Iso(s.endedMs)},
            {"highest", OptReal(s.highest)},
            {"fever", s.fever},
            {"mask", s.mask ? json(*s.mask) : json(nullptr)},
            {"face_match", s.faceMatch ? json(*s.faceMatch) : json(nullptr)}};
}

json FeverJson(const Fever& f) {
    json pictures = json::array();
    for (const PictureRef& p : f.pictures) {
        pictures.push_back({{"id", p.id}, {"kind", p.kind}, {"content_type", p.contentType},
                            {"url", "/api/pictures/" + std::to_string(p.id)}});
    }
    json ack = nullptr;
    if (f.ackedMs) {
        ack = {{"by", f.ackedBy.value_or("")}, {"at", Iso(*f.ackedMs)}, {"note", f.ackNote.value_or("")}};
    }
    // The stored box is JSON text. Parsing without exceptions gives a discarded value on bad text,
    // and that would not serialise as valid JSON, so it is replaced by null and the rest of the
    // fever is still delivered.
    json box = f.box.empty() ? json(nullptr) : json::parse(f.box, nullptr, false);
    if (box.is_discarded()) box = nullptr;
    return {{"id", f.id},           {"event_id", f.eventId},           {"camera", f.camera},
            {"track_id", f.trackId}, {"time", Iso(f.atMs)},             {"temperature", OptReal(f.temperature)},
            {"threshold", OptReal(f.threshold)}, {"box", box},          {"pictures", pictures},
            {"acknowledgement", ack}};
}

// The prefix test also admits "application/json; charset=utf-8". A wrong content type, malformed
// JSON and JSON that is not an object all give nullopt, so a caller has a single failure to answer
// and may then use find on the result.
std::optional<json> Body(const HttpRequest& request) {
    if (request.Header("content-type").rfind("application/json", 0) != 0) return std::nullopt;
    json doc = json::parse(request.body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    return doc;
}

// A missing key and a value of another type both read as empty text, so callers that require a
// value need only test for empty. Acknowledge checks the type itself first because there an empty
// note is allowed.
std::string BodyText(const json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool ValidUserName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                        c == '.' || c == '@';
        if (!ok) return false;
    }
    return true;
}

// /api/fevers/17/acknowledge -> ["api", "fevers", "17", "acknowledge"]
std::vector<std::string> Segments(const std::string& path) {
    std::vector<std::string> out;
    // Starts behind the leading slash and skips empty parts, so "/api//cameras/" gives the same
    // two segments as "/api/cameras". The segments are not percent-decoded.
    size_t at = 1;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (end > at) out.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace

// Splits at '&' and '=' before decoding, so an encoded separator stays part of its value:
// "camera=a%26b" gives camera the value "a&b". If a name is repeated, the last value wins; a name
// without '=' gets an empty value.
std::map<std::string, std::string> ParseQuery(const std::string& query) {
    std::map<std::string, std::string> out;
    auto decode = [](const std::string& s) {
        std::string r;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+') {
                r.push_back(' ');
            } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
                // Both digits are checked beforehand, so "%41" becomes "A" while an incomplete
                // escape, as in "50%", is kept literally. The extra step of 2 passes over the
                // digits.
                r.push_back(static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16)));
                i += 2;
            } else {
                r.push_back(s[i]);
            }
        }
        return r;
    };
    size_t at = 0;
    while (at < query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (!pair.empty()) out[decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
        at = end + 1;
    }
    return out;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles inner quotes:
// a"b becomes "a""b", which a CSV reader turns back into a"b.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

ApiRoutes::ApiRoutes(Store& store, const ConsoleConfig& config, ServiceStatus status)
    : store_(store), config_(config), status_(std::move(status)) {}

HttpResponse ApiRoutes::Handle(const HttpRequest& request) {
    try {
        // Answered before authentication, so a monitor needs no account.
        if (request.path == "/health" && request.method == "GET") return Health();
        if (request.path == "/api/login") {
            if (request.method != "POST") return Error(405, "method_not_allowed", "POST only");
            return Login(request);
        }
        HttpResponse refusal;
        std::optional<Caller> caller = Authenticate(request, &refusal);
        if (!caller) return refusal;
        // When no metrics source was supplied, the request goes on to Route, which answers 404
        // because the path has no "api" segment.
        if (request.path == "/metrics" && request.method == "GET" && status_.metrics) {
            HttpResponse r;
            r.contentType = "text/plain; version=0.0.4";
            r.body = status_.metrics();
            return r;
        }
        return Route(request, *caller);
    } catch (const QueryError& e) {
        return Error(400, "bad_request", e.message);
    }
}

// Returns the caller, or nullopt with *refusal filled in. A bearer token takes precedence: if it
// is unknown, the request fails even when a valid cookie came along. Both kinds of secret are
// looked up by their hash.
std::optional<ApiRoutes::Caller> ApiRoutes::Authenticate(const HttpRequest& request, HttpResponse* refusal) {
    SqlError error;
    Caller caller;
    const std::string authorization = request.Header("authorization");
    if (authorization.rfind("Bearer ", 0) == 0) {
        std::optional<Principal> p = store_.FindToken(TokenHash(authorization.substr(7)), &error);
        // An empty result has two meanings, told apart by error.fault: the store failed, answered
        // with 503, or the token does not exist, answered with 401. Without the distinction a
        // store outage would look to clients like a revoked token.
        if (!p) {
            *refusal = error.fault != SqlFault::None ? StoreError(error) : Error(401, "unauthenticated", "unknown API token");
            return std::nullopt;
        }
        caller.who = *p;
        return caller;
    }
    const std::string session = Cookie(request, kSessionCookie);
    if (session.empty()) {
        *refusal = Error(401, "unauthenticated", "log in (POST /api/login) or send an API token");
        return std::nullopt;
    }
    caller.sessionHash = TokenHash(session);
    std::optional<Principal> p = store_.FindSession(caller.sessionHash, gateway::NowUnixMs(), &error);
    if (!p) {
        *refusal = error.fault != SqlFault::None ? StoreError(error) : Error(401, "unauthenticated", "the session has ended");
        return std::nullopt;
    }
    caller.who = *p;
    // Route uses this flag to delete the session on logout and to reveal the CSRF token, neither
    // of which applies to an API token.
    caller.cookie = true;
    // A cookie comes with every request the browser makes, so a change needs the session's token
    // in a header too, which another site cannot read or set.
    const bool changes = request.method != "GET" && request.method != "HEAD";
    // Requests with an API token returned earlier and skip this check, because a browser does not
    // attach an Authorization bearer header by itself.
    if (changes && !SameSecret(request.Header("x-csrf-token"), caller.who.csrf)) {
        *refusal = Error(403, "csrf", "state-changing requests need the session's X-CSRF-Token header");
        return std::nullopt;
    }
    return caller;
}

HttpResponse ApiRoutes::Health() {
    SqlError error;
    // The row count serves as a probe: a negative result means the store did not answer. Status
    // 503 then lets a monitor judge by the status code alone.
    const int64_t cameras = store_.Count("cameras", &error);
    json body = {{"status", cameras >= 0 ? "ok" : "degraded"}, {"store", cameras >= 0 ? "ok" : "unavailable"}};
    if (status_.json) {
        json recorder = json::parse(status_.json(), nullptr, false);
        // Recorder text that does not parse is left out, so it cannot spoil the health answer.
        if (!recorder.is_discarded()) body["recorder"] = recorder;
    }
    return Json(cameras >= 0 ? 200 : 503, body);
}

HttpResponse ApiRoutes::Login(const HttpRequest& request) {
    std::optional<json> body = Body(request);
    if (!body) return Error(400, "bad_request", "send {\"user\": ..., \"password\": ...} as application/json");
    const std::string user = BodyText(*body, "user"), password = BodyText(*body, "password");
    // Runs ahead of throttle, store and hashing, so malformed input costs little and leaves no
    // failure on record. The upper limit bounds the text that has to be hashed.
    if (!ValidUserName(user) || password.empty() || password.size() > 1024) {
        return Error(400, "bad_request", "user and password are required");
    }
    const int64_t now = gateway::NowUnixMs();
    // The prefixes keep the two kinds of key apart, since a valid user name may consist of digits
    // and dots like an address. Counting by user slows guessing at one account from many
    // addresses; counting by address slows one client trying many names.
    const std::string userKey = "user:" + user, addressKey = "address:" + request.remote;
    const int64_t wait = std::max(throttle_.WaitSeconds(userKey, now), throttle_.WaitSeconds(addressKey, now));
    if (wait > 0) {
        HttpResponse r = Error(429, "throttled", "too many failed logins; try again later");
        r.headers.push_back({"Retry-After", std::to_string(wait)});
        return r;
    }
    SqlError error;
    std::optional<User> found = store_.FindUser(user, &error);
    // A store failure leaves here before the throttle is touched, so an outage does not count as a
    // failed login.
    if (!found && error.fault != SqlFault::None) return StoreError(error);
    // A made-up name costs the same hash as a real one.
    static const std::string decoy = HashPassword(RandomToken(16));
    // VerifyPassword stands on the left of the && so that it runs for unknown names too; the other
    // order would skip the hash and let the response time reveal which names exist. The has_value
    // test then rejects a match against the decoy.
    const bool ok = VerifyPassword(found ? found->passwordHash : decoy, password) && found.has_value();
    // A disabled account answers like a wrong password, so a guesser learns nothing about it.
    const bool disabled = ok && found->disabledMs != 0;
    if (!ok || disabled) {
        throttle_.Failed(userKey, now);
        throttle_.Failed(addressKey, now);
        store_.Audit(user, "login.failed", "from " + request.remote + (disabled ? " (account disabled)" : ""), now, &error);
        return Error(401, "unauthenticated", "wrong user name or password");
    }
    // Only the user's count is cleared. If the address were cleared as well, someone with one
    // working account could reset it between guesses at other accounts.
    throttle_.Succeeded(userKey);
    const std::string token = RandomToken(), csrf = RandomToken(16);
    // The cast comes before the multiplication so that it is done in 64 bits: 600 hours are
    // 2,160,000,000 ms, more than a 32-bit int holds. Twelve hours give 43,200,000 ms here and a
    // Max-Age of 43,200 seconds below.
    const int64_t expires = now + static_cast<int64_t>(config_.http.sessionHours) * 3600000;
    // The store gets the hash, and the plain token leaves only in the cookie. The session must be
    // stored before the cookie is sent, otherwise the client would hold a token that no lookup
    // finds.
    if (!store_.CreateSession(TokenHash(token), user, csrf, expires, &error)) return StoreError(error);
    HttpResponse r = Json(200, {{"user", user}, {"role", found->role}, {"csrf_token", csrf}, {"expires", Iso(expires)}});
    // HttpOnly keeps scripts from reading the token, and for that reason the CSRF token is
    // returned in the body, where the page can pick it up for its header.
    std::string cookie = std::string(kSessionCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                         std::to_string(config_.http.sessionHours * 3600);
    // Added only with TLS, because browsers generally do not send a Secure cookie back over plain
    // HTTP and the login would appear to be lost.
    if (config_.http.tls()) cookie += "; Secure";
    r.headers.push_back({"Set-Cookie", cookie});
    return r;
}

// Tests the endpoints from top to bottom and returns at the first match. Endpoints without a call
// to need are open to each authenticated caller; 2 asks for an operator and 3 for an admin.
HttpResponse ApiRoutes::Route(const HttpRequest& request, const Caller& caller) {
    const std::vector<std::string> s = Segments(request.path);
    const std::string& m = request.method;
    const int rank = Rank(caller.who.role);
    const auto q = ParseQuery(request.query);
    SqlError error;
    auto need = [&](int wanted) { return rank >= wanted; };
    auto forbidden = [&] { return Error(403, "forbidden", "the role " + caller.who.role + " may not do this"); };

    if (s.size() < 2 || s[0] != "api") return Error(404, "not_found", "no such endpoint");
    const std::string& what = s[1];
    if (what == "logout" && s.size() == 2 && m == "POST") {
        if (caller.cookie) store_.DeleteSession(caller.sessionHash, &error);
        HttpResponse r;
        r.status = 204;
        // An empty value with Max-Age 0 makes the browser drop the cookie. Path has to equal the
        // one used at login, or the browser would treat it as a different cookie and keep the old
        // one.
        r.headers.push_back({"Set-Cookie", std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0"});
        return r;
    }
    if (what == "session" && s.size() == 2 && m == "GET") {
        json body = {{"user", caller.who.user}, {"role", caller.who.role}};
        // Lets a reloaded page recover the token it needs for changes, since the login response is
        // gone by then.
        if (caller.cookie) body["csrf_token"] = caller.who.csrf;
        return Json(200, body);
    }
    if (what == "cameras" && s.size() == 2 && m == "GET") {
        std::vector<CameraRow> rows;
        if (!store_.Cameras(&rows, &error)) return StoreError(error);
        json list = json::array();
        for (const CameraRow& c : rows) {
            // A camera without a stored state and one whose state does not parse both show null,
            // so one bad row does not cost the whole list.
            json state = c.state ? json::parse(*c.state, nullptr, false) : json(nullptr);
            if (state.is_discarded()) state = nullptr;
            // A change time of 0 or less is sent as null, as it would otherwise read as a date in
            // 1970.
            list.push_back({{"id", c.id}, {"prefix", c.prefix}, {"online", c.online},
                            {"changed", c.changedMs > 0 ? Iso(c.changedMs) : json(nullptr)}, {"state", state}});
        }
        return Json(200, {{"cameras", list}});
    }
    if (what == "cameras" && s.size() == 4 && s[3] == "live.jpg" && m == "GET") {
        return LivePictureResponse(livePictures_, s[2], gateway::NowUnixMs());
    }
    if (what == "screenings" && s.size() == 2 && m == "GET") return Screenings(request, false);
    if (what == "screenings.csv" && s.size() == 2 && m == "GET") return Screenings(request, true);
    if (what == "fevers") {
        if (s.size() == 2 && m == "GET") return Fevers(request);
        int64_t id = 0;
        // An id that is not a number cannot name a fever, so it gets the same 404 as an unknown
        // number.
        if (s.size() < 3 || !ParseInt(s[2], &id)) return Error(404, "not_found", "no such fever");
        if (s.size() == 3 && m == "GET") {
            std::optional<Fever> f = store_.FindFever(id, &error);
            if (!f) return error.fault != SqlFault::None ? StoreError(error) : Error(404, "not_found", "no such fever");
            return Json(200, FeverJson(*f));
        }
        if (s.size() == 4 && s[3] == "acknowledge" && m == "POST") {
            if (!need(2)) return forbidden();
            return Acknowledge(request, caller, id);
        }
    }
    if (what == "pictures" && s.size() == 3 && m == "GET") {
        int64_t id = 0;
        if (!ParseInt(s[2], &id)) return Error(404, "not_found", "no such picture");
        std::optional<Picture> p = store_.FindPicture(id, &error);
        if (!p) return error.fault != SqlFault::None ? StoreError(error) : Error(404, "not_found", "no such picture");
        HttpResponse r;
        r.contentType = p->contentType;
        r.body = std::move(p->data);
        // "private" keeps shared caches from storing a picture that needs a login; the browser
        // itself may reuse it for 86400 seconds, one day.
        r.headers.push_back({"Cache-Control", "private, max-age=86400"});
        return r;
    }
    if (what == "statistics" && s.size() == 2 && m == "GET") return Statistics(request);
    if (what == "availability" && s.size() == 2 && m == "GET") return AvailabilityHistory(store_, q);
    if (what == "live" && s.size() == 2 && m == "GET") {
        HttpResponse r;
        // Only marks the response as a live stream and carries its options; no event is written
        // here.
        r.live = true;
        int64_t after = -1;
        const std::string last = request.Header("last-event-id");
        // A browser's EventSource sends the last id it saw when it reconnects. A missing,
        // malformed or negative id is ignored instead of refused, so the stream still opens, just
        // without a resume point.
        if (!last.empty() && ParseInt(last, &after) && after >= 0) r.liveAfter = after;
        auto updates = q.find("updates");
        if (updates != q.end() && updates->second != "true" && updates->second != "false") {
            return Error(400, "bad_request", "updates: true or false");
        }
        r.liveUpdates = updates != q.end() && updates->second == "true";
        return r;
    }
    if (what == "store" && s.size() == 2 && m == "GET") {
        json counts = json::object();
        for (const char* t : {"screenings", "fevers", "pictures", "alarms", "face_events"}) counts[t] = store_.Count(t, &error);
        return Json(200, {{"kind", store_.Dialect()}, {"size_bytes", store_.SizeBytes()}, {"rows", counts},
                          {"retention", {{"screenings_days", config_.retention.screeningsDays},
                                         {"pictures_days", config_.retention.picturesDays}}}});
    }
    // This route and the enable and disable routes have to stand before the general "users"
    // branch, which returns for whatever users path reaches it.
    if (what == "users" && s.size() == 4 && s[3] == "role" && m == "POST") {
        if (!need(3)) return forbidden();
        return ChangeUserRole(store_, caller.who.user, s[2], request.body);
    }
    if (what == "users" && s.size() == 4 && (s[3] == "disable" || s[3] == "enable") && m == "POST") {
        if (!need(3)) return forbidden();
        return SetUserState(store_, caller.who.user, s[2], s[3] == "disable");
    }
    if (what == "users") {
        if (!need(3)) return forbidden();
        return Users(request, caller, s.size() == 3 ? s[2] : std::string());
    }
    if (what == "tokens" && s.size() == 2 && m == "POST") {
        if (!need(3)) return forbidden();
        return Tokens(request, caller);
    }
    if (what == "audit" && s.size() == 2 && m == "GET") {
        if (!need(3)) return forbidden();
        std::vector<AuditRow> rows;
        if (!store_.AuditLog(ReadLimit(q), &rows, &error)) return StoreError(error);
        json list = json::array();
        for (const AuditRow& a : rows) {
            list.push_back({{"id", a.id}, {"time", Iso(a.atMs)}, {"actor", a.actor}, {"action", a.action}, {"detail", a.detail}});
        }
        return Json(200, {{"audit", list}});
    }
    // A known path with a method it does not take can end here too, for example DELETE on
    // /api/fevers/17.
    return Error(404, "not_found", "no such endpoint");
}

// Filter and cursor are read for both forms before anything is sent, so a bad parameter still
// becomes a 400. The limit applies to JSON only; the CSV export runs to the last matching row.
HttpResponse ApiRoutes::Screenings(const HttpRequest& request, bool csv) {
    const auto q = ParseQuery(request.query);
    const ScreeningFilter filter = ReadFilter(q);
    std::optional<PageCursor> cursor = ReadCursor(q);
    SqlError error;
    if (!csv) {
        const int limit = ReadLimit(q);
        json list = json::array();
        PageCursor last;
        if (!store_.Screenings(filter, cursor, limit,
                               [&](const Screening& s) {
                                   list.push_back(ScreeningJson(s));
                                   // Each row overwrites the position, so after the call it holds
                                   // the last row of the page.
                                   last = {s.endedMs, s.id};
                               },
                               &error)) {
            return StoreError(error);
        }
        // A full page is taken as a sign of more. If exactly 100 rows remain at limit 100, the
        // client gets a cursor, and the following page is empty with "next" null.
        const bool more = static_cast<int>(list.size()) == limit;
        return Json(200, {{"screenings", list}, {"next", more ? json(CursorText(last)) : json(nullptr)}});
    }
    HttpResponse r;
    r.contentType = "text/csv; charset=utf-8";
    r.headers.push_back({"Content-Disposition", "attachment; filename=\"screenings.csv\""});
    Store* store = &store_;
    // The function is called after this method has returned, so it takes copies of the filter and
    // the cursor and a plain pointer to the store, and nothing that refers to the request. The
    // store has to outlive the transfer.
    r.stream = [store, filter, cursor](const std::function<bool(const std::string&)>& write) {
        if (!write("id,event_id,camera,track_id,started,ended,highest,fever,mask,face_match\r\n")) return false;
        // Page by page, so neither memory nor a read transaction grows with the export.
        std::optional<PageCursor> after = cursor;
        for (;;) {
            std::string chunk;
            int rows = 0;
            PageCursor last;
            SqlError pageError;
            char degrees[32];
            if (!store->Screenings(filter, after, 2000,
                                   [&](const Screening& s) {
                                       ++rows;
                                       last = {s.endedMs, s.id};
                                       // The buffer is filled only when there is a temperature and
                                       // is read below under the same condition, so a row without
                                       // one cannot show the figure of the row before.
                                       if (s.highest) std::snprintf(degrees, sizeof degrees, "%.2f", *s.highest);
                                       chunk += std::to_string(s.id) + "," + CsvField(s.eventId) + "," + CsvField(s.camera) +
                                                "," + CsvField(s.trackId) + "," + gateway::IsoTime(s.startedMs) + "," +
                                                gateway::IsoTime(s.endedMs) + "," + (s.highest ? degrees : "") + "," +
                                                (s.fever ? "true" : "false") + "," + (s.mask ? CsvField(*s.mask) : "") + "," +
                                                (s.faceMatch ? std::to_string(*s.faceMatch) : "") + "\r\n";
                                   },
                                   &pageError)) {
                return false;  // the body ends short: the client sees a broken transfer, not a complete file
            }
            // A false result from write ends the export early, which saves querying further pages
            // for a client that has gone.
            if (!chunk.empty() && !write(chunk)) return false;
            // A short page is the last one. 4500 rows are read as 2000, 2000 and 500; with exactly
            // 4000, a third query finds nothing, writes nothing and ends the export.
            if (rows < 2000) return true;
            after = last;
        }
    };
    return r;
}

HttpResponse ApiRoutes::Fevers(const HttpRequest& request) {
    const auto q = ParseQuery(request.query);
    const ScreeningFilter filter = ReadFilter(q);
    const int limit = ReadLimit(q);
    std::vector<Fever> rows;
    SqlError error;
    if (!store_.Fevers(filter, ReadCursor(q), limit, &rows, &error)) return StoreError(error);
    json list = json::array();
    for (const Fever& f : rows) list.push_back(FeverJson(f));
    const bool more = static_cast<int>(rows.size()) == limit;
    // rows.back() is valid here because "more" means the row count equals the limit, which is at
    // least 1.
    return Json(200, {{"fevers", list},
                      {"next", more ? json(CursorText({rows.back().atMs, rows.back().id})) : json(nullptr)}});
}

HttpResponse ApiRoutes::Acknowledge(const HttpRequest& request, const Caller& caller, int64_t id) {
    std::string note;
    // The note is optional, so a request without a body is accepted, and then no JSON content type
    // is needed either.
    if (!request.body.empty()) {
        std::optional<json> body = Body(request);
        if (!body) return Error(400, "bad_request", "send {\"note\": ...} as application/json");
        auto it = body->find("note");
        // An absent or null note counts as empty. A number or an object is refused, because
        // BodyText would turn it into empty text and the note would be lost silently.
        if (it != body->end() && !it->is_string() && !it->is_null()) return Error(400, "bad_request", "note: a string");
        note = BodyText(*body, "note");
        if (note.size() > 2000) return Error(400, "bad_request", "note: at most 2000 bytes");
    }
    SqlError error;
    // The store reports the outcome in one call; there is no separate check beforehand that a
    // second acknowledgement could slip past. Only Done goes on to read the fever again, so the
    // answer shows the acknowledgement as stored.
    switch (store_.Acknowledge(id, caller.who.user, note, gateway::NowUnixMs(), &error)) {
    case AckResult::Done: break;
    case AckResult::NotFound: return Error(404, "not_found", "no such fever");
    case AckResult::Already: return Error(409, "already_acknowledged", "this fever was acknowledged already");
    case AckResult::Failed: return StoreError(error);
    }
    std::optional<Fever> f = store_.FindFever(id, &error);
    if (!f) return StoreError(error);
    return Json(200, FeverJson(*f));
}

HttpResponse ApiRoutes::Statistics(const HttpRequest& request) {
    const auto q = ParseQuery(request.query);
    ScreeningFilter filter = ReadFilter(q);
    auto it = q.find("bucket");
    const std::string bucket = it == q.end() ? "hour" : it->second;
    if (bucket != "hour" && bucket != "day") throw QueryError{"bucket: hour or day"};
    // Bucket widths in milliseconds: 3600000 for an hour and 86400000 for a day.
    const int64_t bucketMs = bucket == "hour" ? 3600000 : 86400000;
    std::vector<StatisticsRow> rows;
    SqlError error;
    if (!store_.Statistics(bucketMs, filter, &rows, &error)) return StoreError(error);
    json list = json::array();
    for (const StatisticsRow& r : rows) {
        list.push_back({{"start", Iso(r.bucketMs)}, {"screened", r.screened}, {"fevers", r.fevers}, {"highest", OptReal(r.highest)}});
    }
    return Json(200, {{"bucket", bucket}, {"rows", list}});
}

// An empty name means the collection, for listing and for creating or updating; a given name means
// one account, for deletion. Route has already required an admin.
HttpResponse ApiRoutes::Users(const HttpRequest& request, const Caller& caller, const std::string& name) {
    SqlError error;
    const int64_t now = gateway::NowUnixMs();
    if (request.method == "GET" && name.empty()) {
        std::vector<User> users;
        if (!store_.Users(&users, &error)) return StoreError(error);
        json list = json::array();
        for (const User& u : users) {
            // The fields are chosen one by one, which keeps the password hash out of the answer.
            list.push_back({{"name", u.name}, {"role", u.role}, {"created", Iso(u.createdMs)}, {"disabled", u.disabledMs != 0},
                            {"disabled_at", u.disabledMs != 0 ? json(Iso(u.disabledMs)) : json(nullptr)}});
        }
        return Json(200, {{"users", list}});
    }
    if (request.method == "POST" && name.empty()) {
        std::optional<json> body = Body(request);
        if (!body) return Error(400, "bad_request", "send {\"name\", \"role\", \"password\"} as application/json");
        User u{BodyText(*body, "name"), BodyText(*body, "role"), "", now};
        const std::string password = BodyText(*body, "password");
        if (!ValidUserName(u.name)) return Error(400, "bad_request", "name: 1 to 64 letters, digits or _ - . @");
        if (Rank(u.role) == 0) return Error(400, "bad_request", "role: viewer, operator or admin");
        if (password.size() < 8 || password.size() > 1024) return Error(400, "bad_request", "password: 8 to 1024 bytes");
        u.passwordHash = HashPassword(password);
        // HashPassword signals failure with an empty result. Stopping here keeps an account
        // without a usable hash out of the store.
        if (u.passwordHash.empty()) return Error(500, "internal", "cannot hash the password");
        // The comparison is with the current role, so admins may still send their own name with an
        // unchanged role to set a new password.
        if (u.name == caller.who.user && u.role != caller.who.role) {
            return Error(409, "conflict", "an admin cannot change their own role");
        }
        // One call covers both cases, and its result tells them apart: Created gives status 201
        // and the audit action "user.create", Done gives 200 and "user.update".
        const UserStateResult result = store_.UpdateUser(u, &error);
        if (result == UserStateResult::LastAdmin) return Error(409, "last_admin", "the last enabled admin must stay an admin");
        if (result != UserStateResult::Done && result != UserStateResult::Created) return StoreError(error);
        const bool created = result == UserStateResult::Created;
        store_.Audit(caller.who.user, created ? "user.create" : "user.update", u.name + " as " + u.role, now, &error);
        return Json(created ? 201 : 200, {{"name", u.name}, {"role", u.role}});
    }
    if (request.method == "DELETE" && !name.empty()) {
        if (name == caller.who.user) return Error(409, "conflict", "an admin cannot delete their own account");
        // The store decides whether this is the last enabled admin and refuses the deletion, so
        // the console cannot be left without someone to manage it. Only Done reaches the audit
        // entry below.
        switch (store_.DeleteUser(name, &error)) {
        case UserStateResult::NotFound: return Error(404, "not_found", "no such user");
        case UserStateResult::LastAdmin: return Error(409, "last_admin", "the last enabled admin cannot be removed");
        case UserStateResult::Done: break;
        default: return StoreError(error);
        }
        store_.Audit(caller.who.user, "user.delete", name, now, &error);
        HttpResponse r;
        r.status = 204;
        return r;
    }
    return Error(405, "method_not_allowed", "GET or POST /api/users, DELETE /api/users/NAME");
}

HttpResponse ApiRoutes::Tokens(const HttpRequest& request, const Caller& caller) {
    std::optional<json> body = Body(request);
    if (!body) return Error(400, "bad_request", "send {\"label\", \"user\"} as application/json");
    const std::string label = BodyText(*body, "label");
    std::string user = BodyText(*body, "user");
    // Without a user in the body, the token is issued for the caller.
    if (user.empty()) user = caller.who.user;
    if (label.empty() || label.size() > 200) return Error(400, "bad_request", "label: 1 to 200 bytes");
    SqlError error;
    // Checked first so that a misspelt name gets a clear 404 and no token is made for it. As
    // elsewhere, error.fault separates an unknown user from a store failure.
    if (!store_.FindUser(user, &error)) {
        return error.fault != SqlFault::None ? StoreError(error) : Error(404, "not_found", "no such user");
    }
    const std::string token = RandomToken();
    const int64_t now = gateway::NowUnixMs();
    if (!store_.CreateToken(TokenHash(token), label, user, now, &error)) return StoreError(error);
    // The audit entry records the label and the user but not the token, which would otherwise stay
    // readable in the log.
    store_.Audit(caller.who.user, "token.create", label + " for " + user, now, &error);
    // The token is shown this once; the store keeps only its hash.
    return Json(201, {{"token", token}, {"label", label}, {"user", user}});
}

}  // namespace console
