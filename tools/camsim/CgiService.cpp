// camsim CGI service: request parsing, Basic authorization and the settings documents.
#include "camsim/CgiService.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "camsim/CameraSim.h"
#include "camsim/HttpService.h"

namespace camsim {

// Everything the serving code and the public setters share, kept in one block that registered
// handlers co-own. Handlers read it on connection threads while tests change it, so every access
// after construction takes lock. The requests list only grows, which makes its size a running
// total for waiters.
struct CgiService::State {
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    int structVersion = 1;
    int offsetX = 0;
    int offsetY = 130;
    std::set<std::string> omitted;
    std::string user = kDefaultUser;
    std::string password = kDefaultPassword;
    std::map<std::string, std::string> rawReplies;
    bool keepOpen = false;
    bool silent = false;
    std::vector<std::string> requests;
};

namespace {

// Takes the group name from the request line alone, so text in a header can't be mistaken for it.
// For "GET /cgi/x?Group=VideoOffsetInfo&a=1 HTTP/1.1" the result is "VideoOffsetInfo", cut at the
// "&"; without further parameters the space before "HTTP/1.1" ends it. No "Group=" gives an empty
// name.
std::string GroupOf(const std::string& head) {
    std::string line = head.substr(0, head.find("\r\n"));
    size_t at = line.find("Group=");
    if (at == std::string::npos) return {};
    at += 6;
    size_t end = line.find_first_of("& ", at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// status is the code with its reason phrase. Each line in extraHeaders must bring its own CRLF,
// because the Connection header is appended directly after it.
std::string HttpResponse(const char* status, const std::string& body, const char* extraHeaders = "") {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
}

// Builds the body from the current values; the caller must hold state.lock, since nothing is
// locked here. An unknown group yields an empty string, which Answer turns into a 404. A known
// group whose keys are all omitted still yields its wrapper elements, so it stays a 200.
std::string Document(const CgiService::State& state, const std::string& group) {
    std::string entries;
    auto add = [&](const char* key, int value) {
        if (state.omitted.count(key) != 0) return;
        entries += std::string("<") + key + "><value>" + std::to_string(value) + "</value></" + key + ">\n";
    };
    if (group == "StructureInfo") {
        add("StruVersion", state.structVersion);
    } else if (group == "VideoOffsetInfo") {
        add("OffsetX", state.offsetX);
        add("OffsetY", state.offsetY);
    } else {
        return {};
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config version=\"1.0\">\n<head><model>camsim</model></head>\n"
           "<result code=\"200\"></result>\n<" +
           group + ">\n" + entries + "</" + group + ">\n</config>\n";
}

// Common end of both Attach routes. The request is recorded and its reply fully built in one
// locked section, so a single request never mixes settings from before and after a setter call.
void Answer(CgiService::State& state, const HttpRequest& request, Connection& connection) {
    const std::string& head = request.head;
    std::string reply;
    bool silent = false;
    bool keepOpen = false;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.requests.push_back(head);
        silent = state.silent;
        keepOpen = state.keepOpen;
        const std::string group = GroupOf(head);
        auto raw = state.rawReplies.find(group);
        // A raw reply for the exact group wins over the "*" entry. Both are looked up ahead of the
        // credential check, so a scripted reply goes out even to a request that would otherwise
        // get 401.
        if (raw == state.rawReplies.end()) raw = state.rawReplies.find("*");
        if (raw != state.rawReplies.end()) {
            reply = raw->second;
        } else if (!request.BasicAuthorised(state.user, state.password)) {
            reply = HttpResponse("401 Unauthorized", "", "WWW-Authenticate: Basic realm=\"camsim\"\r\n");
        } else {
            std::string body = Document(state, group);
            reply = body.empty() ? HttpResponse("404 Not Found", "") : HttpResponse("200 OK", body);
        }
    }
    // Waiters wake before anything is sent, so a test returning from WaitForRequests knows the
    // request was recorded, not that its reply has arrived.
    state.changed.notify_all();
    // Sending and holding happen after the lock is released; otherwise one held connection would
    // block each setter and the other requests.
    if (silent) {
        HoldConnection(connection);
        return;
    }
    connection.Send(reply.data(), reply.size());
    if (keepOpen) HoldConnection(connection);
}

void Serve(CgiService::State& state, Connection& connection) {
    std::string head;
    // A connection that ends before a full head was read is neither recorded nor answered.
    if (!ReadHttpHead(connection, &head)) return;
    HttpRequest request;
    ParseHttpRequest(head, &request);
    // Answer logs this raw text and searches it for the group, so it must be filled in before the
    // call.
    request.head = head;
    Answer(state, request, connection);
}

}  // namespace

CgiService::CgiService(uint16_t port) : port_(port), state_(std::make_shared<State>()) {}

CgiService::~CgiService() = default;

void CgiService::Attach(CameraSim& sim) {
    // The handler captures its own shared_ptr rather than this, which would dangle once the
    // CgiService is gone.
    std::shared_ptr<State> state = state_;
    sim.AddService(port_, [state](Connection& connection) { Serve(*state, connection); });
}

void CgiService::Attach(HttpService& http) {
    std::shared_ptr<State> state = state_;
    http.RoutePrefix("/cgi/", [state](const HttpRequest& request, Connection& connection) {
        Answer(*state, request, connection);
    });
}

void CgiService::SetStructVersion(int version) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->structVersion = version;
}

// Both offsets change under one lock, so no reply pairs a new OffsetX with an old OffsetY.
void CgiService::SetVideoOffset(int offsetX, int offsetY) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->offsetX = offsetX;
    state_->offsetY = offsetY;
}

// Calls add up: omitting "OffsetX" and then "OffsetY" drops both until an empty key clears the
// set. Names must match the served key exactly; others are stored without effect.
void CgiService::OmitKey(const std::string& key) {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (key.empty()) {
        state_->omitted.clear();
    } else {
        state_->omitted.insert(key);
    }
}

void CgiService::SetCredentials(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->user = user;
    state_->password = password;
}

void CgiService::SetRawReply(const std::string& group, const std::string& text) {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Because empty text erases the entry, an empty reply can't be scripted here; SetSilent covers
    // the case of no answer.
    if (text.empty()) {
        state_->rawReplies.erase(group);
    } else {
        state_->rawReplies[group] = text;
    }
}

void CgiService::SetKeepOpen(bool keepOpen) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->keepOpen = keepOpen;
}

void CgiService::SetSilent(bool silent) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->silent = silent;
}

// Honours the current values and omitted keys but ignores raw replies, credentials and silent
// mode. An unknown group gives an empty string.
std::string CgiService::GroupDocument(const std::string& group) const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return Document(*state_, group);
}

std::vector<std::string> CgiService::Requests() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->requests;
}

// count is the total since construction, not the number of new arrivals: with 3 requests already
// recorded, waiting for one more means passing 4. Returns at once if the total is already reached,
// false on timeout.
bool CgiService::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(state_->lock);
    return state_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [&] { return state_->requests.size() >= count; });
}

}  // namespace camsim
