// A camera of the fleet and its channels.
#include "gateway/CameraAgent.h"

#include <algorithm>
#include <chrono>

#include "common/ErrorNames.h"
#include "gateway/Metrics.h"
#include "platform/Socket.h"

namespace gateway {

namespace {

// Keeps one camera logged in and turns what its channels deliver into MQTT messages. Run, on the
// agent's own thread, logs in through Connect, watches for silence or missed heartbeats, and
// closes everything in Disconnect before it tries again. The library calls the free functions here
// with the agent as user pointer; they pass on to the On... methods, which publish or note what
// arrived. trackLock_ guards the track book, mask and state bookkeeping shared by these threads,
// and stopLock_ the stop flag and its reason.
void PushCallback(int32_t handle, const ZOVRA_FaceTempResult* result, void* user) {
    if (result != nullptr) static_cast<CameraAgent*>(user)->OnPushFrame(handle, *result);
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

// Monotonic time, so a change of the system clock cannot fake or hide a silent push. Compare its
// values only with each other, not with NowUnixMs, which stamps the payloads.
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

// topics, publisher and ids are held by reference and must outlive the agent. metrics and log may
// be null; each use checks first.
CameraAgent::CameraAgent(const CameraConfig& config, const std::string& gatewayId, const Topics& topics,
                         Publisher& publisher, EventIds& ids, Metrics* metrics, LogFn log)
    : config_(config), gatewayId_(gatewayId), topics_(topics), publisher_(publisher), ids_(ids), metrics_(metrics),
      log_(std::move(log)), address_(config.address), book_(config.id, OptionsOf(config.push)) {
    PictureTaker::Options options;
    options.cameraId = config_.id;
    options.httpPort = config_.httpPort;
    options.snapshotIntervalS = config_.snapshotIntervalS;
    pictures_ = std::make_unique<PictureTaker>(options, topics_, publisher_,
                                               metrics_ != nullptr ? &metrics_->Camera(config_.id) : nullptr,
                                               [this] { return login_.load(); });
}

// The thread and the library's callbacks hold a raw pointer to this object, and destroying a
// std::thread that is still joinable would end the process.
CameraAgent::~CameraAgent() { Stop(); }

void CameraAgent::Start() {
    if (thread_.joinable()) return;
    if (metrics_ != nullptr) metrics_->Camera(config_.id);  // its series exist from the start
    // Whatever an earlier run left retained (a crash leaves "online") is replaced at once.
    SetAvailability(false);
    pictures_->Start();
    thread_ = std::thread([this] { Run(); });
}

// May be called again, as the destructor does: the first call's reason is kept. stopping_ is not
// cleared afterwards, so an agent runs only once.
void CameraAgent::Stop(const char* endReason) {
    {
        // The flag changes under the lock that WaitStop waits with. Otherwise the notify could
        // fall between its check and its sleep, and the stop would wait out a back-off of up to 30
        // s.
        std::lock_guard<std::mutex> guard(stopLock_);
        if (!stopping_) stopReason_ = endReason;
        stopping_ = true;
    }
    stopWake_.notify_all();
    pictures_->RequestStop();
    // The thread's last Disconnect still calls into pictures_, so the picture taker is stopped
    // fully only after the join.
    if (thread_.joinable()) thread_.join();
    pictures_->Stop();
}

void CameraAgent::ClearRetained() { ClearRetained(publisher_, topics_, config_.id); }

// An empty retained payload makes the broker delete what it holds for a topic, so later
// subscribers find nothing of the camera there.
void CameraAgent::ClearRetained(Publisher& publisher, const Topics& topics, const std::string& cameraId) {
    publisher.SetRetained(topics.Camera(cameraId, "availability"), "", true);
    publisher.SetRetained(topics.Camera(cameraId, "state"), "", false);
    publisher.SetRetained(topics.Camera(cameraId, "picture/live"), "", false);
}

void CameraAgent::Say(tools::LogLevel level, const std::string& line) {
    if (!log_ || !logLimit_.Allow(SteadyMs())) return;
    const int held = logLimit_.TakeSuppressed();
    log_(level, "camera " + config_.id + ": " + line +
                    (held > 0 ? " (" + std::to_string(held) + " earlier lines of this camera suppressed)" : ""));
}

void CameraAgent::SayLost(const std::string& why) { Say(tools::LogLevel::Warning, "offline (" + why + ")"); }

// True as soon as a stop is asked for, false after ms without one. WaitStop(0) is a plain poll of
// the flag.
bool CameraAgent::WaitStop(int ms) {
    std::unique_lock<std::mutex> guard(stopLock_);
    return stopWake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void CameraAgent::SetAvailability(bool online) {
    online_ = online;
    if (metrics_ != nullptr) metrics_->Camera(config_.id).online->Set(online ? 1 : 0);
    publisher_.SetRetained(topics_.Camera(config_.id, "availability"), online ? "online" : "offline", true);
    if (online) {
        pictures_->CameraOnline();
    } else {
        pictures_->CameraOffline();
        // The last reading would read as current: say instead that there is none.
        std::lock_guard<std::mutex> guard(trackLock_);
        // A clamped face count is never -1, so the first frame after a return publishes a state at
        // once, even with no faces in view.
        lastStateFaces_ = -1;
        publisher_.SetRetained(topics_.Camera(config_.id, "state"),
                               StatePayload(gatewayId_, config_.id, NowUnixMs(), 0, 0, false, 0, false).dump(), false);
    }
}

std::string CameraAgent::Address() {
    std::lock_guard<std::mutex> guard(addressLock_);
    return address_;
}

bool CameraAgent::Connect() {
    // A host name is looked up at every login, so a camera that moves is followed.
    uint32_t ip = 0;
    // Lookup and login failures share failures_, so a row of them is logged at the 1st, 11th and
    // 21st; only failed logins count in loginFailures.
    if (!zovra::platform::ResolveIpv4(config_.address.c_str(), &ip)) {
        if (failures_++ % 10 == 0) Say(tools::LogLevel::Warning, "cannot resolve " + config_.address + "; retrying");
        return false;
    }
    char dotted[16];
    zovra::platform::FormatIpv4(ip, dotted);
    {
        // Stored before the login, so Address() gives the newly resolved address even when the
        // login then fails.
        std::lock_guard<std::mutex> guard(addressLock_);
        address_ = dotted;
    }
    int32_t login = ZOVRA_Login(dotted, config_.port, config_.user.c_str(), config_.password.c_str(), 0);
    if (login < 0) {
        const uint32_t code = ZOVRA_GetLastError();
        if (metrics_ != nullptr) metrics_->Camera(config_.id).loginFailures->Increment();
        // The first failure after being online (or at start) is told, then every tenth.
        if (failures_++ % 10 == 0) {
            const bool refused = code == ZOVRA_ERR_LOGIN_RESULT_1 || code == ZOVRA_ERR_LOGIN_RESULT_2;
            Say(refused ? tools::LogLevel::Error : tools::LogLevel::Warning,
                std::string(refused ? "the camera refused the login: " : "cannot log in: ") + tools::ErrorName(code) +
                    " (" + std::to_string(failures_) + " in a row; retrying)");
        }
        return false;
    }
    login_ = login;
    // The silence clock starts at the login. With the time of the last frame before an outage, Run
    // could drop the new connection on its first check.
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
        // Callbacks use the handle they are given, as a frame could come before push_ is assigned.
        // If the start fails the login still stands, but with no frames the silence check ends it
        // after 4 s and Run logs in afresh.
        push_ = ZOVRA_StartFaceAndTemperaturePush(login, &push, PushCallback, MaskCallback, this);
        if (metrics_ != nullptr) metrics_->Camera(config_.id).push->Set(push_ >= 0 ? 1 : 0);
    }
    if (config_.faceEvents) ZOVRA_StartFDServer(login, FaceEventCallback, this);
    if (everOnline_ && metrics_ != nullptr) metrics_->Camera(config_.id).reconnects->Increment();
    Say(tools::LogLevel::Notice, std::string(everOnline_ ? "back online" : "online") + " (" + config_.address + ":" +
                                     std::to_string(config_.port) + ")");
    everOnline_ = true;
    failures_ = 0;
    SetAvailability(true);
    return true;
}

// Undoes one successful Connect. The push is stopped before the book is closed, since a frame
// handled after EndAll could open tracks again with nothing left to end them. The offline state
// goes out last, after the tracks' ends.
void CameraAgent::Disconnect(const char* endReason) {
    if (push_ >= 0) {
        ZOVRA_StopFaceAndTemperaturePush(push_);
        push_ = -1;
        if (metrics_ != nullptr) metrics_->Camera(config_.id).push->Set(0);
    }
    int32_t login = login_.exchange(-1);
    if (login >= 0) ZOVRA_Logout(login);  // also ends the face-event thread
    std::vector<TrackEvent> ended;
    {
        std::lock_guard<std::mutex> guard(trackLock_);
        ended = book_.EndAll(NowUnixMs(), endReason);
    }
    PublishTrackEvents(ended);
    SetAvailability(false);
}

// Without a running heartbeat (a negative handle) the camera counts as reachable, and the login
// alone decides.
bool CameraAgent::Reachable() const {
    return heartbeat_ < 0 || heartbeatMisses_.load() < kHeartbeatMisses;
}

// One answer clears the count: miss, miss, answer, miss leaves 1, below the 3 that make the camera
// unreachable.
void CameraAgent::OnHeartbeat(bool answered) {
    if (answered) {
        heartbeatMisses_ = 0;
    } else {
        ++heartbeatMisses_;
    }
}

void CameraAgent::Run() {
    // The heartbeat runs across all logins, not within one: its answers are what make an
    // unreachable camera reachable again while no login is tried.
    if (config_.heartbeat) {
        heartbeat_ = ZOVRA_StartHeartbeat(config_.address.c_str(), static_cast<uint32_t>(config_.heartbeatIntervalMs),
                                          HeartbeatCallback, this);
    }
    int backoffMs = 1000;
    while (!WaitStop(0)) {
        if (!Reachable() || !Connect()) {
            // failures_ is still 0 only if nothing has failed since the last login, so this is
            // logged once per outage; the 1 keeps later rounds quiet.
            if (failures_ == 0 && !Reachable()) {
                failures_ = 1;
                Say(tools::LogLevel::Warning, "does not answer its heartbeats; waiting");
            }
            if (WaitStop(backoffMs)) break;
            // The waits are 1, 2, 4, 8 and 16 s, then 30 s, as 32 would pass the cap.
            backoffMs = std::min(backoffMs * 2, 30000);
            continue;
        }
        backoffMs = 1000;
        // Watch the push: face frames arrive several times a second even with nobody in view,
        // so a long silence means the camera went away.
        while (!WaitStop(250)) {
            // Checked every 250 ms, so a push that goes dead is noticed after 4 to about 4.25 s.
            if (config_.push.enabled && SteadyMs() - lastFrameMs_.load() > kSilenceMs) {
                SayLost("no push frame for " + std::to_string(kSilenceMs / 1000) + " s");
                break;
            }
            if (!Reachable()) {
                SayLost(std::to_string(kHeartbeatMisses) + " heartbeats missed");
                break;
            }
            std::vector<TrackEvent> ended;
            {
                std::lock_guard<std::mutex> guard(trackLock_);
                ended = book_.Expire(NowUnixMs());
            }
            PublishTrackEvents(ended);
        }
        const char* reason = kEndCameraLost;
        {
            std::lock_guard<std::mutex> guard(stopLock_);
            if (stopping_) reason = stopReason_;
        }
        Disconnect(reason);
    }
    if (login_.load() >= 0) Disconnect(stopReason_);
    if (heartbeat_ >= 0) ZOVRA_StopHeartbeat(heartbeat_);
    heartbeat_ = -1;
}

// Callers must not hold trackLock_: it is taken here, and std::mutex is not recursive. The mask is
// copied so that publishing runs without the lock.
void CameraAgent::PublishTrackEvents(const std::vector<TrackEvent>& events, int32_t pushHandle) {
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
            const std::string eventId = ids_.Next();
            m.payload = FeverPayload(eventId, config_.id, e, config_.push.feverThreshold).dump();
            publisher_.PublishReliable(std::move(m));
            if (metrics_ != nullptr) metrics_->Camera(config_.id).fevers->Increment();
            TakeFeverPictures(eventId, e, pushHandle);
            continue;
        }
        std::string payload = TrackPayload(ids_.Next(), config_.id, e, mask).dump();
        if (e.kind == TrackEvent::Kind::Update) {
            publisher_.PublishFast(trackTopic, payload);
        } else {
            // A subscriber must see every track begin and end: those two are kept like alarms,
            // and the journal knows the track is open until its end is written.
            OutMessage m;
            m.topic = trackTopic;
            m.payload = std::move(payload);
            m.track = e.kind == TrackEvent::Kind::New ? OutMessage::Track::Opens : OutMessage::Track::Closes;
            m.trackId = e.trackId;
            publisher_.PublishReliable(std::move(m));
            if (e.kind == TrackEvent::Kind::New && metrics_ != nullptr) metrics_->Camera(config_.id).tracks->Increment();
        }
    }
}

void CameraAgent::TakeFeverPictures(const std::string& eventId, const TrackEvent& fever, int32_t pushHandle) {
    // The frame is copied here, on the push's own thread, so it is the one the fever was read
    // from; the snapshot and the encoding wait for the picture thread.
    ThermalFrame frame;
    if (pushHandle >= 0) {
        // Room for the largest frame, 192 x 256 = 49152 values, then cut to the n received. On
        // failure it is emptied, so that zeros do not pass for readings.
        frame.values.resize(kThermalCapacity);
        int32_t width = 0, height = 0;
        const int32_t n = ZOVRA_GetThermalFrame(pushHandle, frame.values.data(), kThermalCapacity, &width, &height,
                                                &frame.verticalOffset);
        if (n > 0) {
            frame.values.resize(static_cast<size_t>(n));
            frame.width = width;
            frame.height = height;
        } else {
            frame.values.clear();
        }
    }
    pictures_->Fever(eventId, fever.box, std::move(frame));
}

void CameraAgent::OnPushFrame(int32_t pushHandle, const ZOVRA_FaceTempResult& result) {
    const int64_t now = NowUnixMs();
    lastFrameMs_ = SteadyMs();
    // Entries is read up to this count below, so it must stay within the array.
    const int faces = std::clamp(result.Count, 0, ZOVRA_FACE_TEMP_MAX_FACES);
    std::vector<TrackEvent> events;
    bool publishState = false;
    size_t tracks = 0;
    {
        std::lock_guard<std::mutex> guard(trackLock_);
        events = book_.OnFrame(result, now);
        tracks = book_.ActiveTracks();
        // A new face count is published at once, an unchanged one once a second: after a state at
        // 5000 ms, a frame at 5400 is held back and one at 6000 goes out.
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
    PublishTrackEvents(events, pushHandle);
    if (publishState) {
        float hottest = 0;
        for (int i = 0; i < faces; ++i) hottest = std::max(hottest, result.Entries[i].Temperature);
        // hottest starts at 0, so without faces this is false even for a threshold of 0. It judges
        // this frame alone, while fever events come from the book.
        bool fever = hottest > 0 && hottest >= config_.push.feverThreshold;
        publisher_.SetRetained(topics_.Camera(config_.id, "state"),
                               StatePayload(gatewayId_, config_.id, now, faces, hottest, fever, tracks).dump(), false);
    }
}

void CameraAgent::OnMask(int32_t code, const char* data, int32_t length) {
    if (code != 0 || data == nullptr || length <= 0) return;
    // The camera's mask messages are opaque text: keep a printable, bounded copy for the payloads.
    std::string text;
    // Unprintable bytes are skipped and do not end the copy, so the limit of 128 counts the
    // characters kept, not those read.
    for (int32_t i = 0; i < length && text.size() < 128; ++i) {
        char c = data[i];
        if (c >= 0x20 && c < 0x7F) text.push_back(c);
    }
    std::lock_guard<std::mutex> guard(trackLock_);
    mask_ = text;
}

// The login is not consulted: alarms come as datagrams, so one that arrives while the camera
// counts as offline is still published.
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

void CameraAgent::OnFaceEvent(const ZOVRA_FDSnapInfo& snap, uint32_t pictureLength) {
    if (metrics_ != nullptr) metrics_->Camera(config_.id).faceEvents->Increment();
    OutMessage m;
    m.topic = topics_.Camera(config_.id, "face-event");
    m.payload = FaceEventPayload(ids_.Next(), config_.id, snap.snapId, snap.value, pictureLength, NowUnixMs()).dump();
    publisher_.PublishReliable(std::move(m));
}

}  // namespace gateway
