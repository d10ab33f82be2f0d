// camsim record search: the window filter and the reply document.
#include "camsim/RecordSearchService.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "camsim/CameraSim.h"
#include "camsim/HttpService.h"

namespace camsim {

// Held jointly by the service object and its route handler. Requests read these fields while
// setters write them, so both sides take lock first.
struct RecordSearchService::State {
    mutable std::mutex lock;
    std::vector<Clip> clips;
    std::string rawBody;
    std::string rawReply;
    std::string user = kDefaultUser;
    std::string password = kDefaultPassword;
};

namespace {

// The whole text has to be one base-10 number: "12a" fails at the leftover letter, and a value too
// large for long long fails through errno.
bool ParseNumber(const std::string& text, long long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old error would make a good number
    // fail.
    errno = 0;
    *value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// One pass over the source characters, so the ampersand of an entity just added is not escaped
// again.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// A clip whose times are not numbers is always listed, so tests can serve such values.
bool Overlaps(const RecordSearchService::Clip& clip, const HttpRequest& request) {
    long long from = 0, to = 0, start = 0, end = 0;
    // A window bound that is not a number switches the filter off, and the clip is listed.
    if (!ParseNumber(request.Param("StartTime"), &from) || !ParseNumber(request.Param("EndTime"), &to)) return true;
    if (!ParseNumber(clip.startTime, &start) || !ParseNumber(clip.endTime, &end)) return true;
    // Both ends are inclusive: a clip from 1000 to 1600 is listed for the window 1600 to 2000, but
    // not for 1601 to 2000.
    return start <= to && end >= from;
}

// The order of the cases matters: a raw reply goes out before the credentials are looked at, while
// a raw body still needs them. The reply is built under the lock and sent after its release, so a
// slow client does not hold up the setters.
void Serve(RecordSearchService::State& state, const HttpRequest& request, Connection& connection) {
    std::string reply;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.rawReply.empty()) {
            reply = state.rawReply;
        } else if (!request.BasicAuthorised(state.user, state.password)) {
            reply = HttpService::Response("401 Unauthorized", "text/plain", "",
                                          "WWW-Authenticate: Basic realm=\"camsim\"\r\n");
        } else if (!state.rawBody.empty()) {
            reply = HttpService::Response("200 OK", "text/xml", state.rawBody);
        } else {
            std::vector<RecordSearchService::Clip> listed;
            for (const auto& clip : state.clips) {
                if (Overlaps(clip, request)) listed.push_back(clip);
            }
            reply = HttpService::Response("200 OK", "text/xml", RecordSearchService::Document(listed));
        }
    }
    connection.Send(reply.data(), reply.size());
}

}  // namespace

// The handler captures the shared state rather than this object, so a request arriving after the
// service is destroyed still finds valid data.
RecordSearchService::RecordSearchService(HttpService& http) : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    http.Route(kPath, [state](const HttpRequest& request, Connection& connection) { Serve(*state, request, connection); });
}

RecordSearchService::~RecordSearchService() = default;

// Replaces the earlier list as a whole; a request already past the lock keeps the reply built from
// the old one.
void RecordSearchService::SetClips(const std::vector<Clip>& clips) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->clips = clips;
}

void RecordSearchService::SetRawBody(const std::string& body) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->rawBody = body;
}

void RecordSearchService::SetRawReply(const std::string& text) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->rawReply = text;
}

void RecordSearchService::SetCredentials(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->user = user;
    state_->password = password;
}

// Without clips the result is still a complete document, an empty RecordSearch element. Times and
// type are escaped too, since they are free text and need not be numbers.
std::string RecordSearchService::Document(const std::vector<Clip>& clips) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RecordSearch>\n";
    for (const Clip& clip : clips) {
        text += "<VideoClip>\n<SessionName><string>" + Escape(clip.sessionName) + "</string></SessionName>\n";
        text += "<Type><int>" + Escape(clip.type) + "</int></Type>\n";
        text += "<StartTime><int>" + Escape(clip.startTime) + "</int></StartTime>\n";
        text += "<EndTime><int>" + Escape(clip.endTime) + "</int></EndTime>\n</VideoClip>\n";
    }
    return text + "</RecordSearch>\n";
}

}  // namespace camsim
