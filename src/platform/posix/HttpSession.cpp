// HttpSession on libcurl's multi interface: the session drives the transfer itself in short polls,
// so a stop check runs between them and a stalled peer never holds a caller without bound.
#include "platform/HttpSession.h"

#include "platform/HttpHeaders.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace zovra::platform {

namespace {

// Runs one HTTP request at a time on a libcurl easy handle inside a multi handle and hands the
// body out piece by piece. Open sets the transfer up and drives it until the reply head is known;
// Read drives it further when its buffer is empty. While Drive runs, libcurl calls OnHeader and
// OnBody on the caller's thread, and they fill the Impl fields that Status, Header and Read use.
// There is no thread of its own, so the transfer only advances inside these calls. Settings
// survive Close, while the state of the request is reset.
constexpr int kPollSliceMs = 100;
// Body bytes held for the reader before libcurl is paused; bounds the session's memory.
constexpr size_t kPendingLimit = 64 * 1024;
// libcurl receives in pieces of this size (its default is 16 KiB): fewer turns of the drive loop.
constexpr size_t kReceivePiece = 64 * 1024;

// Uses the steady clock, so that setting the system time can neither trigger nor stretch the idle
// time-out.
uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The global set-up runs once per process, even when several threads open sessions together. Its
// result is kept, so after a failure Open keeps returning SetupFailed.
bool CurlReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

}  // namespace

struct HttpSession::Impl {
    // Settings
    std::string agent;
    // Limits the time without received data, not the length of the whole transfer; 0 switches the
    // limit off.
    uint32_t timeoutMs = 0;
    std::string user;
    std::string password;
    std::vector<std::string> headers;
    bool http10 = false;
    std::function<bool()> stop;

    // libcurl handles, kept across requests
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // True while easy is inside multi. Close removes it only then, and Read refuses to work
    // without it.
    bool attached = false;

    // The request under way
    std::string pending;
    // Start of the unread bytes in pending. Reads advance it instead of moving the remaining bytes
    // down.
    size_t pendingOffset = 0;
    // Set when OnBody turned data away; libcurl keeps that piece until Read resumes the transfer.
    bool paused = false;
    bool headDone = false;
    bool done = false;
    // Has a meaning only once done is set.
    CURLcode doneCode = CURLE_OK;
    int status = 0;
    std::vector<std::string> replyHeaders;
    uint64_t lastActivityMs = 0;
    HttpResult last = HttpResult::Ok;

    // Close detaches easy from multi first, because libcurl wants an easy handle removed before
    // either one is cleaned up.
    ~Impl() {
        Close();
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
    }

    size_t Available() const { return pending.size() - pendingOffset; }

    void Close() {
        // The handle must be detached before the header list is freed, since libcurl uses the
        // caller's list without copying it.
        if (attached) curl_multi_remove_handle(multi, easy);
        attached = false;
        if (headerList != nullptr) curl_slist_free_all(headerList);
        headerList = nullptr;
        pending.clear();
        pendingOffset = 0;
        paused = false;
        headDone = false;
        done = false;
        doneCode = CURLE_OK;
        status = 0;
        replyHeaders.clear();
    }

    // libcurl passes one complete header line per call, including the blank line that ends a head.
    // Returning anything but the full size would abort the transfer.
    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto* impl = static_cast<Impl*>(self);
        const size_t total = size * count;
        impl->lastActivityMs = NowMs();
        std::string line(data, total);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) {
            // A new reply head (after an authentication round trip or an interim reply).
            impl->replyHeaders.clear();
            // For "HTTP/1.1 200 OK" the space is at 8, and atoi reads 200 and stops at the next
            // space.
            size_t space = line.find(' ');
            impl->status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
        } else if (line.empty()) {
            // The head of a challenge that libcurl answers is not the reply; its end shows only
            // through the next head, the body or the end of the transfer.
            bool challenge = (impl->status == 401 || impl->status == 407) && !impl->user.empty();
            // An interim reply such as 100 leaves headDone false, so the final head can still
            // replace it.
            if (impl->status >= 200 && !challenge) impl->headDone = true;
        } else {
            impl->replyHeaders.push_back(line);
        }
        return total;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* impl = static_cast<Impl*>(self);
        const size_t total = size * count;
        // The limit is checked before appending, so pending can pass it by one piece. A paused
        // piece is not lost: libcurl delivers it again after the transfer resumes.
        if (impl->Available() >= kPendingLimit) {
            impl->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (impl->pendingOffset > 0 && impl->pendingOffset == impl->pending.size()) {
            impl->pending.clear();
            impl->pendingOffset = 0;
        }
        impl->pending.append(data, total);
        // A body handed over here belongs to a reply that libcurl does not answer itself, so even
        // a 401 is final now.
        impl->headDone = true;
        impl->lastActivityMs = NowMs();
        return total;
    }

    // The connect time stays 0 until a connection is made, which separates a failed connect from a
    // peer that went silent later.
    bool Connected() const {
        curl_off_t connectUs = 0;
        return curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectUs) == CURLE_OK && connectUs > 0;
    }

    // Drives the transfer until ready() holds or the transfer ends (Ok), the stop check fires
    // (Stopped) or no byte arrived for the time-out (TimedOut).
    template <typename Ready>
    HttpResult Drive(Ready ready) {
        for (;;) {
            // Ok also covers a transfer that ended in an error, so callers have to look at done
            // and doneCode. Testing this first lets a finished result win over a stop or time-out.
            if (ready() || done) return HttpResult::Ok;
            if (stop && stop()) return HttpResult::Stopped;
            int waitMs = kPollSliceMs;
            if (timeoutMs > 0) {
                uint64_t idle = NowMs() - lastActivityMs;
                if (idle >= timeoutMs) return HttpResult::TimedOut;
                // Shortens the last wait to hit the limit: with timeoutMs 250 and 200 ms idle, it
                // waits 50 ms instead of 100.
                waitMs = static_cast<int>(std::min<uint64_t>(waitMs, timeoutMs - idle));
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                // Turns a failure of the multi handle into an ended transfer, so that the test at
                // the top leaves the loop.
                done = true;
                doneCode = CURLE_RECV_ERROR;
                continue;
            }
            int queued = 0;
            // curl_multi_perform does not return the outcome of a transfer; it arrives as a
            // message in this queue.
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    done = true;
                    doneCode = message->data.result;
                }
            }
            // Goes back without polling when the callbacks have just delivered what was awaited;
            // otherwise the caller could wait a whole slice for data already here.
            if (ready() || done) continue;
            curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
        }
    }

    // Makes one attempt and returns when the reply head is known. Without sendAuthorizationHeader,
    // the caller's own Authorization line is left out, which Open uses for its second attempt.
    HttpResult OpenOnce(const std::string& url, bool sendAuthorizationHeader) {
        Close();
        if (easy == nullptr) easy = curl_easy_init();
        if (multi == nullptr) multi = curl_multi_init();
        if (easy == nullptr || multi == nullptr) return HttpResult::SetupFailed;
        // Drops the options of the previous request, so settings such as the user name have to be
        // set again below. Live connections are kept and can be reused.
        curl_easy_reset(easy);

        bool ok = true;
        // Remembers a failure of any option, so a single check after the last one is enough.
        auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
        set(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
        set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http"));
        set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
        set(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kReceivePiece)));
        // Cameras sit on the local network: a proxy from the environment would only receive the
        // camera's credentials.
        set(curl_easy_setopt(easy, CURLOPT_PROXY, ""));
        set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                             http10 ? static_cast<long>(CURL_HTTP_VERSION_1_0) : static_cast<long>(CURL_HTTP_VERSION_1_1)));
        if (!agent.empty()) set(curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str()));
        if (timeoutMs > 0) set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs)));
        if (!user.empty()) {
            set(curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST)));
            set(curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str()));
            set(curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str()));
        }
        bool hasAccept = false;
        for (const std::string& line : headers) {
            if (SameHeaderName(HeaderNameOf(line), "Authorization") && !sendAuthorizationHeader) continue;
            if (SameHeaderName(HeaderNameOf(line), "Accept")) hasAccept = true;
            // On failure, append returns null and leaves the old list intact. headerList therefore
            // changes only on success, and Close can still free it.
            curl_slist* grown = curl_slist_append(headerList, line.c_str());
            if (grown == nullptr) return HttpResult::SetupFailed;
            headerList = grown;
        }
        // No accept types unless the caller names some (libcurl would add "Accept: */*").
        if (!hasAccept) {
            curl_slist* grown = curl_slist_append(headerList, "Accept:");
            if (grown == nullptr) return HttpResult::SetupFailed;
            headerList = grown;
        }
        set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList));
        set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader));
        set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this));
        set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody));
        set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this));
        if (!ok) return HttpResult::SetupFailed;
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) return HttpResult::SetupFailed;
        attached = true;

        // Starts the idle clock. With the value of an earlier request, Drive could time out on its
        // first turn.
        lastActivityMs = NowMs();
        HttpResult result = Drive([this] { return headDone; });
        // The idle clock also runs while connecting, so a time-out without a connection is
        // reported as a failed connect.
        if (result == HttpResult::TimedOut && !Connected()) return HttpResult::ConnectFailed;
        if (result != HttpResult::Ok) return result;
        // A transfer can end with a status but without headDone, for example a final 401 without a
        // body. It still counts as a reply, and Read reports an error in doneCode later.
        if (headDone || (done && status > 0)) {
            headDone = true;
            return HttpResult::Ok;
        }
        // Reached only when the transfer ended before a status arrived, so doneCode has to explain
        // why.
        switch (doneCode) {
            case CURLE_URL_MALFORMAT:
            case CURLE_UNSUPPORTED_PROTOCOL:
                return HttpResult::BadInput;
            case CURLE_COULDNT_CONNECT:
            case CURLE_COULDNT_RESOLVE_HOST:
                return HttpResult::ConnectFailed;
            case CURLE_OPERATION_TIMEDOUT:
                return Connected() ? HttpResult::TimedOut : HttpResult::ConnectFailed;
            default:
                return HttpResult::SendFailed;
        }
    }

    bool HasAuthorizationHeader() const {
        return std::any_of(headers.begin(), headers.end(),
                           [](const std::string& line) { return SameHeaderName(HeaderNameOf(line), "Authorization"); });
    }
};

HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {}

HttpSession::~HttpSession() = default;

bool HttpSession::SetAgent(const std::string& agent) {
    if (HasControlCharacter(agent)) return false;
    impl_->agent = agent;
    return true;
}

void HttpSession::SetTimeout(uint32_t ms) { impl_->timeoutMs = ms; }

bool HttpSession::SetCredentials(const std::string& user, const std::string& password) {
    // The user name stands as it is inside a Digest reply header.
    if (HasControlCharacter(user)) return false;
    impl_->user = user;
    impl_->password = password;
    return true;
}

bool HttpSession::SetHeader(const std::string& line) {
    size_t colon = line.find(':');
    // All checks come before the erase below, so a refused line leaves an earlier header of that
    // name in place.
    if (HasControlCharacter(line) || colon == std::string::npos || colon == 0) return false;
    const std::string name = HeaderNameOf(line);
    auto& headers = impl_->headers;
    // A header replaces the earlier one of the same name and moves to the end of the list.
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const std::string& old) { return SameHeaderName(HeaderNameOf(old), name); }),
                  headers.end());
    headers.push_back(line);
    return true;
}

void HttpSession::ClearHeaders() { impl_->headers.clear(); }

void HttpSession::SetHttp10(bool on) { impl_->http10 = on; }

void HttpSession::SetStopCheck(std::function<bool()> stop) { impl_->stop = std::move(stop); }

HttpResult HttpSession::Open(const std::string& url) {
    if (HasControlCharacter(url)) {
        Close();
        return impl_->last = HttpResult::BadInput;
    }
    if (!CurlReady()) return impl_->last = HttpResult::SetupFailed;
    HttpResult result = impl_->OpenOnce(url, true);
    // A caller's own Basic header is refused by a server that asks for Digest: answer the
    // challenge with the credentials instead, once.
    if (result == HttpResult::Ok && impl_->status == 401 && !impl_->user.empty() && impl_->HasAuthorizationHeader()) {
        // OpenOnce closes the first transfer itself. Without the caller's header, libcurl is free
        // to answer the challenge with the user name and password.
        result = impl_->OpenOnce(url, false);
    }
    // After a failure, Status gives 0 and Read fails, while last keeps the reason.
    if (result != HttpResult::Ok) impl_->Close();
    return impl_->last = result;
}

// Gives 0 until the head is final, so an interim status does not show.
int HttpSession::Status() const { return impl_->headDone ? impl_->status : 0; }

bool HttpSession::HasHeader(const std::string& name) const { return FindHeader(impl_->replyHeaders, name, nullptr); }

std::string HttpSession::Header(const std::string& name) const {
    std::string value;
    FindHeader(impl_->replyHeaders, name, &value);
    return value;
}

// Returns -1 when the reply names no length, as with a chunked body.
int64_t HttpSession::ContentLength() const {
    std::string value;
    return FindHeader(impl_->replyHeaders, "Content-Length", &value) ? LeadingDecimal(value) : -1;
}

// Returns the number of bytes copied, 0 at the end of the body or for size 0, and -1 on failure
// with the reason in LastResult. Buffered bytes are handed out before the transfer is driven
// again, so a call may return less than size.
int HttpSession::Read(void* buffer, size_t size) {
    Impl& impl = *impl_;
    if (!impl.attached || !impl.headDone) {
        impl.last = HttpResult::ReadFailed;
        return -1;
    }
    if (size == 0) return 0;
    if (impl.Available() == 0) {
        if (impl.paused) {
            // Cleared before resuming, because curl_easy_pause can call OnBody at once and that
            // may set it again. The idle clock restarts too, since the time the reader stayed away
            // is not the peer's silence.
            impl.paused = false;
            impl.lastActivityMs = NowMs();
            curl_easy_pause(impl.easy, CURLPAUSE_CONT);
        }
        HttpResult result = impl.Drive([&impl] { return impl.Available() > 0; });
        if (impl.Available() == 0) {
            if (result != HttpResult::Ok) {
                impl.last = result;
                return -1;
            }
            // Separates a complete body from a broken one. If 60 of 100 announced bytes arrive,
            // they are returned first, and the Read after them gives -1.
            if (impl.doneCode != CURLE_OK) {
                impl.last = HttpResult::ReadFailed;
                return -1;
            }
            impl.last = HttpResult::Ok;
            return 0;
        }
    }
    // The INT32_MAX cap keeps the count within the int return type.
    size_t count = std::min({size, impl.Available(), static_cast<size_t>(INT32_MAX)});
    std::memcpy(buffer, impl.pending.data() + impl.pendingOffset, count);
    impl.pendingOffset += count;
    if (impl.pendingOffset == impl.pending.size()) {
        impl.pending.clear();
        impl.pendingOffset = 0;
    }
    impl.last = HttpResult::Ok;
    return static_cast<int>(count);
}

HttpResult HttpSession::LastResult() const { return impl_->last; }

void HttpSession::Close() { impl_->Close(); }

}  // namespace zovra::platform
