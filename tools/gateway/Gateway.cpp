// The gateway.
#include "gateway/Gateway.h"

#include <cstdio>
#include <filesystem>

#include "gateway/Commands.h"
#include "gateway/Discovery.h"
#include "zovra.h"

namespace gateway {

namespace {

// The JSON payload itself when it is JSON, else the text.
nlohmann::json Embedded(const std::string& payload) {
    // The false turns parse exceptions off. The payload online is not JSON and is printed as the
    // string "online", while an object is nested as it is and not as escaped text.
    nlohmann::json value = nlohmann::json::parse(payload, nullptr, false);
    if (value.is_discarded()) return payload;
    return value;
}

// Commands waiting for the command thread; OnCommand drops further ones.
constexpr size_t kCommandQueueLimit = 256;

void AlarmCallback(const ZOVRA_AlarmSource* source, const ZOVRA_AlarmRecord* record, void* user) {
    if (source != nullptr && record != nullptr) static_cast<Gateway*>(user)->OnAlarm(*source, *record);
}

}  // namespace

// Agents print from several threads, so the whole line is built first and written under the lock
// to keep lines from mixing. The flush lets a reader on a pipe see each message at once.
void StdoutPublisher::Print(const std::string& topic, const std::string& payload, int qos, bool retain) {
    std::string line = nlohmann::json{{"topic", topic}, {"qos", qos}, {"retain", retain}, {"payload", Embedded(payload)}}.dump();
    std::lock_guard<std::mutex> guard(lock_);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void StdoutPublisher::PublishReliable(OutMessage message) { Print(message.topic, message.payload, message.qos, message.retain); }

bool StdoutPublisher::PublishFast(const std::string& topic, const std::string& payload) {
    Print(topic, payload, 0, false);
    return true;
}

void StdoutPublisher::SetRetained(const std::string& topic, const std::string& payload, bool reliable) {
    Print(topic, payload, reliable ? 1 : 0, true);
}

// config is moved into config_, so the other members must be built from config_ and not from the
// parameter. The journal carries the gateway id, which keeps gateways with different ids apart in
// one state folder.
Gateway::Gateway(GatewayConfig config, ShardSpec shard)
    : config_(std::move(config)),
      shard_(shard),
      topics_(config_.broker.topicPrefix),
      ids_(config_.gatewayId),
      metrics_(config_.gatewayId),
      outbox_((std::filesystem::path(config_.stateDir) / ("journal-" + config_.gatewayId + ".bin")).string(),
              config_.queueLimit) {}

Gateway::~Gateway() { Stop(); }

std::vector<std::string> Gateway::CameraIds() const {
    std::vector<std::string> ids;
    for (const auto& agent : agents_) ids.push_back(agent->Config().id);
    return ids;
}

// Sets up the library, the publisher and the agents before starting the threads that use them. On
// false, error is filled in and Stop, also run by the destructor, releases what was already
// started.
bool Gateway::Start(std::string* error) {
    std::error_code ec;
    // A folder that already exists is not an error here.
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
    // Tells Stop that there is a library to clean up.
    libraryUp_ = true;
    outbox_.Load();

    // Without a broker host, messages are printed to standard output and no commands arrive.
    if (config_.broker.host.empty()) {
        stdout_ = std::make_unique<StdoutPublisher>();
        publisher_ = stdout_.get();
    } else {
        MqttLink::Options options;
        options.broker = config_.broker;
        if (options.broker.clientId.empty()) options.broker.clientId = "zovra-gateway-" + config_.gatewayId;
        options.willTopic = topics_.GatewayAvailability(config_.gatewayId);
        options.subscriptions = {topics_.CommandFilter()};
        link_ = std::make_unique<MqttLink>(options, outbox_, &metrics_);
        // The handlers are set before link_->Start, so no early message finds them missing.
        link_->SetStatusHandler([this](const std::string& line) { Status("broker: " + line); });
        link_->SetMessageHandler([this](const IncomingMessage& m) { OnCommand(m); });
        publisher_ = link_.get();
    }
    publisher_->SetRetained(topics_.GatewayAvailability(config_.gatewayId), "online", true);
    for (const CameraConfig& camera : config_.cameras) {
        // Cameras of other shards get neither an agent nor discovery documents from this process.
        if (!Owns(shard_, camera.id)) continue;
        if (config_.homeAssistant) {
            for (const auto& [topic, payload] : DiscoveryMessages(config_, camera, topics_)) {
                publisher_->SetRetained(topic, payload, true);
            }
        }
        agents_.push_back(std::make_unique<CameraAgent>(camera, config_.gatewayId, topics_, *publisher_, ids_, &metrics_));
    }
    if (link_) link_->Start();
    bool alarms = false;
    // The listener is opened only if at least one camera of this shard wants alarms.
    for (const auto& agent : agents_) alarms = alarms || agent->Config().alarms;
    if (alarms) {
        // One listener for the host: cameras send their alarms to this host's UDP port 6791.
        alarmListener_ = ZOVRA_StartAlarmListen(AlarmCallback, this);
        // Not fatal: the cameras' other channels work without the listener.
        if (!alarmListener_) Status("alarms: cannot listen on UDP port 6791 (in use?); alarms are not forwarded");
    }
    // RunCommands and OnAlarm walk agents_ without a lock, so the list must be complete before
    // this thread and the listener start, and must not change until both have ended.
    commandThread_ = std::thread([this] { RunCommands(); });
    for (auto& agent : agents_) agent->Start();
    Status("gateway " + config_.gatewayId + ": " + std::to_string(agents_.size()) + " of " +
           std::to_string(config_.cameras.size()) + " cameras in shard " + std::to_string(shard_.index) + "/" +
           std::to_string(shard_.count));
    return true;
}

// Shuts down in the reverse direction: first the sources of work that use agents_, then the
// agents, which still publish their last track events and "offline", then the link that carries
// those messages. Only the first call does the work.
void Gateway::Stop() {
    {
        std::lock_guard<std::mutex> guard(commandLock_);
        if (stopping_) return;
        stopping_ = true;
    }
    commandWake_.notify_all();
    if (commandThread_.joinable()) commandThread_.join();
    if (alarmListener_) ZOVRA_StopAlarmListen();
    alarmListener_ = false;
    for (auto& agent : agents_) agent->Stop();
    // publisher_ is still null if Start failed early.
    if (publisher_ != nullptr) publisher_->SetRetained(topics_.GatewayAvailability(config_.gatewayId), "offline", true);
    if (link_) link_->Stop(2000);
    // Saved after the link has stopped, so messages queued during the shutdown are included.
    outbox_.SaveForRestart();
    // The agents go before the library is cleaned up, as their threads call into it.
    agents_.clear();
    if (libraryUp_) ZOVRA_Cleanup();
    libraryUp_ = false;
}

void Gateway::OnAlarm(const ZOVRA_AlarmSource& source, const ZOVRA_AlarmRecord& record) {
    // The sender's address names the camera; alarms from cameras this gateway does not serve are dropped.
    for (auto& agent : agents_) {
        // Compared as text, so the configured address must be written just as source.ip gives it.
        // The loop does not stop at a match: cameras that share an address each get the alarm.
        if (agent->Config().address == source.ip) agent->OnAlarm(record, source);
    }
}

// Only queues the message, so the link's handler returns quickly while RunCommands does the slow
// camera calls. A command dropped at the limit gets no answer.
void Gateway::OnCommand(const IncomingMessage& message) {
    std::lock_guard<std::mutex> guard(commandLock_);
    if (commands_.size() >= kCommandQueueLimit) return;  // a flood of commands is not queued without bound
    commands_.push_back(message);
    commandWake_.notify_one();
}

void Gateway::RunCommands() {
    const std::string prefix = topics_.Prefix() + "/";
    for (;;) {
        IncomingMessage message;
        {
            std::unique_lock<std::mutex> guard(commandLock_);
            commandWake_.wait(guard, [this] { return stopping_ || !commands_.empty(); });
            // Checked before the queue, so commands still waiting at a stop are dropped
            // unanswered.
            if (stopping_) return;
            // Moved out so that the lock is free while the command runs and OnCommand can go on
            // queueing.
            message = std::move(commands_.front());
            commands_.pop_front();
        }
        // PREFIX/CAMERA/cmd/NAME; our own results arrive under the same filter and are skipped.
        if (message.topic.compare(0, prefix.size(), prefix) != 0) continue;
        // With the prefix "site", site/door1/cmd/ptz leaves door1/cmd/ptz; the slash is at 5, and
        // skipping the five characters of "/cmd/" gives the name ptz.
        std::string rest = message.topic.substr(prefix.size());
        size_t slash = rest.find("/cmd/");
        if (slash == std::string::npos) continue;
        std::string cameraId = rest.substr(0, slash);
        std::string name = rest.substr(slash + 5);
        if (name == "result" || name.empty()) continue;
        CameraAgent* agent = nullptr;
        for (auto& a : agents_) {
            if (a->Config().id == cameraId) agent = a.get();
        }
        if (agent == nullptr) continue;  // another shard's camera, or none of ours
        nlohmann::json result;
        // A camera with commands turned off still answers, so the sender is not left waiting.
        if (!agent->Config().commands) {
            result = {{"command", name}, {"ok", false}, {"error", "disabled"},
                      {"message", "commands are not enabled for this camera"}};
        } else {
            // The login handle is read only now, so it reflects the camera's state when the
            // command runs, not when it was queued; -1 gives an "offline" error.
            result = RunCommand(name, message.payload, agent->Login(), agent->Config().address);
        }
        result["camera"] = cameraId;
        result["time"] = IsoTime(NowUnixMs());
        OutMessage out;
        out.topic = topics_.Camera(cameraId, "cmd/result");
        out.payload = result.dump();
        // Handed back unchanged so the sender can match the answer to its request.
        out.responseTopic = message.responseTopic;
        out.correlation = message.correlation;
        publisher_->PublishReliable(std::move(out));
    }
}

}  // namespace gateway
