// camsim HTTP service: request parsing, routing and reply helpers.
#include "camsim/HttpService.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "camsim/CameraSim.h"
#include "platform/HttpSession.h"
#include "platform/Socket.h"

namespace camsim {

namespace {

// Answers HTTP requests on one camera port with handlers registered by path. Attach gives the
// simulator a callback that reads a request head from the connection, parses it, logs it, picks a
// handler and runs it. A malformed request line gets a 400 and an unmatched path a 404, while a
// head that never completes gets no reply. Routes and the request log sit in one State behind one
// mutex, shared by the public object and the callback.
constexpr size_t kMaxRequestHead = 8192;
using zovra::platform::SameHeaderName;

}  // namespace

// Collects six bits per character and emits a byte whenever eight are waiting. Decoding stops at
// the first '=', so padding is neither required nor counted, and leftover bits are discarded.
std::string DecodeBase64(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        int v = value(c);
        if (v < 0) return std::string("\x01invalid");
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        // For "TWFu", T and W (19 and 22) make 1238 with 12 bits waiting; 1238 >> 4 is 77, 'M',
        // and 4 bits remain for the next byte.
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

std::vector<std::string> HttpRequest::HeaderLines() const {
    std::vector<std::string> lines;
    // Starting at the first CR LF skips the request line. Each pass leaves pos on the CR LF that
    // ends the current line, which is where the next pass expects it; an empty line ends the
    // headers.
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
        pos += 2;
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos || end == pos) break;
        lines.push_back(head.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

bool HttpRequest::HasHeader(const std::string& name) const {
    for (const std::string& line : HeaderLines()) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && SameHeaderName(line.substr(0, colon), name)) return true;
    }
    return false;
}

std::string HttpRequest::Header(const std::string& name) const {
    for (const std::string& line : HeaderLines()) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && SameHeaderName(line.substr(0, colon), name)) {
            size_t start = line.find_first_not_of(' ', colon + 1);
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    }
    return {};
}

bool HttpRequest::HasParam(const std::string& name) const {
    size_t pos = 0;
    // An empty query is still examined once, as a single empty pair. For "a=1&b" the pairs start
    // at 0 and 4, and pos = 6 then ends the loop.
    while (pos <= query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(pos, end - pos);
        if (pair.substr(0, pair.find('=')) == name) return true;
        pos = end + 1;
    }
    return false;
}

std::string HttpRequest::Param(const std::string& name) const {
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(pos, end - pos);
        size_t equals = pair.find('=');
        // Only the first '=' separates, so "a=b=c" yields "b=c" for a. A bare "a" and an absent a
        // both yield an empty string; HasParam tells them apart.
        if (pair.substr(0, equals) == name) return equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        pos = end + 1;
    }
    return {};
}

bool HttpRequest::BasicAuthorised(const std::string& user, const std::string& password) const {
    std::string auth = Header("Authorization");
    // The marker for undecodable text holds no colon, while the expected string always does, so
    // bad Base64 can never match.
    return auth.rfind("Basic ", 0) == 0 && DecodeBase64(auth.substr(6)) == user + ":" + password;
}

// Splits at the first two spaces; whatever follows the second is the version. Without two spaces
// the request is left untouched, but with an empty method or path the fields are already filled
// when it returns false.
bool ParseHttpRequest(const std::string& head, HttpRequest* request) {
    std::string line = head.substr(0, head.find("\r\n"));
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return false;
    request->head = head;
    request->method = line.substr(0, first);
    request->target = line.substr(first + 1, second - first - 1);
    request->version = line.substr(second + 1);
    size_t question = request->target.find('?');
    request->path = request->target.substr(0, question);
    request->query = question == std::string::npos ? std::string() : request->target.substr(question + 1);
    return !request->method.empty() && !request->path.empty();
}

// Appends to head, so the caller passes an empty string. The short waits let the loop recheck the
// connection and the five-second deadline about every 100 ms even when the client sends nothing.
bool ReadHttpHead(Connection& connection, std::string* head) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[1024];
    while (connection.Alive() && std::chrono::steady_clock::now() < deadline) {
        int ready = zovra::platform::WaitReadable(connection.RawSocket(), 100);
        if (ready < 0) return false;
        if (ready == 0) continue;
        int got = connection.RawSocket().Recv(buffer, sizeof buffer);
        if (got <= 0) return false;
        head->append(buffer, static_cast<size_t>(got));
        // The whole buffer is searched each time because the blank line may be split between two
        // reads.
        size_t end = head->find("\r\n\r\n");
        if (end != std::string::npos) {
            // Bytes received past the blank line, such as the start of a body, are discarded here
            // and do not reach the handler.
            head->resize(end + 4);
            return true;
        }
        if (head->size() > kMaxRequestHead) return false;
    }
    return false;
}

void HoldConnection(Connection& connection) {
    char buffer[256];
    while (connection.Alive()) {
        int ready = zovra::platform::WaitReadable(connection.RawSocket(), 100);
        if (ready < 0) return;
        if (ready == 0) continue;
        // Incoming data is read and thrown away, since the close only shows up once everything
        // before it has been read.
        if (connection.RawSocket().Recv(buffer, sizeof buffer) <= 0) return;
    }
}

struct HttpService::State {
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::map<std::string, Handler> exact;
    std::map<std::string, Handler> prefixes;
    std::vector<HttpRequest> requests;
};

namespace {

// Handles one connection from head to reply. The request is logged before its handler runs, so a
// waiter can wake before the reply has been sent. Requests that fail to parse are not logged.
void Serve(HttpService::State& state, Connection& connection) {
    std::string head;
    if (!ReadHttpHead(connection, &head)) return;
    HttpRequest request;
    if (!ParseHttpRequest(head, &request)) {
        HttpService::Reply(connection, "400 Bad Request", "text/plain", "");
        return;
    }
    HttpService::Handler handler;
    {
        // The handler is copied out under the lock and called after its release, so a stalling
        // handler does not block other connections and may itself use the service's routes and
        // log.
        std::lock_guard<std::mutex> guard(state.lock);
        state.requests.push_back(request);
        auto exact = state.exact.find(request.path);
        if (exact != state.exact.end()) {
            handler = exact->second;
        } else {
            size_t longest = 0;
            for (const auto& [prefix, candidate] : state.prefixes) {
                // For "/a/b/c" the prefix "/a/b" beats "/a". Since longest starts at 0, the >=
                // also lets an empty prefix match and serve as a catch-all.
                if (request.path.rfind(prefix, 0) == 0 && prefix.size() >= longest) {
                    longest = prefix.size();
                    handler = candidate;
                }
            }
        }
    }
    state.changed.notify_all();
    if (handler) {
        handler(request, connection);
    } else {
        HttpService::Reply(connection, "404 Not Found", "text/plain", "");
    }
}

}  // namespace

HttpService::HttpService(uint16_t port) : port_(port), state_(std::make_shared<State>()) {}

HttpService::~HttpService() = default;

void HttpService::Attach(CameraSim& sim) {
    // The callback holds its own reference to the state, which therefore outlives this object if
    // the camera still serves connections.
    std::shared_ptr<State> state = state_;
    sim.AddService(port_, [state](Connection& connection) { Serve(*state, connection); });
}

void HttpService::Route(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->exact[path] = std::move(handler);
}

void HttpService::RoutePrefix(const std::string& prefix, Handler handler) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->prefixes[prefix] = std::move(handler);
}

std::vector<HttpRequest> HttpService::Requests() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->requests;
}

std::vector<HttpRequest> HttpService::RequestsFor(const std::string& path) const {
    std::lock_guard<std::mutex> guard(state_->lock);
    std::vector<HttpRequest> out;
    for (const HttpRequest& request : state_->requests) {
        if (request.path == path) out.push_back(request);
    }
    return out;
}

// Counts all requests logged since the last ClearRequests, not those arriving after the call, so
// it returns true at once when enough are already there.
bool HttpService::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(state_->lock);
    return state_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [&] { return state_->requests.size() >= count; });
}

void HttpService::ClearRequests() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->requests.clear();
}

std::string HttpService::Response(const std::string& status, const std::string& contentType, const std::string& body,
                                  const std::string& extraHeaders) {
    // extraHeaders is inserted as is; a last line without CR LF would run into the Connection
    // header.
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
}

bool HttpService::Reply(Connection& connection, const std::string& status, const std::string& contentType,
                        const std::string& body, const std::string& extraHeaders) {
    std::string text = Response(status, contentType, body, extraHeaders);
    return connection.Send(text.data(), text.size());
}

bool HttpService::ReplyUnauthorised(Connection& connection) {
    return Reply(connection, "401 Unauthorized", "text/plain", "", "WWW-Authenticate: Basic realm=\"camsim\"\r\n");
}

}  // namespace camsim
