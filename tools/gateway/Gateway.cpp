// The gateway.
#include "gateway/Gateway.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "gateway/Commands.h"
#include "gateway/Discovery.h"
#include "platform/File.h"
#include "platform/ProcessLimits.h"
#include "zovra.h"

namespace gateway {

namespace {

// The JSON payload itself when it is JSON, else the text.
nlohmann::json Embedded(const std::string& payload) {
    // Parsing with exceptions off makes bad input a discarded value instead of a throw. A payload
    // {"a":1} is thus nested as an object rather than as an escaped string, while a bare word such
    // as online is no JSON and comes back as a string.
    nlohmann::json value = nlohmann::json::parse(payload, nullptr, false);
    if (value.is_discarded()) return payload;
    return value;
}

// OnCommand drops a command that arrives while this many are waiting; RunCommands makes room by
// taking them out one at a time.
constexpr size_t kCommandQueueLimit = 256;

// The library hands back as user the pointer given to ZOVRA_StartAlarmListen, which is the Gateway
// itself. The gateway must therefore outlive the listener, and Stop ends the listener before
// anything else is torn down.
void AlarmCallback(const ZOVRA_AlarmSource* source, const ZOVRA_AlarmRecord* record, void* user) {
    if (source != nullptr && record != nullptr) static_cast<Gateway*>(user)->OnAlarm(*source, *record);
}

// What a camera's channels hold open, measured on the simulated fleet (5 with the push alone, 8
// with every channel, one more while a snapshot is fetched), the session's with its login connection to spare.
constexpr uint64_t kPerCameraBase = 2;  // login session: its cancel event, the login's connection
constexpr uint64_t kPerCameraPush = 4;  // face and temperature push: three streams, its stop event
constexpr uint64_t kPerCameraFaceEvents = 1;  // the event connection
constexpr uint64_t kPerCameraHeartbeat = 2;  // its socket and stop event
constexpr uint64_t kPerCameraPictures = 1;  // a snapshot fetch's connection
// The process itself: standard streams, the journal, the broker connection, the HTTP endpoint,
// the alarm listener, libraries' own.
constexpr uint64_t kFixedDescriptors = 64;

}  // namespace

// With a count of 0 or 1 the bare id is used, so an unsharded gateway has no suffix in its topics
// and file names.
std::string InstanceName(const std::string& gatewayId, const ShardSpec& shard) {
    if (shard.count <= 1) return gatewayId;
    return gatewayId + "-" + std::to_string(shard.index) + "of" + std::to_string(shard.count);
}

// Adds up the allowances of the channels each camera has switched on. A camera with push, face
// events and heartbeat counts 2 + 4 + 1 + 2 + 1 = 10, so a hundred of them need 64 + 1000 = 1064,
// more than a soft limit of 1024. The picture connection is counted once, whether push, periodic
// snapshots or both call for it.
DescriptorBudget DescriptorsNeeded(const std::vector<CameraConfig>& cameras) {
    DescriptorBudget budget;
    budget.fixed = kFixedDescriptors;
    for (const CameraConfig& c : cameras) {
        budget.cameras += kPerCameraBase + (c.push.enabled ? kPerCameraPush : 0) +
                          (c.faceEvents ? kPerCameraFaceEvents : 0) + (c.heartbeat ? kPerCameraHeartbeat : 0) +
                          (c.push.enabled || c.snapshotIntervalS > 0 ? kPerCameraPictures : 0);
    }
    return budget;
}

void StdoutPublisher::Print(const std::string& topic, const std::string& payload, int qos, bool retain) {
    // The line is built before the lock is taken, so threads wait for each other only while
    // writing. The lock keeps two messages from mixing within one line, and the flush lets a
    // reader on a pipe see each message at once.
    std::string line = nlohmann::json{{"topic", topic}, {"qos", qos}, {"retain", retain}, {"payload", Embedded(payload)}}.dump();
    std::lock_guard<std::mutex> guard(lock_);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void StdoutPublisher::PrintPicture(const std::string& topic, size_t bytes, int qos, bool retain,
                                   const UserProperties& properties) {
    // Starting from an explicit object makes a picture without properties print {} rather than
    // null. A name that occurs twice keeps its last value.
    nlohmann::json props = nlohmann::json::object();
    for (const auto& [name, value] : properties) props[name] = value;
    std::string line = nlohmann::json{{"topic", topic}, {"qos", qos}, {"retain", retain}, {"payload_bytes", bytes},
                                      {"user_properties", props}}
                           .dump();
    std::lock_guard<std::mutex> guard(lock_);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void StdoutPublisher::PublishReliable(OutMessage message) {
    // Picture bytes must not reach Print: dump() throws on a string that is not valid UTF-8, so a
    // picture is reported by its size.
    if (message.picture) {
        PrintPicture(message.topic, message.payload.size(), message.qos, message.retain, message.userProperties);
        return;
    }
    Print(message.topic, message.payload, message.qos, message.retain);
}

// Printed as QoS 0 and not retained. Nothing can refuse the message here, so the result is true in
// every case.
bool StdoutPublisher::PublishFast(const std::string& topic, const std::string& payload) {
    Print(topic, payload, 0, false);
    return true;
}

// reliable shows up as QoS 1, otherwise QoS 0; the retain flag is set either way.
void StdoutPublisher::SetRetained(const std::string& topic, const std::string& payload, bool reliable) {
    Print(topic, payload, reliable ? 1 : 0, true);
}

// The overload with user properties is printed like a picture, so its payload appears as a byte
// count.
void StdoutPublisher::SetRetained(const std::string& topic, const std::string& payload,
                                  const UserProperties& properties) {
    PrintPicture(topic, payload.size(), 0, true, properties);
}

// Members are initialised in the order the class declares them, and later ones read earlier ones:
// config is moved into config_ first, instance_ is built from it, and ids_, metrics_ and the
// journal path use instance_. Reordering the declarations would break this. Shard 2 of 3 of gw-1
// keeps its journal in journal-gw-1-2of3.bin.
Gateway::Gateway(GatewayConfig config, ShardSpec shard)
    : config_(std::move(config)),
      shard_(shard),
      instance_(InstanceName(config_.gatewayId, shard_)),
      topics_(config_.broker.topicPrefix),
      ids_(instance_),
      metrics_(instance_),
      outbox_((std::filesystem::path(config_.stateDir) / ("journal-" + instance_ + ".bin")).string(),
              config_.queueLimit, config_.journalSync) {}

// Stop also covers a Start that failed halfway, and does nothing when it has already run. It must
// join the command thread, since destroying a joinable std::thread ends the process.
Gateway::~Gateway() { Stop(); }

// Returns a copy taken under agentsLock_. That mutex is not recursive, so a caller must not hold
// it already.
std::vector<std::string> Gateway::CameraIds() {
    std::lock_guard<std::mutex> guard(agentsLock_);
    std::vector<std::string> ids;
    for (const auto& agent : agents_) ids.push_back(agent->Config().id);
    return ids;
}

bool Gateway::Start(std::string* error) {
    std::vector<CameraConfig> mine;
    for (const CameraConfig& camera : config_.cameras) {
        // The agents and the descriptor budget cover this shard's cameras alone; config_.cameras
        // keeps the whole fleet, which the closing status line counts against it.
        if (Owns(shard_, camera.id)) mine.push_back(camera);
    }
    // Past the descriptor limit cameras fail one by one and the endpoint stops answering: the
    // fleet must fit before anything starts.
    const zovra::platform::DescriptorLimit limit = zovra::platform::RaiseDescriptorLimit();
    const DescriptorBudget budget = DescriptorsNeeded(mine);
    // A soft limit of 0 skips the check.
    if (limit.soft != 0 && budget.Total() > limit.soft) {
        *error = "the " + std::to_string(mine.size()) + " cameras of this gateway need about " +
                 std::to_string(budget.Total()) + " open files (" + std::to_string(budget.fixed) + " + " +
                 std::to_string(budget.cameras) + " for the cameras), but the limit is " + std::to_string(limit.soft) +
                 " (hard limit " + std::to_string(limit.hard) + "): raise it (LimitNOFILE=, ulimit -n) or split the "
                 "fleet over shards";
        return false;
    }
    // An existing folder is no error. It has to be there before the journal is loaded and the
    // camera list written, as both live in it.
    std::error_code ec;
    std::filesystem::create_directories(config_.stateDir, ec);
    if (ec) {
        *error = "cannot create the state folder " + config_.stateDir + ": " + ec.message();
        return false;
    }
    if (!config_.metricsListen.empty() && !metrics_.Serve(config_.metricsListen, error)) return false;
    if (!ZOVRA_Init()) {
        *error = "the camera library could not start";
        return false;
    }
    // Set as soon as the library is up, so that Stop cleans it up even when a later step of Start
    // fails.
    libraryUp_ = true;
    // The journal is loaded before any publisher exists, because EndTracksLeftOpen takes the open
    // tracks from it further down.
    if (!outbox_.Load(error)) return false;
    // The setting is in units of 2^20 bytes: 64 becomes 67108864.
    outbox_.SetPictureLimit(config_.journalPictureMb << 20);

    if (config_.broker.host.empty()) {
        stdout_ = std::make_unique<StdoutPublisher>();
        publisher_ = stdout_.get();
        // There is no connection to wait for when printing, so the gateway is ready at once.
        metrics_.SetReady(true);
    } else {
        MqttLink::Options options;
        options.broker = config_.broker;
        // A broker drops the older connection when a second client uses the same id, so shards
        // need different ones. With no id set, shard 2 of 3 of gw-1 becomes
        // zovra-gateway-gw-1-2of3; a configured id plant becomes plant-2of3, and with a single
        // shard it stays plant.
        options.broker.clientId = config_.broker.clientId.empty() ? "zovra-gateway-" + instance_
                                  : shard_.count > 1 ? config_.broker.clientId + "-" + std::to_string(shard_.index) + "of" +
                                                           std::to_string(shard_.count)
                                                     : config_.broker.clientId;
        // The will uses the topic that Start sets to online and Stop to offline, so subscribers
        // follow one topic for all three cases.
        options.willTopic = topics_.GatewayAvailability(instance_);
        options.subscriptions = {topics_.CommandFilter()};
        link_ = std::make_unique<MqttLink>(options, outbox_, &metrics_);
        link_->SetStatusHandler([this](const std::string& line) {
            // rfind with position 0 tests the start of the line only, so "disconnected" does not
            // count as "connected".
            const bool bad = line.rfind("connected", 0) != 0;
            Status(bad ? tools::LogLevel::Warning : tools::LogLevel::Notice, "broker: " + line);
        });
        // OnCommand just queues the message, so a slow camera command does not hold up the link.
        link_->SetMessageHandler([this](const IncomingMessage& m) { OnCommand(m); });
        publisher_ = link_.get();
    }
    Status(tools::LogLevel::Info, "descriptors: " + std::to_string(budget.Total()) + " needed for " +
                                      std::to_string(mine.size()) + " cameras, limit " + std::to_string(limit.soft));
    // From here to the link's start the order matters: publisher_ is set and the handlers are in
    // place, and the availability, the ended tracks, the clearing of old cameras and the gateway's
    // discovery are handed over before the connection is begun.
    publisher_->SetRetained(topics_.GatewayAvailability(instance_), "online", true);
    EndTracksLeftOpen();
    ClearForgottenCameras();
    if (config_.homeAssistant) {
        for (const auto& [topic, payload] : GatewayDiscoveryMessages(config_, instance_, topics_)) {
            publisher_->SetRetained(topic, payload, true);
        }
    }
    if (link_) link_->Start();
    // Commands that arrive before this thread runs wait in the queue.
    commandThread_ = std::thread([this] { RunCommands(); });
    {
        // The lock is held until the whole fleet is started, so a command or alarm meanwhile waits
        // instead of finding a half-filled list. It ends before the next two calls, which take the
        // same lock themselves.
        std::lock_guard<std::mutex> guard(agentsLock_);
        for (const CameraConfig& camera : mine) agents_.push_back(StartAgent(camera));
    }
    UpdateAlarmListener();
    // Must come after ClearForgottenCameras, which compares against the list the previous run left
    // in this file.
    RememberCameras();
    started_ = true;
    Status(tools::LogLevel::Notice, "gateway " + instance_ + ": " + std::to_string(mine.size()) + " of " +
                                        std::to_string(config_.cameras.size()) + " cameras in shard " +
                                        std::to_string(shard_.index) + "/" + std::to_string(shard_.count));
    return true;
}

// Needs publisher_ to be set. Neither this method nor Start's loop may take agentsLock_ here, as
// Start calls it with the lock held; Reload calls it without.
std::shared_ptr<CameraAgent> Gateway::StartAgent(const CameraConfig& camera) {
    if (config_.homeAssistant) PublishDiscovery(camera, false);
    auto agent = std::make_shared<CameraAgent>(camera, instance_, topics_, *publisher_, ids_, &metrics_,
                                               [this](tools::LogLevel level, const std::string& line) {
                                                   Status(level, line);
                                               });
    agent->Start();
    return agent;
}

void Gateway::PublishDiscovery(const CameraConfig& camera, bool clear) {
    for (const auto& [topic, payload] : DiscoveryMessages(config_, instance_, camera, topics_)) {
        // In MQTT an empty retained payload deletes the topic's retained message, which is how
        // discovery documents are withdrawn.
        publisher_->SetRetained(topic, clear ? std::string() : payload, true);
    }
}

void Gateway::EndTracksLeftOpen() {
    // Tracks whose begin a crashed run wrote and whose end it never did: ended now, each once.
    const std::vector<OpenTrack> open = outbox_.TakeOpenTracks();
    if (open.empty()) return;
    // The real end of these tracks is unknown, so all of them get the same time, the moment of
    // this start.
    const int64_t now = NowUnixMs();
    for (const OpenTrack& track : open) {
        OutMessage m;
        m.topic = track.topic;
        m.payload = CrashEndPayload(ids_.Next(), nlohmann::json::parse(track.payload, nullptr, false), now).dump();
        // Closes and the track's id mark this message as the end belonging to the begin in the
        // journal.
        m.track = OutMessage::Track::Closes;
        m.trackId = track.trackId;
        publisher_->PublishReliable(std::move(m));
    }
    Status(tools::LogLevel::Warning, "ended " + std::to_string(open.size()) +
                                         " tracks left open by the previous run (it did not stop cleanly)");
}

namespace {

// The instance is part of the name, so shards sharing one state folder keep separate lists, such
// as cameras-gw-1-2of3.json.
std::string CamerasFile(const GatewayConfig& config, const std::string& instance) {
    return (std::filesystem::path(config.stateDir) / ("cameras-" + instance + ".json")).string();
}

}  // namespace

void Gateway::ClearForgottenCameras() {
    // Cameras an earlier run served and this one does not (removed while the gateway was down)
    // would keep their retained topics and discovery documents forever.
    std::ifstream file(CamerasFile(config_, instance_));
    // No file means no earlier run to clean up after.
    if (!file) return;
    std::stringstream text;
    text << file.rdbuf();
    nlohmann::json known = nlohmann::json::parse(text.str(), nullptr, false);
    // Unreadable JSON is a discarded value and fails is_object. Indexing a missing "cameras" adds
    // a null, which fails is_array, so both cases end quietly here.
    if (!known.is_object() || !known["cameras"].is_array()) return;
    std::set<std::string> now;
    for (const CameraConfig& c : config_.cameras) {
        if (Owns(shard_, c.id)) now.insert(c.id);
    }
    for (const auto& id : known["cameras"]) {
        if (!id.is_string() || now.count(id.get<std::string>()) != 0) continue;
        // The file holds nothing but ids, so the other fields keep their defaults. Discovery is
        // cleared even when it is now switched off, since the earlier run may have had it on.
        CameraConfig gone;
        gone.id = id.get<std::string>();
        CameraAgent::ClearRetained(*publisher_, topics_, gone.id);
        PublishDiscovery(gone, true);
        Status(tools::LogLevel::Notice, "camera " + gone.id + ": no longer configured; its retained topics cleared");
    }
}

void Gateway::RememberCameras() {
    nlohmann::json ids = nlohmann::json::array();
    for (const std::string& id : CameraIds()) ids.push_back(id);
    const std::string path = CamerasFile(config_, instance_);
    const std::string text = nlohmann::json{{"cameras", ids}}.dump() + "\n";
    // CreateNew needs the name to be free, so a leftover from an interrupted write is removed
    // first. The list is written and synced under the temporary name and then put in place of the
    // old one, so a crash in between leaves the old list intact.
    zovra::platform::RemoveFile(path + ".new");
    zovra::platform::File out;
    if (!out.CreateNew(path + ".new", true) || !out.WriteAll(text.data(), text.size()) || !out.SyncData()) {
        Status(tools::LogLevel::Warning, "cannot write " + path + ".new");
        return;
    }
    out.Close();
    if (!zovra::platform::ReplaceFile(path + ".new", path)) Status(tools::LogLevel::Warning, "cannot write " + path);
}

// Compares what the agents want with alarmListener_ and acts on a difference only, so it can be
// called after every change of the fleet. The lock covers just the scan, because OnAlarm takes the
// same lock on the listener's thread.
void Gateway::UpdateAlarmListener() {
    bool wanted = false;
    {
        std::lock_guard<std::mutex> guard(agentsLock_);
        for (const auto& agent : agents_) wanted = wanted || agent->Config().alarms;
    }
    if (wanted && !alarmListener_) {
        // One listener for the host: cameras send their alarms to this host's UDP port 6791.
        alarmListener_ = ZOVRA_StartAlarmListen(AlarmCallback, this);
        if (!alarmListener_) {
            Status(tools::LogLevel::Error, "alarms: cannot listen on UDP port 6791 (in use?); alarms are not forwarded");
        }
    } else if (!wanted && alarmListener_) {
        ZOVRA_StopAlarmListen();
        alarmListener_ = false;
    }
}

void Gateway::Reload(const GatewayConfig& next) {
    // Before Start has succeeded there is no publisher and no fleet to change.
    if (!started_) return;
    // What the running gateway is built on: kept, and said so.
    auto fixed = [&](bool same, const char* key) {
        if (!same) Status(tools::LogLevel::Warning, std::string("reload: ") + key + " changes only with a restart; kept");
    };
    fixed(next.gatewayId == config_.gatewayId, "gateway.id");
    fixed(next.stateDir == config_.stateDir, "gateway.state_dir");
    fixed(next.metricsListen == config_.metricsListen, "gateway.metrics");
    fixed(next.queueLimit == config_.queueLimit && next.journalSync == config_.journalSync, "gateway.queue_limit/journal_sync");
    fixed(next.broker == config_.broker, "[broker]");
    // Unlike the settings around it, the picture limit can change on a running journal.
    config_.journalPictureMb = next.journalPictureMb;
    outbox_.SetPictureLimit(config_.journalPictureMb << 20);
    fixed(next.homeAssistant == config_.homeAssistant && next.homeAssistantPrefix == config_.homeAssistantPrefix,
          "[homeassistant]");

    // The pointers lead into next.cameras, which outlives this call and is not modified by it.
    std::map<std::string, const CameraConfig*> wanted;
    for (const CameraConfig& c : next.cameras) {
        if (Owns(shard_, c.id)) wanted[c.id] = &c;
    }
    std::vector<std::shared_ptr<CameraAgent>> keep, stop;
    std::vector<std::pair<std::shared_ptr<CameraAgent>, bool>> gone;  // agent, removed (not changed)
    {
        std::lock_guard<std::mutex> guard(agentsLock_);
        for (auto& agent : agents_) {
            auto it = wanted.find(agent->Config().id);
            if (it != wanted.end() && SameCamera(*it->second, agent->Config())) {
                keep.push_back(agent);
                // An unchanged camera leaves the map, so what remains in wanted afterwards is
                // exactly the cameras to start, whether new or changed.
                wanted.erase(it);
            } else {
                gone.emplace_back(agent, it == wanted.end());
            }
        }
        agents_ = keep;
    }
    int added = 0, removed = 0, changed = 0;
    // The agents are stopped after the lock is released, so commands and alarms for the other
    // cameras go on meanwhile. A changed camera keeps its retained topics and discovery, as its
    // new agent takes them over; only a removed one is cleared.
    for (auto& [agent, isRemoved] : gone) {
        agent->Stop(kEndReconfigured);
        if (isRemoved) {
            agent->ClearRetained();
            if (config_.homeAssistant) PublishDiscovery(agent->Config(), true);
            metrics_.RemoveCamera(agent->Config().id);
            Status(tools::LogLevel::Notice, "reload: camera " + agent->Config().id + " removed");
            ++removed;
        }
    }
    // The new configuration's cameras in its own order: changed ones come back with it.
    std::vector<CameraConfig> cameras;
    for (const CameraConfig& c : next.cameras) cameras.push_back(c);
    config_.cameras = cameras;
    for (const CameraConfig& c : next.cameras) {
        if (wanted.count(c.id) == 0) continue;
        bool wasRunning = false;
        // gone still holds the stopped agents, so a camera found there that was not removed is a
        // changed one, and any other is new.
        for (const auto& [agent, isRemoved] : gone) wasRunning = wasRunning || (!isRemoved && agent->Config().id == c.id);
        auto agent = StartAgent(c);
        {
            std::lock_guard<std::mutex> guard(agentsLock_);
            agents_.push_back(agent);
        }
        Status(tools::LogLevel::Notice, "reload: camera " + c.id + (wasRunning ? " changed, restarted" : " added"));
        ++(wasRunning ? changed : added);
    }
    // Runs once the new list is complete, since the first or last camera with alarms may have come
    // or gone.
    UpdateAlarmListener();
    RememberCameras();
    Status(tools::LogLevel::Notice, "reloaded: " + std::to_string(added) + " cameras added, " + std::to_string(removed) +
                                        " removed, " + std::to_string(changed) + " changed, " +
                                        std::to_string(keep.size()) + " unchanged");
}

void Gateway::Stop() {
    {
        std::lock_guard<std::mutex> guard(commandLock_);
        if (stopping_) return;
        // Set under commandLock_, so RunCommands cannot check its condition and then fall asleep
        // past the notification.
        stopping_ = true;
    }
    commandWake_.notify_all();
    // The command thread goes first, as it uses agents and the publisher.
    if (commandThread_.joinable()) commandThread_.join();
    if (alarmListener_) ZOVRA_StopAlarmListen();
    alarmListener_ = false;
    std::vector<std::shared_ptr<CameraAgent>> agents;
    {
        std::lock_guard<std::mutex> guard(agentsLock_);
        // Taking the list out under the lock lets the agents stop without holding it.
        agents.swap(agents_);
    }
    for (auto& agent : agents) agent->Stop(kEndGatewayStop);
    // Comes after the agents' last messages and before the link stops, so offline still has a
    // connection to go out on. publisher_ is null when Start failed early.
    if (publisher_ != nullptr) publisher_->SetRetained(topics_.GatewayAvailability(instance_), "offline", true);
    if (link_) link_->Stop(2000);
    // The agents are released while the library is still up, before its cleanup.
    agents.clear();
    if (libraryUp_) ZOVRA_Cleanup();
    libraryUp_ = false;
    metrics_.SetReady(false);
}

void Gateway::OnAlarm(const ZOVRA_AlarmSource& source, const ZOVRA_AlarmRecord& record) {
    // The sender's address names the camera; alarms from cameras this gateway does not serve are dropped.
    std::lock_guard<std::mutex> guard(agentsLock_);
    for (auto& agent : agents_) {
        // Address() is compared rather than the configured address, which may be a host name. The
        // loop does not end at a match, so agents sharing an address all get the alarm.
        if (agent->Address() == source.ip) agent->OnAlarm(record, source);
    }
}

void Gateway::OnCommand(const IncomingMessage& message) {
    std::lock_guard<std::mutex> guard(commandLock_);
    if (commands_.size() >= kCommandQueueLimit) return;  // a flood of commands is not queued without bound
    commands_.push_back(message);
    commandWake_.notify_one();
}

// Runs on its own thread and handles one command at a time, so commands are answered in the order
// they came. Once Stop sets stopping_, those still queued are discarded without a result.
void Gateway::RunCommands() {
    const std::string prefix = topics_.Prefix() + "/";
    for (;;) {
        IncomingMessage message;
        {
            std::unique_lock<std::mutex> guard(commandLock_);
            commandWake_.wait(guard, [this] { return stopping_ || !commands_.empty(); });
            if (stopping_) return;
            // Moved out so that the lock is free while the camera works on the command and
            // OnCommand can go on queueing.
            message = std::move(commands_.front());
            commands_.pop_front();
        }
        // PREFIX/CAMERA/cmd/NAME; our own results arrive under the same filter and are skipped.
        if (message.topic.compare(0, prefix.size(), prefix) != 0) continue;
        // With the prefix site/, the topic site/cam-1/cmd/NAME leaves cam-1/cmd/NAME; "/cmd/" is
        // found at 5, giving the camera cam-1 and, from position 10, the command NAME.
        std::string rest = message.topic.substr(prefix.size());
        size_t slash = rest.find("/cmd/");
        if (slash == std::string::npos) continue;
        std::string cameraId = rest.substr(0, slash);
        std::string name = rest.substr(slash + 5);
        if (name == "result" || name.empty()) continue;
        std::shared_ptr<CameraAgent> agent;
        {
            std::lock_guard<std::mutex> guard(agentsLock_);
            for (auto& a : agents_) {
                // The copied shared_ptr keeps the agent alive after the lock is released, even if
                // Reload drops it from the list while the command runs.
                if (a->Config().id == cameraId) agent = a;
            }
        }
        if (agent == nullptr) continue;  // another shard's camera, or none of ours
        nlohmann::json result;
        // A camera with commands switched off still gets an answer, so the sender does not wait
        // for nothing.
        if (!agent->Config().commands) {
            result = {{"command", name}, {"ok", false}, {"error", "disabled"},
                      {"message", "commands are not enabled for this camera"}};
        } else {
            result = RunCommand(name, message.payload, agent->Login(), agent->Address());
        }
        result["camera"] = cameraId;
        result["time"] = IsoTime(NowUnixMs());
        OutMessage out;
        out.topic = topics_.Camera(cameraId, "cmd/result");
        out.payload = result.dump();
        // The request's response topic and correlation data are passed back, so the sender can
        // match this result to its command.
        out.responseTopic = message.responseTopic;
        out.correlation = message.correlation;
        publisher_->PublishReliable(std::move(out));
    }
}

}  // namespace gateway
