// HTTP GET session: the library's view of the system HTTP client (agent, time-outs, credentials,
// request headers, status and Content-Length, the body read in pieces).
//
//   HttpSession http;
//   http.SetAgent("HttpPost");
//   http.SetTimeout(3000);
//   http.SetCredentials(user, password);       // answers Basic and Digest challenges
//   http.SetHeader("Accept-Language: zh-CN");  // replaces a header of the same name
//   if (http.Open("http://127.0.0.1:80/cgi/...") == HttpResult::Ok && http.Status() == 200)
//       while ((n = http.Read(piece, sizeof piece)) > 0) ...
//
// One session is used from one thread at a time; the stop check may be backed by another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zovra::platform {

enum class HttpResult {
    Ok,
    BadInput,       // a URL, header, agent or user name with a control character; nothing was sent
    SetupFailed,    // the client could not be initialised
    ConnectFailed,  // no connection to the host (refused, unreachable, connect time-out)
    SendFailed,     // the connection broke before a reply head arrived
    TimedOut,       // no byte for longer than the time-out
    Stopped,        // the stop check asked to end
    ReadFailed,     // the connection broke or the body was cut short while reading
};

class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Settings for the next Open; they stay for later ones. false: refused (control character).
    bool SetAgent(const std::string& agent);
    // Bounds the connect and every wait for reply bytes; 0 (the default) sets no bound, so only
    // the stop check ends a stalled transfer.
    void SetTimeout(uint32_t ms);
    // Credentials for the server's challenge, Basic or Digest. Empty user: none.
    bool SetCredentials(const std::string& user, const std::string& password);
    // "Name: value" without CR LF; replaces an earlier header of the same name (case-insensitive).
    bool SetHeader(const std::string& line);
    void ClearHeaders();
    // Requests as HTTP/1.0 instead of HTTP/1.1.
    void SetHttp10(bool on);
    // Polled at least every 100 ms while the session waits; true ends the wait (Stopped).
    void SetStopCheck(std::function<bool()> stop);

    // Sends a GET for url ("http://host:port/path?query") and waits for the final reply's status
    // line and headers (an authentication round trip in between is answered and not shown).
    // A previous request is closed first.
    HttpResult Open(const std::string& url);

    // Of the reply Open read: the status code (0 before), a header's value (first of the name,
    // case-insensitive, without surrounding blanks; empty when absent), Content-Length as its
    // leading decimal digits (-1 when absent or not a number).
    int Status() const;
    bool HasHeader(const std::string& name) const;
    std::string Header(const std::string& name) const;
    int64_t ContentLength() const;

    // Reads up to size body bytes: the count (> 0), 0 at the end of the body, -1 on failure
    // (LastResult says which). Blocks until data, the end, a time-out or the stop check.
    int Read(void* buffer, size_t size);
    HttpResult LastResult() const;

    // Ends the request and its connection; also done by Open and the destructor.
    void Close();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// True when text holds a byte below 0x20 or 0x7F, which no URL or header may carry.
bool HasControlCharacter(const std::string& text);
// Header names compare without regard to case.
bool SameHeaderName(const std::string& a, const std::string& b);

}  // namespace zovra::platform
