// camsim CGI service: request parsing, Basic authorization and the settings documents.
#include "camsim/CgiService.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "camsim/CameraSim.h"
#include "platform/Socket.h"

namespace camsim {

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

constexpr size_t kMaxRequestHead = 8192;

// Decodes standard Base64; kept independent of the library's encoder so the test peer checks it.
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
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// Value of a header (case-insensitive name) in the request head; empty when absent.
std::string HeaderValue(const std::string& head, const std::string& name) {
    size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) break;
        std::string line = head.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon == name.size()) {
            bool same = true;
            for (size_t i = 0; i < colon && same; ++i) same = std::tolower(static_cast<unsigned char>(line[i])) ==
                                                             std::tolower(static_cast<unsigned char>(name[i]));
            if (same) {
                size_t start = line.find_first_not_of(' ', colon + 1);
                return start == std::string::npos ? std::string() : line.substr(start);
            }
        }
    }
    return {};
}

std::string GroupOf(const std::string& head) {
    std::string line = head.substr(0, head.find("\r\n"));
    size_t at = line.find("Group=");
    if (at == std::string::npos) return {};
    at += 6;
    size_t end = line.find_first_of("& ", at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string HttpResponse(const char* status, const std::string& body, const char* extraHeaders = "") {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
}

// Reads the request head (up to the blank line); false when the client closes or stalls first.
bool ReadHead(Connection& connection, std::string* head) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[1024];
    while (connection.Alive() && std::chrono::steady_clock::now() < deadline) {
        int ready = zovra::platform::WaitReadable(connection.RawSocket(), 100);
        if (ready < 0) return false;
        if (ready == 0) continue;
        int got = connection.RawSocket().Recv(buffer, sizeof buffer);
        if (got <= 0) return false;
        head->append(buffer, static_cast<size_t>(got));
        size_t end = head->find("\r\n\r\n");
        if (end != std::string::npos) {
            head->resize(end + 4);
            return true;
        }
        if (head->size() > kMaxRequestHead) return false;
    }
    return false;
}

// Holds the connection until the client closes it or the camera stops.
void Hold(Connection& connection) {
    char buffer[256];
    while (connection.Alive()) {
        int ready = zovra::platform::WaitReadable(connection.RawSocket(), 100);
        if (ready < 0) return;
        if (ready == 0) continue;
        if (connection.RawSocket().Recv(buffer, sizeof buffer) <= 0) return;
    }
}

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

void Serve(CgiService::State& state, Connection& connection) {
    std::string head;
    if (!ReadHead(connection, &head)) return;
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
        if (raw == state.rawReplies.end()) raw = state.rawReplies.find("*");
        if (raw != state.rawReplies.end()) {
            reply = raw->second;
        } else {
            std::string auth = HeaderValue(head, "Authorization");
            bool authorised = auth.rfind("Basic ", 0) == 0 &&
                              DecodeBase64(auth.substr(6)) == state.user + ":" + state.password;
            if (!authorised) {
                reply = HttpResponse("401 Unauthorized", "", "WWW-Authenticate: Basic realm=\"camsim\"\r\n");
            } else {
                std::string body = Document(state, group);
                reply = body.empty() ? HttpResponse("404 Not Found", "") : HttpResponse("200 OK", body);
            }
        }
    }
    state.changed.notify_all();
    if (silent) {
        Hold(connection);
        return;
    }
    connection.Send(reply.data(), reply.size());
    if (keepOpen) Hold(connection);
}

}  // namespace

CgiService::CgiService(uint16_t port) : port_(port), state_(std::make_shared<State>()) {}

CgiService::~CgiService() = default;

void CgiService::Attach(CameraSim& sim) {
    std::shared_ptr<State> state = state_;
    sim.AddService(port_, [state](Connection& connection) { Serve(*state, connection); });
}

void CgiService::SetStructVersion(int version) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->structVersion = version;
}

void CgiService::SetVideoOffset(int offsetX, int offsetY) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->offsetX = offsetX;
    state_->offsetY = offsetY;
}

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

std::string CgiService::GroupDocument(const std::string& group) const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return Document(*state_, group);
}

std::vector<std::string> CgiService::Requests() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->requests;
}

bool CgiService::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(state_->lock);
    return state_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [&] { return state_->requests.size() >= count; });
}

}  // namespace camsim
