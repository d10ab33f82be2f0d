// A camera of the fleet and its channels.
#include "gateway/CameraAgent.h"

#include <algorithm>
#include <chrono>

#include "gateway/Metrics.h"

namespace gateway {

namespace {

// Keeps one camera logged in and turns what it sends into MQTT messages. Start launches a thread
// in Run, which connects, watches for silence or missed heartbeats, disconnects and tries again
// until Stop. Meanwhile the library calls the free functions below with the agent as user pointer,
// and they hand the data to the On... methods on other threads. The track book, the mask text and
// the state timing are shared between these threads, so they are used under trackLock_, and
// publishing waits until it is released.
void PushCallback(int32_t, const ZOVRA_FaceTempResult* result, void* user) {
    if (result != nullptr) static_cast<CameraAgent*>(user)->OnPushFrame(*result);
}
void MaskCallback(int32_t, int32_t code, const char* data, int32_t length, void* user) {
    static_cast<CameraAgent*>(user)->OnMask(code, data, length);
}
void FaceEventCallback(const ZOVRA_FDSnapInfo* snap, const uint8_t*, uint32_t length, uint32_t, void* user) {
    if (snap != nullptr) static_cast<CameraAgent*>(user)->OnFaceEvent(*snap, length);
}

void HeartbeatCallback(int32_t, const ZOVRA_HeartbeatState* state, void* user) {
    if (state != nullptr) static_cast<CameraAgent*>(user)->OnHeartbeat(state->status == 0);
}

// Steady time does not jump when the wall clock is set, so a clock change cannot trip the silence
// check in Run. Message times come from NowUnixMs instead.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TrackOptions OptionsOf(const PushConfig& push) {
    TrackOptions o;
    o.feverThreshold = push.feverThreshold;
    o.updateIntervalMs = push.updateIntervalMs;
    o.endAfterMs = push.trackEndMs;
    return o;
}

}  // namespace

// topics, publisher and ids are kept as references and must outlive the agent.
CameraAgent::CameraAgent(const CameraConfig& config, const std::string& gatewayId, const Topics& topics,
                         Publisher& publisher, EventIds& ids, Metrics* metrics)
    : config_(config), gatewayId_(gatewayId), topics_(topics), publisher_(publisher), ids_(ids), metrics_(metrics),
      book_(config.id, OptionsOf(config.push)) {}

// Destroying a std::thread that is still joinable terminates the process, so the thread is joined
// here even if nobody called Stop.
CameraAgent::~CameraAgent() { Stop(); }

// Publishes "offline" first, so subscribers find a retained value before the first login succeeds.
// A second call while the thread exists does nothing. stopping_ is not reset, so an agent that was
// stopped cannot be started again.
void CameraAgent::Start() {
    if (thread_.joinable()) return;
    publisher_.SetRetained(topics_.Camera(config_.id, "availability"), "offline", true);
    thread_ = std::thread([this] { Run(); });
}

void CameraAgent::Stop() {
    {
        // Set under the lock so that WaitStop cannot test the flag, miss the notify and then sleep
        // for its full time.
        std::lock_guard<std::mutex> guard(stopLock_);
        stopping_ = true;
    }
    stopWake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Sleeps up to ms and returns true as soon as a stop is requested; with 0 it only polls the flag.
bool CameraAgent::WaitStop(int ms) {
    std::unique_lock<std::mutex> guard(stopLock_);
    return stopWake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void CameraAgent::SetAvailability(bool online) {
    online_ = online;
    if (metrics_ != nullptr) metrics_->Camera(config_.id).online->Set(online ? 1 : 0);
    publisher_.SetRetained(topics_.Camera(config_.id, "availability"), online ? "online" : "offline", true);
}

// Returns false only when the login fails, and then no member has changed. A push or face-event
// channel that does not start still leaves the camera online.
bool CameraAgent::Connect() {
    int32_t login = ZOVRA_Login(config_.address.c_str(), config_.port, config_.user.c_str(), config_.password.c_str(), 0);
    if (login < 0) return false;
    login_ = login;
    // Starts the silence window at login. With the old value, or the initial 0, Run could see more
    // than kSilenceMs of silence at its first check and drop the new connection.
    lastFrameMs_ = SteadyMs();
    if (config_.push.enabled) {
        ZOVRA_FaceTempConfig push{};
        push.Mode = config_.push.mode;
        push.RawThreshold = 37.5f;
        push.LockSamples = 5;
        push.BlackbodyTemp = config_.push.blackbodyTemp;
        push.BlackbodyRect = {config_.push.blackbodyRect[0], config_.push.blackbodyRect[1],
                              config_.push.blackbodyRect[2], config_.push.blackbodyRect[3]};
        push.RegionEnable = config_.push.regionEnabled ? 1 : 0;
        push.Region = {config_.push.region[0], config_.push.region[1], config_.push.region[2], config_.push.region[3]};
        push_ = ZOVRA_StartFaceAndTemperaturePush(login, &push, PushCallback, MaskCallback, this);
        if (metrics_ != nullptr) metrics_->Camera(config_.id).push->Set(push_ >= 0 ? 1 : 0);
    }
    if (config_.faceEvents) ZOVRA_StartFDServer(login, FaceEventCallback, this);
    // The first login is not a reconnect; only later ones are counted.
    if (everOnline_ && metrics_ != nullptr) metrics_->Camera(config_.id).reconnects->Increment();
    everOnline_ = true;
    SetAvailability(true);
    return true;
}

// Runs on the agent's own thread, as Connect does, which is why push_ needs no lock. The channels
// are stopped before the tracks are ended, so that frames do not open new tracks after EndAll.
void CameraAgent::Disconnect() {
    if (push_ >= 0) {
        ZOVRA_StopFaceAndTemperaturePush(push_);
        push_ = -1;
        if (metrics_ != nullptr) metrics_->Camera(config_.id).push->Set(0);
    }
    // Login() reports -1 from here on, before the logout begins, so commands that ask now are told
    // the camera is offline.
    int32_t login = login_.exchange(-1);
    if (login >= 0) ZOVRA_Logout(login);  // also ends the face-event thread
    std::vector<TrackEvent> ended;
    {
        std::lock_guard<std::mutex> guard(trackLock_);
        ended = book_.EndAll(NowUnixMs());
    }
    PublishTrackEvents(ended);
    SetAvailability(false);
}

bool CameraAgent::Reachable() const {
    // Without a running heartbeat there is nothing to judge by, so the camera counts as reachable
    // and the login attempt decides.
    return heartbeat_ < 0 || heartbeatMisses_.load() < kHeartbeatMisses;
}

void CameraAgent::OnHeartbeat(bool answered) {
    if (answered) {
        // Only misses in a row count: miss, miss, answer, miss leaves 1, not 3.
        heartbeatMisses_ = 0;
    } else {
        ++heartbeatMisses_;
    }
}

void CameraAgent::Run() {
    if (config_.heartbeat) {
        heartbeat_ = ZOVRA_StartHeartbeat(config_.address.c_str(), static_cast<uint32_t>(config_.heartbeatIntervalMs),
                                          HeartbeatCallback, this);
    }
    int backoffMs = 1000;
    while (!WaitStop(0)) {
        if (!Reachable() || !Connect()) {
            if (WaitStop(backoffMs)) break;
            // The waits are 1, 2, 4, 8 and 16 seconds, then 30 from there on, since 32 is capped.
            // A successful login resets them to 1.
            backoffMs = std::min(backoffMs * 2, 30000);
            continue;
        }
        backoffMs = 1000;
        // Watch the push: face frames arrive several times a second even with nobody in view,
        // so a long silence means the camera went away.
        while (!WaitStop(250)) {
            // Tests the setting, not push_, so a push that failed to start also ends the
            // connection after kSilenceMs and is tried again. With checks 250 ms apart, a last
            // frame at 10000 ms leads to a break at the first check past 14000.
            if (config_.push.enabled && SteadyMs() - lastFrameMs_.load() > kSilenceMs) break;
            if (!Reachable()) break;
            std::vector<TrackEvent> ended;
            {
                std::lock_guard<std::mutex> guard(trackLock_);
                // Lets tracks end by time even when no frame arrives to drive the book.
                ended = book_.Expire(NowUnixMs());
            }
            PublishTrackEvents(ended);
        }
        Disconnect();
    }
    if (login_.load() >= 0) Disconnect();
    if (heartbeat_ >= 0) ZOVRA_StopHeartbeat(heartbeat_);
    heartbeat_ = -1;
}

// Takes trackLock_ itself to copy the mask, so callers must have released it; the mutex is not
// recursive. Both Run's thread and the push callback come through here.
void CameraAgent::PublishTrackEvents(const std::vector<TrackEvent>& events) {
    const std::string trackTopic = topics_.Camera(config_.id, "track");
    std::string mask;
    {
        std::lock_guard<std::mutex> guard(trackLock_);
        mask = mask_;
    }
    for (const TrackEvent& e : events) {
        if (e.kind == TrackEvent::Kind::Fever) {
            OutMessage m;
            m.topic = topics_.Camera(config_.id, "fever");
            m.payload = FeverPayload(ids_.Next(), config_.id, e, config_.push.feverThreshold).dump();
            publisher_.PublishReliable(std::move(m));
            if (metrics_ != nullptr) metrics_->Camera(config_.id).fevers->Increment();
            continue;
        }
        std::string payload = TrackPayload(ids_.Next(), config_.id, e, mask).dump();
        if (e.kind == TrackEvent::Kind::Update) {
            // Updates go the fast way, unlike the begin and end of a track, because the next
            // update replaces a lost one.
            publisher_.PublishFast(trackTopic, payload);
        } else {
            // A subscriber must see every track begin and end: those two are kept like alarms.
            OutMessage m;
            m.topic = trackTopic;
            m.payload = std::move(payload);
            publisher_.PublishReliable(std::move(m));
            if (e.kind == TrackEvent::Kind::New && metrics_ != nullptr) metrics_->Camera(config_.id).tracks->Increment();
        }
    }
}

void CameraAgent::OnPushFrame(const ZOVRA_FaceTempResult& result) {
    const int64_t now = NowUnixMs();
    lastFrameMs_ = SteadyMs();
    // The count comes from the camera, so it is limited to the size of Entries before it is used
    // as a loop bound below.
    const int faces = std::clamp(result.Count, 0, ZOVRA_FACE_TEMP_MAX_FACES);
    std::vector<TrackEvent> events;
    bool publishState = false;
    size_t tracks = 0;
    {
        std::lock_guard<std::mutex> guard(trackLock_);
        events = book_.OnFrame(result, now);
        tracks = book_.ActiveTracks();
        // State goes out when the number of faces changes, else at most once a second. With one
        // face at 0 ms, a frame at 300 with one face is skipped, one at 400 with two is sent, and
        // the next with two goes out from 1400. The initial -1 matches no count, so the first
        // frame is sent.
        if (faces != lastStateFaces_ || now - lastStateMs_ >= 1000) {
            publishState = true;
            lastStateFaces_ = faces;
            lastStateMs_ = now;
        }
    }
    if (metrics_ != nullptr) {
        CameraMetrics& m = metrics_->Camera(config_.id);
        m.frames->Increment();
        m.faces->Increment(faces);
    }
    PublishTrackEvents(events);
    if (publishState) {
        float hottest = 0;
        for (int i = 0; i < faces; ++i) hottest = std::max(hottest, result.Entries[i].Temperature);
        // With no faces hottest stays 0, and the first test keeps that from being a fever even if
        // the threshold is 0.
        bool fever = hottest > 0 && hottest >= config_.push.feverThreshold;
        publisher_.SetRetained(topics_.Camera(config_.id, "state"),
                               StatePayload(gatewayId_, config_.id, now, faces, hottest, fever, tracks).dump(), false);
    }
}

void CameraAgent::OnMask(int32_t code, const char* data, int32_t length) {
    if (code != 0 || data == nullptr || length <= 0) return;
    // The camera's mask messages are opaque text: keep a printable, bounded copy for the payloads.
    std::string text;
    // The limit applies to kept characters, not to input bytes. Bytes from 0x80 up fail one of the
    // two tests whether char is signed or not, so the text stays plain ASCII, which JSON can
    // always carry.
    for (int32_t i = 0; i < length && text.size() < 128; ++i) {
        char c = data[i];
        if (c >= 0x20 && c < 0x7F) text.push_back(c);
    }
    std::lock_guard<std::mutex> guard(trackLock_);
    mask_ = text;
}

void CameraAgent::OnAlarm(const ZOVRA_AlarmRecord& record, const ZOVRA_AlarmSource& source) {
    if (!config_.alarms) return;
    if (metrics_ != nullptr) metrics_->Camera(config_.id).alarms->Increment();
    OutMessage m;
    m.topic = topics_.Camera(config_.id, "alarm");
    m.payload = AlarmPayload(ids_.Next(), config_.id, record.kind, record.number, record.state, record.extra,
                             source.ip, source.port, NowUnixMs())
                    .dump();
    publisher_.PublishReliable(std::move(m));
}

// Only the length of the picture is published; the callback does not pass the picture bytes on.
void CameraAgent::OnFaceEvent(const ZOVRA_FDSnapInfo& snap, uint32_t pictureLength) {
    if (metrics_ != nullptr) metrics_->Camera(config_.id).faceEvents->Increment();
    OutMessage m;
    m.topic = topics_.Camera(config_.id, "face-event");
    m.payload = FaceEventPayload(ids_.Next(), config_.id, snap.snapId, snap.value, pictureLength, NowUnixMs()).dump();
    publisher_.PublishReliable(std::move(m));
}

}  // namespace gateway
