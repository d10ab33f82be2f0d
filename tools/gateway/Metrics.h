// The gateway's metrics in the Prometheus text format, served over HTTP when an address is set.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

namespace prometheus {
class Exposer;
}

namespace gateway {

struct CameraMetrics {
    prometheus::Counter* frames = nullptr;
    prometheus::Counter* faces = nullptr;
    prometheus::Counter* tracks = nullptr;
    prometheus::Counter* fevers = nullptr;
    prometheus::Counter* reconnects = nullptr;
    prometheus::Counter* alarms = nullptr;
    prometheus::Counter* faceEvents = nullptr;
    prometheus::Gauge* online = nullptr;
    prometheus::Gauge* push = nullptr;  // channel state: 1 running
};

class Metrics {
public:
    explicit Metrics(const std::string& gatewayId);
    ~Metrics();

    // Starts the HTTP endpoint ("127.0.0.1:9464", port 0 picks one); false and *error on failure.
    bool Serve(const std::string& address, std::string* error);
    int Port() const;  // the bound port, 0 when not serving

    CameraMetrics& Camera(const std::string& id);
    prometheus::Gauge& QueueDepth() { return *queueDepth_; }
    prometheus::Gauge& JournalBytes() { return *journalBytes_; }
    prometheus::Counter& DroppedUpdates() { return *dropped_; }
    prometheus::Counter& Published() { return *published_; }
    prometheus::Gauge& BrokerConnected() { return *brokerConnected_; }
    prometheus::Histogram& PublishLatency() { return *latency_; }

    // The text format, as the endpoint serves it.
    std::string Text() const;

private:
    std::shared_ptr<prometheus::Registry> registry_;
    std::unique_ptr<prometheus::Exposer> exposer_;
    std::string gatewayId_;
    std::mutex lock_;
    std::map<std::string, CameraMetrics> cameras_;
    prometheus::Family<prometheus::Counter>* frames_;
    prometheus::Family<prometheus::Counter>* faces_;
    prometheus::Family<prometheus::Counter>* tracks_;
    prometheus::Family<prometheus::Counter>* fevers_;
    prometheus::Family<prometheus::Counter>* reconnects_;
    prometheus::Family<prometheus::Counter>* alarms_;
    prometheus::Family<prometheus::Counter>* faceEvents_;
    prometheus::Family<prometheus::Gauge>* online_;
    prometheus::Family<prometheus::Gauge>* channel_;
    prometheus::Gauge* queueDepth_;
    prometheus::Gauge* journalBytes_;
    prometheus::Counter* dropped_;
    prometheus::Counter* published_;
    prometheus::Gauge* brokerConnected_;
    prometheus::Histogram* latency_;
};

}  // namespace gateway
