// Gateway metrics on prometheus-cpp, served with its text serializer over civetweb.
#include "gateway/Metrics.h"

#include <CivetServer.h>
#include <prometheus/text_serializer.h>

#include <vector>

#ifndef ZOVRA_VERSION
// Keeps one Prometheus registry with the gateway's own series and a labelled set per camera, and
// serves it together with health answers from an embedded web server. The constructor registers
// the families once and stores raw pointers into the registry; cameras later only add or remove
// labelled series in them. The rest of the gateway updates values through those pointers, while a
// request on a server worker passes through the routes to Text or Ready, so scrapes run alongside
// updates. The server must stop before the routes and the registry are destroyed.
#define ZOVRA_VERSION "unknown"
#endif

namespace gateway {

namespace {

// Works for counter, gauge and histogram builders alike. The returned family belongs to the
// registry, so the reference, and the pointers taken from it, are good only as long as the
// registry lives.
template <typename Builder>
auto& Register(Builder builder, const char* name, const char* help, prometheus::Registry& registry) {
    return builder.Name(name).Help(help).Register(registry);
}

// Writes the whole response by hand. HEAD gets the same headers as GET, including the length of
// the body it leaves out. A status other than 200 is worded "Service Unavailable", so a new status
// needs its own phrase here.
void Reply(struct mg_connection* conn, int status, const char* type, const std::string& body) {
    const struct mg_request_info* request = mg_get_request_info(conn);
    const bool head = request != nullptr && request->request_method != nullptr &&
                      std::string(request->request_method) == "HEAD";
    mg_printf(conn, "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n", status,
              status == 200 ? "OK" : "Service Unavailable", type, body.size());
    if (!head) mg_write(conn, body.data(), body.size());
}

}  // namespace

// The routes; civetweb calls them on its worker threads.
class HttpRoutes : public CivetHandler {
public:
    explicit HttpRoutes(Metrics& metrics) : metrics_(metrics) {}
    bool handleGet(CivetServer*, struct mg_connection* conn) override { return Route(conn); }
    bool handleHead(CivetServer*, struct mg_connection* conn) override { return Route(conn); }

private:
    // Returns true once a reply has been written, and false with nothing sent. Paths are compared
    // exactly, so something like "/metrics/x" falls through to the last branch even though its
    // handler was called.
    bool Route(struct mg_connection* conn) {
        const struct mg_request_info* request = mg_get_request_info(conn);
        const std::string uri = request != nullptr && request->local_uri != nullptr ? request->local_uri : "";
        // Read once, so the status code and the body of one answer cannot disagree if readiness
        // changes in between.
        const bool ready = metrics_.Ready();
        if (uri == "/metrics") {
            Reply(conn, 200, "text/plain; version=0.0.4; charset=utf-8", metrics_.Text());
        } else if (uri == "/health/live") {
            Reply(conn, 200, "text/plain", "live\n");
        } else if (uri == "/health/ready") {
            Reply(conn, ready ? 200 : 503, "text/plain", ready ? "ready\n" : "not ready\n");
        } else if (uri == "/health") {
            Reply(conn, ready ? 200 : 503, "application/json",
                  std::string("{\"live\": true, \"ready\": ") + (ready ? "true" : "false") + "}\n");
        } else {
            return false;  // civetweb answers 404
        }
        return true;
    }
    Metrics& metrics_;
};

Metrics::Metrics(const std::string& gatewayId)
    : registry_(std::make_shared<prometheus::Registry>()), gatewayId_(gatewayId) {
    auto& r = *registry_;
    frames_ = &Register(prometheus::BuildCounter(), "zovra_camera_frames_total", "Push frames received", r);
    faces_ = &Register(prometheus::BuildCounter(), "zovra_camera_faces_total", "Faces seen in push frames", r);
    tracks_ = &Register(prometheus::BuildCounter(), "zovra_camera_tracks_total", "Face tracks started", r);
    fevers_ = &Register(prometheus::BuildCounter(), "zovra_camera_fevers_total", "Tracks that crossed the fever threshold", r);
    cameraReconnects_ = &Register(prometheus::BuildCounter(), "zovra_camera_reconnects_total", "Logins after a camera was lost", r);
    alarms_ = &Register(prometheus::BuildCounter(), "zovra_camera_alarms_total", "Alarms received", r);
    faceEvents_ = &Register(prometheus::BuildCounter(), "zovra_camera_face_events_total", "Face-database events received", r);
    loginFailures_ = &Register(prometheus::BuildCounter(), "zovra_camera_login_failures_total", "Logins the camera refused or did not answer", r);
    pictures_ = &Register(prometheus::BuildCounter(), "zovra_camera_pictures_total", "Fever pictures and live snapshots published", r);
    pictureFailures_ = &Register(prometheus::BuildCounter(), "zovra_camera_picture_failures_total", "Pictures the camera did not give or that were not taken", r);
    online_ = &Register(prometheus::BuildGauge(), "zovra_camera_online", "1 while the camera is logged in", r);
    channel_ = &Register(prometheus::BuildGauge(), "zovra_camera_channel_up", "1 while the channel runs", r);
    // The gateway-wide series below are added right away and so show 0 from the first scrape. The
    // camera families above stay without series until Camera adds them.
    const prometheus::Labels gw{{"gateway", gatewayId_}};
    queueDepth_ = &Register(prometheus::BuildGauge(), "zovra_gateway_queue_depth", "QoS 1 messages not yet acknowledged", r).Add(gw);
    journalBytes_ = &Register(prometheus::BuildGauge(), "zovra_gateway_journal_bytes", "Bytes in the on-disk journal", r).Add(gw);
    journalMessages_ = &Register(prometheus::BuildGauge(), "zovra_gateway_journal_messages", "Unacknowledged messages in the journal", r).Add(gw);
    dropped_ = &Register(prometheus::BuildCounter(), "zovra_gateway_dropped_updates_total", "Track updates dropped under pressure or while disconnected", r).Add(gw);
    picturesDropped_ = &Register(prometheus::BuildCounter(), "zovra_gateway_pictures_dropped_total", "Fever pictures dropped from the journal for its picture bound", r).Add(gw);
    auto& published = Register(prometheus::BuildCounter(), "zovra_gateway_published_total", "Messages handed to the broker", r);
    published0_ = &published.Add({{"gateway", gatewayId_}, {"qos", "0"}});
    published1_ = &published.Add({{"gateway", gatewayId_}, {"qos", "1"}});
    reconnects_ = &Register(prometheus::BuildCounter(), "zovra_gateway_broker_reconnects_total", "Connections to the broker after the first", r).Add(gw);
    brokerConnected_ = &Register(prometheus::BuildGauge(), "zovra_gateway_broker_connected", "1 while connected to the broker", r).Add(gw);
    // The value is constantly 1; the information is in the version label, which reads "unknown"
    // when the build does not define it.
    Register(prometheus::BuildGauge(), "zovra_gateway_build_info", "The gateway's version", r)
        .Add({{"gateway", gatewayId_}, {"version", ZOVRA_VERSION}})
        .Set(1);
    // Bucket bounds are in seconds and must ascend. An acknowledgement after 3 ms is counted first
    // in the 0.005 bucket; one after 40 s is counted only in the implicit +Inf bucket.
    latency_ = &Register(prometheus::BuildHistogram(), "zovra_gateway_publish_latency_seconds",
                         "From a QoS 1 message's creation to the broker's acknowledgement", r)
                    .Add(gw, prometheus::Histogram::BucketBoundaries{0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05,
                                                                     0.1, 0.5, 1, 5, 30});
}

Metrics::~Metrics() {
    // Closing waits for the worker threads. It has to happen here because members are destroyed in
    // reverse order: routes_ would go before server_, while a worker could still be inside a
    // handler.
    if (server_) server_->close();
}

bool Metrics::Serve(const std::string& address, std::string* error) {
    // Two workers: a scraper and a health check at a time are all this endpoint serves.
    std::vector<std::string> options{"listening_ports", address, "num_threads", "2", "request_timeout_ms", "5000"};
    // The CivetServer constructor throws when it cannot start, for instance on a port in use.
    // server_ is then left as it was and Port() keeps its value.
    try {
        server_ = std::make_unique<CivetServer>(options);
    } catch (const CivetException& e) {
        *error = "metrics endpoint " + address + ": cannot listen (" + e.what() + ")";
        return false;
    }
    routes_ = std::make_unique<HttpRoutes>(*this);
    server_->addHandler("/metrics", routes_.get());
    // civetweb also passes paths below a registered one, so this single entry brings in
    // /health/live and /health/ready. The server stores only the raw pointer; routes_ keeps
    // ownership.
    server_->addHandler("/health", routes_.get());
    std::vector<int> ports = server_->getListeningPorts();
    // Asked back from the server because a configured port of 0 lets the system choose.
    port_ = ports.empty() ? 0 : ports.front();
    return true;
}

// Creates the camera's series on the first call and returns the same entry afterwards. The
// reference points into a std::map, so adding other cameras does not move it; it is valid until
// RemoveCamera erases this id.
CameraMetrics& Metrics::Camera(const std::string& id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = cameras_.find(id);
    if (it != cameras_.end()) return it->second;
    const prometheus::Labels labels{{"gateway", gatewayId_}, {"camera", id}};
    CameraMetrics m;
    m.frames = &frames_->Add(labels);
    m.faces = &faces_->Add(labels);
    m.tracks = &tracks_->Add(labels);
    m.fevers = &fevers_->Add(labels);
    m.reconnects = &cameraReconnects_->Add(labels);
    m.alarms = &alarms_->Add(labels);
    m.faceEvents = &faceEvents_->Add(labels);
    m.loginFailures = &loginFailures_->Add(labels);
    m.pictures = &pictures_->Add(labels);
    m.pictureFailures = &pictureFailures_->Add(labels);
    m.online = &online_->Add(labels);
    m.push = &channel_->Add({{"gateway", gatewayId_}, {"camera", id}, {"channel", "push"}});
    return cameras_.emplace(id, m).first->second;
}

// Removing a series from its family destroys the metric object, so pointers and references
// obtained from Camera for this id must no longer be used. An unknown id is ignored.
void Metrics::RemoveCamera(const std::string& id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = cameras_.find(id);
    if (it == cameras_.end()) return;
    const CameraMetrics& m = it->second;
    frames_->Remove(m.frames);
    faces_->Remove(m.faces);
    tracks_->Remove(m.tracks);
    fevers_->Remove(m.fevers);
    cameraReconnects_->Remove(m.reconnects);
    alarms_->Remove(m.alarms);
    faceEvents_->Remove(m.faceEvents);
    loginFailures_->Remove(m.loginFailures);
    pictures_->Remove(m.pictures);
    pictureFailures_->Remove(m.pictureFailures);
    online_->Remove(m.online);
    channel_->Remove(m.push);
    // Erased last, because m refers into this entry.
    cameras_.erase(it);
}

std::string Metrics::Text() const {
    // Collect takes a snapshot under the library's own locks, so lock_, which guards only the
    // camera map, is not needed.
    return prometheus::TextSerializer().Serialize(registry_->Collect());
}

}  // namespace gateway
