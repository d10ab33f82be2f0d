// Test helper: HTTP requests to the console over loopback (libcurl), with the session cookie and
// CSRF token carried by hand, and an SSE reader that stops after a number of events.
#pragma once

#include <curl/curl.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Request runs one blocking libcurl transfer on a fresh handle. While it runs, libcurl passes body
// pieces to Write and header lines to HeaderLine, and both fill the HttpResult that Request
// returns. Login keeps the session cookie and CSRF token in the client; after it, Request sends
// the cookie every time, while only PostJson adds the token. A status of 0 means that no response
// arrived.
struct HttpResult {
    long status = 0;
    std::string body;
    std::multimap<std::string, std::string> headers;  // names in lower case
    // Pass the name in lower case, since HeaderLine stores it so. A missing header and an empty
    // one both give an empty string.
    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class HttpClient {
public:
    explicit HttpClient(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}
    // Any base URL (https://...); caFile, when given, is the CA the server's certificate must chain to.
    HttpClient(std::string base, std::string caFile) : base_(std::move(base)), caFile_(std::move(caFile)) {}

    HttpResult Request(const std::string& method, const std::string& path, const std::string& body = "",
                       std::vector<std::string> headers = {}, long timeoutMs = 15000,
                       size_t stopAfterEvents = 0) {
        HttpResult result;
        CURL* curl = curl_easy_init();
        Context ctx{&result, stopAfterEvents};
        curl_easy_setopt(curl, CURLOPT_URL, (base_ + path).c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        // POSTFIELDS would make this a POST, but CUSTOMREQUEST keeps the given verb, so a PUT can
        // carry a body. A POST without a body still comes here, to be sent with length 0.
        if (!body.empty() || method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
            // The explicit size keeps a body with zero bytes whole; libcurl would otherwise use
            // strlen.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        }
        if (!cookie_.empty()) headers.push_back("Cookie: " + cookie_);
        curl_slist* list = nullptr;
        for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
        // An empty "Expect:" removes the header libcurl may add to larger bodies, which would make
        // it wait for a 100 Continue.
        list = curl_slist_append(list, "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
        if (!caFile_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderLine);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
        // The result code is not used: when Write ends a stream or the timeout strikes, what came
        // so far is still returned.
        curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        curl_slist_free_all(list);
        curl_easy_cleanup(curl);
        return result;
    }
    HttpResult Get(const std::string& path) { return Request("GET", path); }
    HttpResult PostJson(const std::string& path, const std::string& json, bool withCsrf = true) {
        std::vector<std::string> h = {"Content-Type: application/json"};
        if (withCsrf && !csrf_.empty()) h.push_back("X-CSRF-Token: " + csrf_);
        return Request("POST", path, json, h);
    }
    // Logs in; true with the session cookie and CSRF token kept for later requests.
    bool Login(const std::string& user, const std::string& password, HttpResult* out = nullptr) {
        HttpResult r = Request("POST", "/api/login", "{\"user\": \"" + user + "\", \"password\": \"" + password + "\"}",
                               {"Content-Type: application/json"});
        // Copied before the status check, so the caller also sees the answer to a refused login.
        if (out != nullptr) *out = r;
        if (r.status != 200) return false;
        const std::string set = r.Header("set-cookie");
        // "sid=abc; Path=/" is kept as "sid=abc"; without a semicolon the whole value stays.
        cookie_ = set.substr(0, set.find(';'));
        const size_t at = r.body.find("\"csrf_token\":\"");
        // 14 is the length of the searched text, quotes and colon included, so the copy starts at
        // the token's first character and takes up to 32.
        csrf_ = at == std::string::npos ? "" : r.body.substr(at + 14, 32);
        return true;
    }
    const std::string& Csrf() const { return csrf_; }
    const std::string& CookieHeader() const { return cookie_; }
    // Local only: the server is not told, and the next request goes out without a cookie.
    void Forget() { cookie_.clear(); csrf_.clear(); }

private:
    struct Context {
        HttpResult* result;
        size_t stopAfterEvents;
    };
    static size_t Write(char* data, size_t size, size_t n, void* user) {
        auto* ctx = static_cast<Context*>(user);
        // Append first, then count over the whole body, so an event split between two pieces is
        // still found.
        ctx->result->body.append(data, size * n);
        if (ctx->stopAfterEvents > 0) {
            size_t events = 0;
            // Each event has one "event:" line, with an id or without (track updates, pictures).
            for (size_t at = ctx->result->body.find("\nevent: "); at != std::string::npos;
                 at = ctx->result->body.find("\nevent: ", at + 1)) {
                ++events;
            }
            // Stops only where the body ends in a blank line, so the last event is complete. The
            // body may hold more events than asked for.
            if (events >= ctx->stopAfterEvents && ctx->result->body.size() >= 2 &&
                ctx->result->body.compare(ctx->result->body.size() - 2, 2, "\n\n") == 0) {
                // Any return other than the number of bytes received makes libcurl abort the
                // transfer.
                return 0;  // enough: end the stream
            }
        }
        return size * n;
    }
    static size_t HeaderLine(char* data, size_t size, size_t n, void* user) {
        std::string line(data, size * n);
        const size_t colon = line.find(':');
        // The status line "HTTP/1.1 200 OK" and the closing blank line have no colon and are
        // skipped.
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
            static_cast<HttpResult*>(user)->headers.emplace(name, value);
        }
        return size * n;
    }

    std::string base_, caFile_, cookie_, csrf_;
};

}  // namespace testsupport
