// Gateway metrics on prometheus-cpp.
#include "gateway/Metrics.h"

#include <prometheus/exposer.h>
#include <prometheus/text_serializer.h>

namespace gateway {

namespace {

// Holds the gateway's counters, gauges and latency histogram in one registry, which Serve exposes
// over HTTP and Text renders directly. The constructor registers the metric families and creates
// the series labelled by gateway at once; series labelled by camera appear when Camera is first
// called for an id. The registry owns the metric objects, and the raw pointers kept here and in
// CameraMetrics stay valid as long as it lives.
template <typename Builder>
auto& Register(Builder builder, const char* name, const char* help, prometheus::Registry& registry) {
    return builder.Name(name).Help(help).Register(registry);
}

}  // namespace

// The per-camera families have no series yet, so a camera shows up in the output after its first
// Camera call. The gateway series exist from the start and report 0.
Metrics::Metrics(const std::string& gatewayId)
    : registry_(std::make_shared<prometheus::Registry>()), gatewayId_(gatewayId) {
    auto& r = *registry_;
    frames_ = &Register(prometheus::BuildCounter(), "zovra_camera_frames_total", "Push frames received", r);
    faces_ = &Register(prometheus::BuildCounter(), "zovra_camera_faces_total", "Faces seen in push frames", r);
    tracks_ = &Register(prometheus::BuildCounter(), "zovra_camera_tracks_total", "Face tracks started", r);
    fevers_ = &Register(prometheus::BuildCounter(), "zovra_camera_fevers_total", "Tracks that crossed the fever threshold", r);
    reconnects_ = &Register(prometheus::BuildCounter(), "zovra_camera_reconnects_total", "Logins after a camera was lost", r);
    alarms_ = &Register(prometheus::BuildCounter(), "zovra_camera_alarms_total", "Alarms received", r);
    faceEvents_ = &Register(prometheus::BuildCounter(), "zovra_camera_face_events_total", "Face-database events received", r);
    online_ = &Register(prometheus::BuildGauge(), "zovra_camera_online", "1 while the camera is logged in", r);
    channel_ = &Register(prometheus::BuildGauge(), "zovra_camera_channel_up", "1 while the channel runs", r);
    const prometheus::Labels gw{{"gateway", gatewayId_}};
    queueDepth_ = &Register(prometheus::BuildGauge(), "zovra_gateway_queue_depth", "QoS 1 messages not yet acknowledged", r).Add(gw);
    journalBytes_ = &Register(prometheus::BuildGauge(), "zovra_gateway_journal_bytes", "Bytes in the on-disk journal", r).Add(gw);
    dropped_ = &Register(prometheus::BuildCounter(), "zovra_gateway_dropped_updates_total", "Track updates dropped under pressure or while disconnected", r).Add(gw);
    published_ = &Register(prometheus::BuildCounter(), "zovra_gateway_published_total", "Messages handed to the broker", r).Add(gw);
    brokerConnected_ = &Register(prometheus::BuildGauge(), "zovra_gateway_broker_connected", "1 while connected to the broker", r).Add(gw);
    latency_ = &Register(prometheus::BuildHistogram(), "zovra_gateway_publish_latency_seconds",
                         "From a QoS 1 message's creation to the broker's acknowledgement", r)
                    .Add(gw, prometheus::Histogram::BucketBoundaries{0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05,
                                                                     0.1, 0.5, 1, 5, 30});
}

// Defined here because the header merely declares Exposer, and unique_ptr needs the full type to
// delete it. The exposer is destroyed before the registry, being declared after it.
Metrics::~Metrics() = default;

bool Metrics::Serve(const std::string& address, std::string* error) {
    try {
        // The constructor binds the address and throws if that fails, for instance when the port
        // is taken. The 2 is the number of server threads.
        exposer_ = std::make_unique<prometheus::Exposer>(address, 2);
        // The exposer keeps a weak reference, so registry_ must remain the owner while the
        // endpoint runs.
        exposer_->RegisterCollectable(registry_);
        return true;
    } catch (const std::exception& e) {
        *error = "metrics endpoint " + address + ": " + e.what();
        return false;
    }
}

int Metrics::Port() const {
    if (!exposer_) return 0;
    std::vector<int> ports = exposer_->GetListeningPorts();
    return ports.empty() ? 0 : ports.front();
}

// Finds or creates the series of one camera under the lock. The reference stays valid after later
// calls, since std::map does not move its elements on insertion.
CameraMetrics& Metrics::Camera(const std::string& id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = cameras_.find(id);
    if (it != cameras_.end()) return it->second;
    const prometheus::Labels labels{{"camera", id}};
    CameraMetrics m;
    m.frames = &frames_->Add(labels);
    m.faces = &faces_->Add(labels);
    m.tracks = &tracks_->Add(labels);
    m.fevers = &fevers_->Add(labels);
    m.reconnects = &reconnects_->Add(labels);
    m.alarms = &alarms_->Add(labels);
    m.faceEvents = &faceEvents_->Add(labels);
    m.online = &online_->Add(labels);
    // This series has a second label, so its identity is camera plus channel.
    m.push = &channel_->Add({{"camera", id}, {"channel", "push"}});
    return cameras_.emplace(id, m).first->second;
}

std::string Metrics::Text() const {
    // Reads the values at the time of the call and works without a running endpoint.
    return prometheus::TextSerializer().Serialize(registry_->Collect());
}

}  // namespace gateway
