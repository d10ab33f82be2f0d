// camsim RTSP peer: requests, SDP, RTP packetisation over the interleaved connection.
#include "camsim/RtspService.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "camsim/CameraSim.h"
#include "camsim/HttpService.h"
#include "core/ByteOrder.h"
#include "platform/Socket.h"

namespace camsim {

namespace {

// Each connection gets its own Session, which reads requests one at a time and answers them from
// the shared State. A successful PLAY turns it into a sender that paces the clip's access units
// out as RTP on the same socket, polling for further requests between units, so one thread does
// both jobs. DESCRIBE must come before PLAY, because it copies the clip into the session. The
// State mutex is held only while shared fields are copied or updated, not while anything is sent.
constexpr size_t kMaxRtpPayload = 1400;
// Must stay equal to the 96 spelled out in the SDP text of DESCRIBE, which is how the receiver
// knows these packets are H.264.
constexpr uint8_t kPayloadType = 96;
constexpr uint32_t kSsrc = 0x5a0c1d00;
// One fixed id serves every connection, because session state lives in the connection's own
// Session object and no request is looked up by this id.
constexpr const char* kSession = "7C3A19F2";

struct Clip {
    std::vector<H264AccessUnit> units;
    int framesPerSecond = 25;
};

// The NAL units of an access unit, without their start codes.
std::vector<std::pair<const uint8_t*, size_t>> Nals(const std::vector<uint8_t>& au) {
    std::vector<size_t> starts;  // first byte after each start code
    // Written as i + 3 <= size because size - 3 would wrap around for a buffer of fewer than three
    // bytes.
    for (size_t i = 0; i + 3 <= au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    // The pairs point into au, so they hold only while the caller keeps that buffer alive and
    // unchanged.
    std::vector<std::pair<const uint8_t*, size_t>> nals;
    for (size_t n = 0; n < starts.size(); ++n) {
        // For 00 00 00 01 67 42 00 00 00 01 68 the starts are 4 and 10. The first unit
        // provisionally ends at 10 - 3 = 7, and trimming the zero at 6 leaves 67 42.
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : au.size();
        while (end > starts[n] && au[end - 1] == 0) --end;  // the zero of a four-byte code
        // Units left empty by the trimming are dropped, so SendUnit can read the header byte
        // nal[0] without a check.
        if (end > starts[n]) nals.emplace_back(au.data() + starts[n], end - starts[n]);
    }
    return nals;
}

}  // namespace

// The mutex covers every field but plays, which is atomic because sessions raise it and Plays()
// reads it without the lock.
struct RtspService::State {
    mutable std::mutex lock;
    std::map<std::string, Clip> clips;
    std::string user = kDefaultUser;
    std::string password = kDefaultPassword;
    int closeAfter = 0;
    std::vector<std::string> requests;
    std::atomic<int> plays{0};
};

namespace {

class Session {
public:
    Session(RtspService::State& state, Connection& connection) : state_(state), c_(connection) {}

    void Run() {
        for (;;) {
            std::string head;
            if (!ReadRequest(&head)) return;
            // False means the request did not parse, a send failed or TEARDOWN was answered. A 401
            // or 404 that went out returns true, so the client can try again on the same
            // connection.
            if (!Answer(head)) return;
            // The loop is left for good here, since Stream answers later requests itself.
            if (playing_) {
                Stream();
                return;
            }
        }
    }

private:
    // The next text request; interleaved binary frames ('$', channel, u16 length) from the client
    // (its RTCP reports) are skipped.
    bool ReadRequest(std::string* head) {
        head->clear();
        // Reading byte by byte stops exactly after the blank line, so the start of the next
        // request or binary frame stays in the socket. A head that reaches 8192 bytes without a
        // blank line ends the session.
        while (head->size() < 8192) {
            char c;
            if (!c_.ReadExact(&c, 1)) return false;
            // A '$' opens a binary frame only where a request would begin; inside a request it is
            // ordinary text.
            if (head->empty() && c == '$') {
                uint8_t frame[3];
                if (!c_.ReadExact(frame, 3)) return false;
                // The channel in frame[0] is ignored. 01 00 1C means 28 bytes to discard, and they
                // must all be read or they would be taken for the next request's text.
                std::vector<uint8_t> skip(zovra::load_be16(frame + 1));
                if (!skip.empty() && !c_.ReadExact(skip.data(), skip.size())) return false;
                continue;
            }
            *head += c;
            if (head->size() >= 4 && head->compare(head->size() - 4, 4, "\r\n\r\n") == 0) return true;
        }
        return false;
    }

    static std::string Header(const std::string& head, const std::string& name) {
        HttpRequest request;
        if (!ParseHttpRequest(head, &request)) return {};
        return request.Header(name);
    }

    // The headers argument must be empty or whole lines ending in CRLF, because the blank line
    // that closes the head is appended straight after it.
    bool Reply(const std::string& status, const std::string& cseq, const std::string& headers,
               const std::string& body = "") {
        std::string reply = "RTSP/1.0 " + status + "\r\nCSeq: " + cseq + "\r\nServer: camsim\r\n" + headers;
        if (!body.empty()) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        reply += "\r\n" + body;
        return c_.Send(reply.data(), reply.size());
    }

    bool Answer(const std::string& head) {
        HttpRequest request;
        if (!ParseHttpRequest(head, &request)) return false;
        {
            std::lock_guard<std::mutex> guard(state_.lock);
            // Logged before the credentials are checked, so refused requests show up in Requests()
            // too.
            state_.requests.push_back(head.substr(0, head.find("\r\n")));
        }
        const std::string cseq = request.Header("CSeq");
        std::string user, password;
        {
            std::lock_guard<std::mutex> guard(state_.lock);
            // Both are copied under one lock so that a concurrent SetCredentials cannot yield the
            // old user with the new password.
            user = state_.user;
            password = state_.password;
        }
        if (!user.empty() && !request.BasicAuthorised(user, password))
            return Reply("401 Unauthorized", cseq, "WWW-Authenticate: Basic realm=\"camsim\"\r\n");

        const std::string& method = request.method;
        if (method == "OPTIONS")
            return Reply("200 OK", cseq, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n");
        if (method == "GET_PARAMETER") return Reply("200 OK", cseq, std::string("Session: ") + kSession + "\r\n");
        if (method == "TEARDOWN") {
            // The send result does not matter, as the session ends either way.
            Reply("200 OK", cseq, "");
            return false;
        }
        if (method == "DESCRIBE") {
            url_ = request.target;
            if (!FindClip(url_)) return Reply("404 Not Found", cseq, "");
            // The fmtp line carries no parameter sets, so the receiver has to find them among the
            // NAL units of the clip itself.
            const std::string sdp =
                "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=camsim\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
                "a=control:trackID=0\r\n";
            // The trailing slash makes the relative control attribute resolve below the clip: a
            // base of .../clip/ gives .../clip/trackID=0.
            return Reply("200 OK", cseq, "Content-Base: " + url_ + "/\r\nContent-Type: application/sdp\r\n", sdp);
        }
        if (method == "SETUP") {
            if (request.Header("Transport").find("RTP/AVP/TCP") == std::string::npos)
                return Reply("461 Unsupported Transport", cseq, "");
            // The channels are fixed at 0-1, and SendRtp writes channel 0 to match.
            return Reply("200 OK", cseq,
                         std::string("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: ") + kSession +
                             ";timeout=60\r\n");
        }
        if (method == "PLAY") {
            // Empty when no DESCRIBE on this connection has found a clip, or when the clip found
            // has no units.
            if (clip_.units.empty()) return Reply("455 Method Not Valid in This State", cseq, "");
            playing_ = true;
            ++state_.plays;
            return Reply("200 OK", cseq, std::string("Session: ") + kSession + "\r\nRange: npt=0.000-\r\n");
        }
        return Reply("501 Not Implemented", cseq, "");
    }

    // rtsp://host:port/PATH -> the clip registered under PATH.
    bool FindClip(const std::string& url) {
        const size_t scheme = url.find("://");
        const size_t slash = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
        if (slash == std::string::npos) return false;
        std::lock_guard<std::mutex> guard(state_.lock);
        auto it = state_.clips.find(url.substr(slash + 1));
        if (it == state_.clips.end()) return false;
        // A copy, so Stream can read it without the lock while AddClip replaces the registered
        // clip.
        clip_ = it->second;
        return true;
    }

    bool SendRtp(const uint8_t* payloadHead, size_t headLength, const uint8_t* payload, size_t length, bool marker,
                 uint32_t timestamp) {
        std::vector<uint8_t> frame(4 + 12);
        frame[0] = '$';
        frame[1] = 0;
        // Counts the RTP header and payload but not the four framing bytes: a full fragment gives
        // 12 + 2 + 1400 = 1414.
        zovra::store_be16(&frame[2], static_cast<uint16_t>(12 + headLength + length));
        // RTP version 2, with no padding, extension or contributing sources.
        frame[4] = 0x80;
        frame[5] = static_cast<uint8_t>((marker ? 0x80 : 0) | kPayloadType);
        // Wraps from 65535 to 0, as RTP sequence numbers are meant to.
        zovra::store_be16(&frame[6], sequence_++);
        zovra::store_be32(&frame[8], timestamp);
        zovra::store_be32(&frame[12], kSsrc);
        frame.insert(frame.end(), payloadHead, payloadHead + headLength);
        frame.insert(frame.end(), payload, payload + length);
        return c_.Send(frame.data(), frame.size());
    }

    bool SendUnit(const H264AccessUnit& unit, uint32_t timestamp) {
        const auto nals = Nals(unit.bytes);
        for (size_t n = 0; n < nals.size(); ++n) {
            const uint8_t* nal = nals[n].first;
            const size_t size = nals[n].second;
            // The marker goes only on the last packet of the access unit, which tells the receiver
            // that the picture is complete.
            const bool last = n + 1 == nals.size();
            if (size <= kMaxRtpPayload) {
                if (!SendRtp(nullptr, 0, nal, size, last, timestamp)) return false;
                continue;
            }
            // FU-A: the NAL header's bits move into the indicator and the FU header.
            for (size_t offset = 1; offset < size; offset += kMaxRtpPayload) {
                // Offsets begin at 1 because the NAL header is not sent as data. A NAL of 3001
                // bytes goes out as 1400, 1400 and 200 bytes from offsets 1, 1401 and 2801.
                const size_t piece = std::min(kMaxRtpPayload, size - offset);
                const bool end = offset + piece == size;
                // For a header of 0x65 the indicator is 0x7C, and the FU header is 0x85 on the
                // first piece, 0x05 in the middle and 0x45 on the last.
                const uint8_t fu[2] = {static_cast<uint8_t>((nal[0] & 0xe0) | 28),
                                       static_cast<uint8_t>((offset == 1 ? 0x80 : 0) | (end ? 0x40 : 0) |
                                                            (nal[0] & 0x1f))};
                if (!SendRtp(fu, 2, nal + offset, piece, last && end, timestamp)) return false;
            }
        }
        return true;
    }

    // Answers what the client sends meanwhile (keep-alives, RTCP, TEARDOWN) without blocking.
    bool ServeRequestsPending() {
        while (zovra::platform::WaitReadable(c_.RawSocket(), 0) > 0) {
            std::string head;
            if (!ReadRequest(&head) || !Answer(head)) return false;
        }
        return true;
    }

    void Stream() {
        int closeAfter;
        {
            std::lock_guard<std::mutex> guard(state_.lock);
            // Read once per stream, so a later SetCloseAfterUnits affects only sessions that have
            // not started playing.
            closeAfter = state_.closeAfter;
        }
        const int fps = clip_.framesPerSecond;
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < clip_.units.size(); ++i) {
            if (closeAfter > 0 && static_cast<int>(i) >= closeAfter) break;
            if (!c_.Alive() || c_.Sim().Stopping() || !ServeRequestsPending()) return;
            // RTP video runs on a 90 kHz clock: unit 50 at 25 fps is stamped 180000. An unpaced
            // clip is still stamped 3600 apart, as if it ran at 25 fps.
            const uint32_t timestamp = fps > 0 ? static_cast<uint32_t>(i * 90000 / static_cast<size_t>(fps))
                                               : static_cast<uint32_t>(i * 3600);
            if (!SendUnit(clip_.units[i], timestamp)) return;
            if (fps > 0) {
                // Due times are measured from the start, not from the previous unit, so sleep
                // overruns do not add up. At 25 fps unit 0 is held until 40 ms and unit 1 until 80
                // ms.
                const auto due = start + std::chrono::microseconds((i + 1) * 1000000 / static_cast<size_t>(fps));
                // Sleeping at most 20 ms at a time lets a stop or a lost connection be noticed
                // even at a very low frame rate.
                while (std::chrono::steady_clock::now() < due && c_.Alive() && !c_.Sim().Stopping())
                    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                        due - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
            }
        }
        // Reached at the end of the clip and at the closeAfter limit; the other ways out return
        // directly.
        c_.Close();
    }

    RtspService::State& state_;
    Connection& c_;
    std::string url_;
    Clip clip_;
    bool playing_ = false;
    uint16_t sequence_ = 1;
};

}  // namespace

RtspService::RtspService(uint16_t port) : port_(port), state_(std::make_shared<State>()) {}

RtspService::~RtspService() = default;

void RtspService::Attach(CameraSim& sim) {
    // The handler captures this pointer rather than the service object, so it stays valid after
    // the RtspService is destroyed.
    std::shared_ptr<State> state = state_;
    sim.AddService(port_, [state](Connection& connection) { Session(*state, connection).Run(); });
}

void RtspService::AddClip(const std::string& path, std::vector<H264AccessUnit> units, int framesPerSecond) {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Replaces a clip already registered under the same path.
    state_->clips[path] = Clip{std::move(units), framesPerSecond};
}

void RtspService::SetCredentials(const std::string& user, const std::string& password) {
    // Answer reads the credentials afresh for each request, so a change also reaches connections
    // that are already open.
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->user = user;
    state_->password = password;
}

void RtspService::SetCloseAfterUnits(int units) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->closeAfter = units;
}

std::vector<std::string> RtspService::Requests() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->requests;
}

int RtspService::Plays() const { return state_->plays.load(); }

}  // namespace camsim
