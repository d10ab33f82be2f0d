// HttpSession on WinINet. Its calls block; a watcher thread runs the stop check and the idle
// time-out while a request is open and, when one fires, closes the request handle, which aborts
// the call under way.
#include "platform/HttpSession.h"

#include <windows.h>
#include <process.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/HttpHeaders.h"

namespace zovra::platform {

namespace {

// Fetches one URL at a time with a blocking GET and lets the caller pull the body in pieces. Open
// applies the stored settings, sends the request, answers a login challenge when credentials are
// set and parses the reply head; Read then delivers the body until it returns 0 or -1. The calling
// thread and the watcher share the request handle under a lock, and the reasons for an abort and
// the start of the current wait through atomics. Close joins the watcher and clears the request's
// state but keeps the settings, so the session can be opened again.
constexpr DWORD kStopPollMs = 50;
// Body reads ask for slices of this length (WinINet's receive time-out), so the stop check and the
// idle time-out run between them where the system applies it to an open connection; elsewhere the
// watcher's close of the handle ends the read.
constexpr DWORD kReadSliceMs = 100;
// WinINet takes the all-ones value as no time limit.
constexpr DWORD kNoTimeout = 0xFFFFFFFF;

}  // namespace

// The settings survive Close; the fields below them belong to one request. The object's address is
// handed to WinINet and to the watcher thread, so it must not move while a request is open.
struct HttpSession::Impl {
    // Settings
    std::string agent;
    // Milliseconds a single wait may last; 0 means no limit.
    uint32_t timeoutMs = 0;
    std::string user;
    std::string password;
    std::vector<std::string> headers;
    bool http10 = false;
    // Called from the watcher as well as from the thread in Open or Read, so it must tolerate both
    // at once.
    std::function<bool()> stop;

    // The request under way
    HINTERNET internet = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;  // guarded by lock once the watcher runs
    std::mutex lock;
    // The two abort reasons are atomic because the watcher sets them while the calling thread is
    // blocked or about to check them.
    std::atomic<bool> stopped{false};
    std::atomic<bool> timedOut{false};
    std::atomic<bool> connected{false};
    std::atomic<uint64_t> callStartMs{0};  // 0: no call waiting
    HANDLE watcher = nullptr;
    // Manual-reset event that tells Watch to end.
    HANDLE quit = nullptr;
    // Set once the reply head is parsed; until then Status, ContentLength and Read report that
    // there is no reply.
    bool headDone = false;
    int status = 0;
    std::vector<std::string> replyHeaders;
    int64_t bodyRead = 0;
    // -1 while no length is known; the body then ends where the connection's data does.
    int64_t contentLength = -1;
    HttpResult last = HttpResult::Ok;

    ~Impl() { Close(); }

    // The watcher is joined first, so it can't close a handle or set a flag belonging to the next
    // request. The handles then go from child to parent. The request may already be null if the
    // watcher closed it, and a second call finds nothing left to close. The last result is kept,
    // so LastResult still explains a failed Open.
    void Close() {
        StopWatcher();
        {
            std::lock_guard<std::mutex> guard(lock);
            if (request != nullptr) InternetCloseHandle(request);
            request = nullptr;
        }
        if (connection != nullptr) InternetCloseHandle(connection);
        if (internet != nullptr) InternetCloseHandle(internet);
        connection = nullptr;
        internet = nullptr;
        stopped = false;
        timedOut = false;
        connected = false;
        callStartMs = 0;
        headDone = false;
        status = 0;
        replyHeaders.clear();
        bodyRead = 0;
        contentLength = -1;
    }

    static void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void*, DWORD) {
        // The context is the Impl pointer given when the connection and request were opened. The
        // flag later separates a time-out while connecting from one while waiting for a reply.
        if (status == INTERNET_STATUS_CONNECTED_TO_SERVER) reinterpret_cast<Impl*>(context)->connected = true;
    }

    // Wakes every kStopPollMs until quit is signalled, and ends itself after the first abort. The
    // stop check wins over the time-out when both apply. With a limit of 3000 and a call begun at
    // tick 10000, the abort comes at the first poll at or after 13000.
    static unsigned __stdcall Watch(void* self) {
        auto* impl = static_cast<Impl*>(self);
        while (WaitForSingleObject(impl->quit, kStopPollMs) == WAIT_TIMEOUT) {
            // Read once, so the test for 0 and the subtraction see the same value even if EndCall
            // runs in between.
            const uint64_t since = impl->callStartMs;
            if (impl->stop && impl->stop()) {
                impl->stopped = true;
            } else if (impl->timeoutMs > 0 && since != 0 && GetTickCount64() - since >= impl->timeoutMs) {
                impl->timedOut = true;
            } else {
                continue;
            }
            // The reason flag is already set here, so the call that fails because of this close
            // finds it in FailedCall.
            std::lock_guard<std::mutex> guard(impl->lock);
            if (impl->request != nullptr) InternetCloseHandle(impl->request);
            impl->request = nullptr;
            break;
        }
        return 0;
    }

    // With neither a stop check nor a time-out there is nothing to watch, and success is reported
    // without a thread. If the thread can't be started, the event is released again and the
    // request is not sent.
    bool StartWatcher() {
        if (!stop && timeoutMs == 0) return true;
        quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (quit == nullptr) return false;
        watcher = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Impl::Watch, this, 0, nullptr));
        if (watcher != nullptr) return true;
        CloseHandle(quit);
        quit = nullptr;
        return false;
    }

    // Brackets a blocking call for the time-out.
    void BeginCall() { callStartMs = GetTickCount64(); }
    // Time the caller spends between calls is not counted, so a slow reader does not run into the
    // time-out.
    void EndCall() { callStartMs = 0; }

    // Why a call failed: the watcher's reason first, else WinINet's.
    HttpResult FailedCall(DWORD error, HttpResult otherwise) const {
        // A handle closed by the watcher makes WinINet report an error of its own, which would
        // hide the real cause, so the flags are looked at before the error code.
        if (stopped) return HttpResult::Stopped;
        if (timedOut || error == ERROR_INTERNET_TIMEOUT) return connected ? HttpResult::TimedOut : HttpResult::ConnectFailed;
        return otherwise;
    }

    // Must be called without holding lock: Watch may be waiting for it, and the join would never
    // finish. The event ends the poll wait at once, but a stop check already running has to return
    // first. The event is closed only after the join, since Watch waits on it.
    void StopWatcher() {
        if (watcher != nullptr) {
            SetEvent(quit);
            WaitForSingleObject(watcher, INFINITE);
            CloseHandle(watcher);
            watcher = nullptr;
        }
        if (quit != nullptr) CloseHandle(quit);
        quit = nullptr;
    }

    // The request handle for a call, or null once the stop check closed it.
    HINTERNET Request() {
        // Held only while the pointer is copied. Holding it across a blocking call would keep the
        // watcher from closing the handle, which is its only way to end that call.
        std::lock_guard<std::mutex> guard(lock);
        return request;
    }

    // The reply head is waited for within the time-out (none when 0); the watcher's bound is the
    // one that counts, WinINet's own a little later as a fallback.
    void SetTimeouts(HINTERNET handle) {
        // A limit of 5000 gives WinINet 6000, so the watcher normally fires first and sets the
        // reason.
        DWORD value = timeoutMs > 0 ? timeoutMs + 1000 : kNoTimeout;
        InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &value, sizeof value);
        InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);
        InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &value, sizeof value);
        DWORD retries = 1;
        InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_RETRIES, &retries, sizeof retries);
    }

    // Sorts a failed send by how far it got: errors without a case of their own count as a connect
    // failure until the server was reached, and as a send failure after that.
    static HttpResult FailureOf(DWORD error, bool wasConnected) {
        switch (error) {
            case ERROR_INTERNET_INVALID_URL:
            case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
                return HttpResult::BadInput;
            case ERROR_INTERNET_CANNOT_CONNECT:
            case ERROR_INTERNET_NAME_NOT_RESOLVED:
                return HttpResult::ConnectFailed;
            case ERROR_INTERNET_TIMEOUT:
                return wasConnected ? HttpResult::TimedOut : HttpResult::ConnectFailed;
            default:
                return wasConnected ? HttpResult::SendFailed : HttpResult::ConnectFailed;
        }
    }

    // Fills status, replyHeaders and contentLength from the final reply, then opens the gate for
    // the accessors.
    void ReadReplyHead() {
        DWORD code = 0;
        DWORD size = sizeof code;
        DWORD index = 0;
        if (HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, &index)) {
            status = static_cast<int>(code);
        }
        std::string raw(4096, '\0');
        for (;;) {
            size = static_cast<DWORD>(raw.size());
            index = 0;
            if (HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &size, &index)) {
                raw.resize(size);
                break;
            }
            // When the buffer is too small, size comes back as the length needed and the query is
            // repeated. Any other error, or a size that asks for no growth, leaves the headers
            // empty, so the loop can't spin.
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= raw.size()) {
                raw.clear();
                break;
            }
            raw.assign(size, '\0');
        }
        // Each pass starts at a line break and takes the text up to the next. In "HTTP/1.1 200
        // OK\r\nA: b\r\n\r\n" the first break is at 15, so the line runs from 17 to 21; the empty
        // line at 23 is skipped, and the walk stops because 25 is the end.
        size_t start = raw.find("\r\n");  // after the status line
        while (start != std::string::npos && start + 2 < raw.size()) {
            start += 2;
            const size_t end = raw.find("\r\n", start);
            const std::string line = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!line.empty()) replyHeaders.push_back(line);
            start = end;
        }
        std::string length;
        if (FindHeader(replyHeaders, "Content-Length", &length)) contentLength = LeadingDecimal(length);
        headDone = true;
    }

    // Makes one complete attempt, starting from a closed state. On failure it returns with
    // whatever handles it had opened, and Open closes them. Any HTTP status counts as Ok, since
    // the result speaks only of the exchange.
    HttpResult OpenOnce(const std::string& url, bool sendAuthorizationHeader) {
        Close();
        URL_COMPONENTSA parts{};
        parts.dwStructSize = sizeof parts;
        char host[256] = {};
        char path[4096] = {};
        char extra[4096] = {};
        parts.lpszHostName = host;
        parts.dwHostNameLength = sizeof host;
        parts.lpszUrlPath = path;
        parts.dwUrlPathLength = sizeof path;
        parts.lpszExtraInfo = extra;
        parts.dwExtraInfoLength = sizeof extra;
        // A host, path or query too long for its buffer fails here and is reported as BadInput, as
        // is any scheme but plain http.
        if (!InternetCrackUrlA(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
            parts.nScheme != INTERNET_SCHEME_HTTP || host[0] == '\0') {
            return HttpResult::BadInput;
        }
        // An empty path must be sent as a slash: with "?x=1" as the extra part the target becomes
        // "/?x=1".
        const std::string target = std::string(path[0] == '\0' ? "/" : path) + extra;

        // Cameras sit on the local network: no proxy, which would only receive the camera's credentials.
        internet = InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        if (internet == nullptr) return HttpResult::SetupFailed;
        SetTimeouts(internet);
        InternetSetStatusCallbackA(internet, &Impl::OnStatus);
        const auto context = reinterpret_cast<DWORD_PTR>(this);
        connection = InternetConnectA(internet, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, context);
        if (connection == nullptr) return HttpResult::SetupFailed;
        // Redirects are not followed, so the caller sees the 3xx status itself. The connection is
        // kept open because the answer to a challenge may have to travel on the same one.
        const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI |
                            INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_KEEP_CONNECTION;
        HINTERNET opened = HttpOpenRequestA(connection, "GET", target.c_str(), http10 ? "HTTP/1.0" : "HTTP/1.1",
                                            nullptr, nullptr, flags, context);
        if (opened == nullptr) return HttpResult::SetupFailed;
        SetTimeouts(opened);
        {
            std::lock_guard<std::mutex> guard(lock);
            request = opened;
        }
        if (!user.empty()) {
            InternetSetOptionA(opened, INTERNET_OPTION_USERNAME, const_cast<char*>(user.c_str()),
                               static_cast<DWORD>(user.size()));
            InternetSetOptionA(opened, INTERNET_OPTION_PASSWORD, const_cast<char*>(password.c_str()),
                               static_cast<DWORD>(password.size()));
        }
        std::string lines;
        for (const std::string& line : headers) {
            // On the second attempt the caller's own header is left out, so that it does not stand
            // in for the answer WinINet builds from the credentials.
            if (SameHeaderName(HeaderNameOf(line), "Authorization") && !sendAuthorizationHeader) continue;
            lines += line + "\r\n";
        }
        if (!lines.empty() &&
            !HttpAddRequestHeadersA(opened, lines.c_str(), static_cast<DWORD>(lines.size()),
                                    HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
            return HttpResult::SetupFailed;
        }
        // Started only once the request handle is stored, so an abort has something to close, and
        // before the first call that can block.
        if (!StartWatcher()) return HttpResult::SetupFailed;

        // With credentials WinINet answers a challenge on the next send of the same request.
        for (int round = 0; round < 2; ++round) {
            // Asked directly as well, so a stop already wanted prevents the send instead of
            // waiting for the next poll.
            if (stop && stop()) return HttpResult::Stopped;
            HINTERNET handle = Request();
            BeginCall();
            const bool sent = handle != nullptr && HttpSendRequestA(handle, nullptr, 0, nullptr, 0);
            // Taken before anything else can overwrite the thread's error code.
            const DWORD error = GetLastError();
            EndCall();
            if (!sent) return FailedCall(error, FailureOf(error, connected));
            DWORD code = 0;
            DWORD size = sizeof code;
            HttpQueryInfoA(handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr);
            // Without a user name a 401 or 407 goes to the caller as an ordinary reply. With one,
            // a single repeat is made; a second refusal is accepted as the final status.
            if ((code != 401 && code != 407) || user.empty() || round == 1) break;
            // Drain the challenge's body so the connection can carry the answer.
            char scratch[4096];
            DWORD got = 0;
            BeginCall();
            while (InternetReadFile(handle, scratch, sizeof scratch, &got) && got > 0) {
                // Restarts the clock after each piece, so the limit applies to silence and not to
                // the whole drain.
                BeginCall();
            }
            EndCall();
        }
        ReadReplyHead();
        DWORD slice = kReadSliceMs;
        InternetSetOptionA(Request(), INTERNET_OPTION_RECEIVE_TIMEOUT, &slice, sizeof slice);
        return HttpResult::Ok;
    }

    bool HasAuthorizationHeader() const {
        return std::any_of(headers.begin(), headers.end(),
                           [](const std::string& line) { return SameHeaderName(HeaderNameOf(line), "Authorization"); });
    }
};

HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {}

HttpSession::~HttpSession() = default;

bool HttpSession::SetAgent(const std::string& agent) {
    // A line break in the value would split the request head. A refused value leaves the previous
    // one in force.
    if (HasControlCharacter(agent)) return false;
    impl_->agent = agent;
    return true;
}

void HttpSession::SetTimeout(uint32_t ms) { impl_->timeoutMs = ms; }

// An empty user name turns the credentials off: OpenOnce then sets none and does not repeat after
// a challenge.
bool HttpSession::SetCredentials(const std::string& user, const std::string& password) {
    if (HasControlCharacter(user)) return false;
    impl_->user = user;
    impl_->password = password;
    return true;
}

bool HttpSession::SetHeader(const std::string& line) {
    // The line must be a name, a colon and a value; a colon in first place would mean an empty
    // name. Earlier lines of the same name are removed first, so each name is held once and the
    // latest call wins.
    size_t colon = line.find(':');
    if (HasControlCharacter(line) || colon == std::string::npos || colon == 0) return false;
    const std::string name = HeaderNameOf(line);
    auto& headers = impl_->headers;
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const std::string& old) { return SameHeaderName(HeaderNameOf(old), name); }),
                  headers.end());
    headers.push_back(line);
    return true;
}

void HttpSession::ClearHeaders() { impl_->headers.clear(); }

void HttpSession::SetHttp10(bool on) { impl_->http10 = on; }

// To be set while no request is open, since the watcher uses the function without a lock. An empty
// function disables the check.
void HttpSession::SetStopCheck(std::function<bool()> stop) { impl_->stop = std::move(stop); }

HttpResult HttpSession::Open(const std::string& url) {
    if (HasControlCharacter(url)) {
        Close();
        return impl_->last = HttpResult::BadInput;
    }
    HttpResult result = impl_->OpenOnce(url, true);
    // A caller's own Basic header is refused by a server that asks for Digest: answer the
    // challenge with the credentials instead, once.
    if (result == HttpResult::Ok && impl_->status == 401 && !impl_->user.empty() && impl_->HasAuthorizationHeader()) {
        result = impl_->OpenOnce(url, false);
    }
    // After a failure no reply is left to query, and Read returns -1.
    if (result != HttpResult::Ok) impl_->Close();
    return impl_->last = result;
}

int HttpSession::Status() const { return impl_->headDone ? impl_->status : 0; }

bool HttpSession::HasHeader(const std::string& name) const { return FindHeader(impl_->replyHeaders, name, nullptr); }

// Gives an empty string for a missing header as well; HasHeader tells the two apart.
std::string HttpSession::Header(const std::string& name) const {
    std::string value;
    FindHeader(impl_->replyHeaders, name, &value);
    return value;
}

int64_t HttpSession::ContentLength() const { return impl_->headDone ? impl_->contentLength : -1; }

// Returns the number of bytes stored, 0 at the end of the body or for a size of 0, and -1 on
// failure, with the reason in LastResult. It may return fewer bytes than asked for, so callers
// loop until 0 or -1.
int HttpSession::Read(void* buffer, size_t size) {
    Impl& impl = *impl_;
    HINTERNET handle = impl.Request();
    if (!impl.headDone || handle == nullptr) {
        // A null handle here usually means the watcher closed it between reads; its flag gives the
        // reason.
        impl.last = impl.stopped ? HttpResult::Stopped : impl.timedOut ? HttpResult::TimedOut : HttpResult::ReadFailed;
        return -1;
    }
    if (size == 0) return 0;
    if (impl.stop && impl.stop()) {
        impl.last = HttpResult::Stopped;
        return -1;
    }
    // The body is the announced length: bytes a camera sends past it are not part of it (WinINet
    // under Wine hands them on when the length is 0).
    if (impl.contentLength >= 0) {
        // With 1000 bytes announced and 900 read, a request for 4096 is cut to 100. The next call
        // then returns 0 without touching the connection, which could otherwise wait for more
        // data.
        const int64_t left = impl.contentLength - impl.bodyRead;
        if (left <= 0) {
            impl.last = HttpResult::Ok;
            return 0;
        }
        // Capped so that the count fits the int return value.
        size = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(std::min<size_t>(size, INT32_MAX))));
    }
    // Waits for the first bytes only: a read then takes what has arrived, up to size.
    DWORD available = 0;
    DWORD got = 0;
    impl.BeginCall();
    bool ok = false;
    for (;;) {
        ok = InternetQueryDataAvailable(handle, &available, 0, 0) != 0;
        // A WinINet time-out here may be only the end of a short slice, so the wait goes on unless
        // a stop or the real limit has been reached. The clock is not restarted between slices:
        // with a limit of 3000, slices of 100 add up until 3000 has passed.
        if (ok || GetLastError() != ERROR_INTERNET_TIMEOUT || impl.stopped || impl.timedOut) break;
        if (impl.stop && impl.stop()) {
            impl.stopped = true;
            break;
        }
        if (impl.timeoutMs > 0 && GetTickCount64() - impl.callStartMs >= impl.timeoutMs) {
            impl.timedOut = true;
            break;
        }
    }
    if (ok && available > 0) {
        // Asks for no more than has arrived, so this read need not wait for the buffer to fill.
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>({size, available, INT32_MAX}));
        ok = InternetReadFile(handle, buffer, wanted, &got) != 0;
    }
    const DWORD error = GetLastError();
    impl.EndCall();
    if (!ok) {
        impl.last = impl.FailedCall(error, HttpResult::ReadFailed);
        return -1;
    }
    if (got == 0) {
        // The end: short of the announced length is a body cut short.
        const bool cut = impl.contentLength >= 0 && impl.bodyRead < impl.contentLength;
        impl.last = impl.stopped ? HttpResult::Stopped : cut ? HttpResult::ReadFailed : HttpResult::Ok;
        // Without an announced length, no more data is the normal end; with one, it is an error if
        // bytes are still owed.
        return impl.last == HttpResult::Ok ? 0 : -1;
    }
    impl.bodyRead += got;
    impl.last = HttpResult::Ok;
    return static_cast<int>(got);
}

HttpResult HttpSession::LastResult() const { return impl_->last; }

void HttpSession::Close() { impl_->Close(); }

}  // namespace zovra::platform
