// The gateway's metrics in the Prometheus text format and its health, served over HTTP when an
// address is set: /metrics, /health/live (the process answers), /health/ready (started and
// connected to the broker) and /health (both, as JSON). GET and HEAD.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

class CivetServer;

namespace gateway {

struct CameraMetrics {
    prometheus::Counter* frames = nullptr;
    prometheus::Counter* faces = nullptr;
    prometheus::Counter* tracks = nullptr;
    prometheus::Counter* fevers = nullptr;
    prometheus::Counter* reconnects = nullptr;
    prometheus::Counter* alarms = nullptr;
    prometheus::Counter* faceEvents = nullptr;
    prometheus::Counter* loginFailures = nullptr;
    prometheus::Counter* pictures = nullptr;         // fever pictures and live snapshots published
    prometheus::Counter* pictureFailures = nullptr;  // snapshots the camera did not give, jobs dropped
    prometheus::Gauge* online = nullptr;
    prometheus::Gauge* push = nullptr;  // channel state: 1 running
};

class Metrics {
public:
    explicit Metrics(const std::string& gatewayId);
    ~Metrics();

    // Starts the HTTP endpoint ("127.0.0.1:9464", port 0 picks one); false and *error on failure.
    bool Serve(const std::string& address, std::string* error);
    int Port() const { return port_; }  // the bound port, 0 when not serving

    // A camera's series (created at start for every configured camera, so they exist at 0).
    CameraMetrics& Camera(const std::string& id);
    // A removed camera's series go.
    void RemoveCamera(const std::string& id);
    prometheus::Gauge& QueueDepth() { return *queueDepth_; }
    prometheus::Gauge& JournalBytes() { return *journalBytes_; }
    prometheus::Gauge& JournalMessages() { return *journalMessages_; }
    prometheus::Counter& DroppedUpdates() { return *dropped_; }
    prometheus::Counter& PicturesDropped() { return *picturesDropped_; }
    prometheus::Counter& Published(int qos) { return qos == 0 ? *published0_ : *published1_; }
    prometheus::Counter& BrokerReconnects() { return *reconnects_; }
    prometheus::Gauge& BrokerConnected() { return *brokerConnected_; }
    prometheus::Histogram& PublishLatency() { return *latency_; }

    // Ready: started, and connected to the broker when one is configured.
    void SetReady(bool ready) { ready_ = ready; }
    bool Ready() const { return ready_.load(); }

    // The text format, as the endpoint serves it.
    std::string Text() const;

private:
    std::shared_ptr<prometheus::Registry> registry_;
    std::unique_ptr<CivetServer> server_;
    std::unique_ptr<class HttpRoutes> routes_;
    int port_ = 0;
    std::atomic<bool> ready_{false};
    std::string gatewayId_;
    std::mutex lock_;
    std::map<std::string, CameraMetrics> cameras_;
    prometheus::Family<prometheus::Counter>* frames_;
    prometheus::Family<prometheus::Counter>* faces_;
    prometheus::Family<prometheus::Counter>* tracks_;
    prometheus::Family<prometheus::Counter>* fevers_;
    prometheus::Family<prometheus::Counter>* cameraReconnects_;
    prometheus::Family<prometheus::Counter>* alarms_;
    prometheus::Family<prometheus::Counter>* faceEvents_;
    prometheus::Family<prometheus::Counter>* loginFailures_;
    prometheus::Family<prometheus::Counter>* pictures_;
    prometheus::Family<prometheus::Counter>* pictureFailures_;
    prometheus::Family<prometheus::Gauge>* online_;
    prometheus::Family<prometheus::Gauge>* channel_;
    prometheus::Gauge* queueDepth_;
    prometheus::Gauge* journalBytes_;
    prometheus::Gauge* journalMessages_;
    prometheus::Counter* dropped_;
    prometheus::Counter* picturesDropped_;
    prometheus::Counter* published0_;
    prometheus::Counter* published1_;
    prometheus::Counter* reconnects_;
    prometheus::Gauge* brokerConnected_;
    prometheus::Histogram* latency_;
};

}  // namespace gateway
