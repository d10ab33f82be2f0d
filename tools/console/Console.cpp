// The console service object.
#include "console/Console.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <nlohmann/json.hpp>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "common/ServiceLog.h"
#include "console/Credentials.h"

namespace console {

// Builds the console's parts for the configured role and runs them until Stop. Start opens the
// store, creates the recorder, brings up HTTP and only then starts recording and retention. Live
// events reach the shared fan-out from the recorder when this process records, or from a polling
// thread that reads the store when it only serves. The status and metrics functions are called
// back by the routes, so the recorder they read must outlive the HTTP server.
Console::Console(ConsoleConfig config) : config_(std::move(config)) {}

// After an explicit Stop this second call finds no joinable thread and only null pointers, so it
// changes nothing.
Console::~Console() { Stop(); }

bool Console::Start(std::string* error) {
    if (!CredentialsReady()) {
        *error = "libsodium cannot initialise (no source of randomness)";
        return false;
    }
    store_ = Store::Open(config_.store, config_.stateDir, error);
    if (!store_) return false;
    // The HTTP server before recording starts, so a bad address or certificate stops the start
    // first; the recorder exists already (the health endpoint reads it).
    if (config_.records()) recorder_ = std::make_unique<Recorder>(config_, *store_, &fanout_);
    // Pictures are handed over only when one process both records and serves; a console that only
    // serves keeps the holder without a recorder to fill it.
    if (config_.records() && config_.serves()) recorder_->SetLivePictures(&livePictures_);
    if (config_.serves()) {
        // Both callbacks hold this object's address and read recorder_, which is why recorder_ is
        // set before the server can take a request.
        routes_ = std::make_unique<ApiRoutes>(*store_, config_,
                                              ServiceStatus{[this] { return StatusJson(); }, [this] { return MetricsText(); }});
        routes_->SetLivePictures(&livePictures_);
        http_ = std::make_unique<HttpServer>(*routes_, *store_, fanout_);
        // A false return here or below leaves the parts built so far in place; Stop, which the
        // destructor also calls, takes them down.
        if (!http_->Start(config_.http.listen, config_.http, 200, error)) return false;
        if (!config_.records()) poller_ = std::thread([this] { PollLive(); });
        // Cutting at the last colon keeps an IPv6 host whole: "[::1]:8080" gives "[::1]". The port
        // comes from the running server, not from the text.
        tools::Log(tools::LogLevel::Info, "console", std::string("API on ") + (config_.http.tls() ? "https" : "http") + "://" +
                                                         config_.http.listen.substr(0, config_.http.listen.rfind(':')) + ":" +
                                                         std::to_string(http_->Port()) + "/");
    }
    if (config_.records()) {
        if (!recorder_->Start(error)) return false;
        retention_ = std::make_unique<RetentionJob>(config_.retention, *store_);
        retention_->Start();
    }
    return true;
}

void Console::Stop() {
    // Must be set before the join, because the poller leaves its loop only on this flag. The join
    // can take one 200 ms sleep plus a store query.
    stopping_ = true;
    if (poller_.joinable()) poller_.join();
    // HTTP stops before the recorder, as its requests read the recorder's state. Objects are
    // released only after all of them have stopped, the server before the routes it refers to. The
    // store stays open until the console itself is destroyed.
    if (http_) http_->Stop();
    if (retention_) retention_->Stop();
    if (recorder_) recorder_->Stop();
    http_.reset();
    routes_.reset();
    retention_.reset();
    recorder_.reset();
}

std::string Console::StatusJson() {
    if (!recorder_) return "{\"role\": \"serve\"}";
    // Each counter is loaded on its own, so the figures may be a few messages apart while
    // recording goes on.
    const RecorderCounters& c = recorder_->Counters();
    return nlohmann::json{{"broker_connected", recorder_->BrokerConnected()},
                          {"store_available", recorder_->StoreAvailable()},
                          {"backlog", recorder_->Backlog()},
                          {"received", c.received.load()},
                          {"stored", c.stored.load()},
                          {"duplicates", c.duplicates.load()},
                          {"conflicts", c.conflicts.load()},
                          {"rejected", c.rejected.load()}}
        .dump();
}

std::string Console::MetricsText() {
    // A new registry for each call lets a counter be set by one Increment from zero: 120 received
    // shows as 120. In a kept registry the next call would add the total again.
    prometheus::Registry registry;
    auto gauge = [&](const char* name, const char* help, double value) {
        prometheus::BuildGauge().Name(name).Help(help).Register(registry).Add({}).Set(value);
    };
    auto counter = [&](const char* name, const char* help, double value) {
        prometheus::BuildCounter().Name(name).Help(help).Register(registry).Add({}).Increment(value);
    };
    gauge("zovra_console_store_bytes", "Bytes the store takes", static_cast<double>(store_->SizeBytes()));
    gauge("zovra_console_live_clients", "Live stream (SSE) clients", static_cast<double>(fanout_.Clients()));
    gauge("zovra_console_live_picture_bytes", "Bytes of the cameras' live pictures held in memory",
          static_cast<double>(livePictures_.Bytes()));
    if (recorder_) {
        const RecorderCounters& c = recorder_->Counters();
        counter("zovra_console_messages_received_total", "Messages from the broker", static_cast<double>(c.received.load()));
        counter("zovra_console_events_stored_total", "Events written to the store", static_cast<double>(c.stored.load()));
        counter("zovra_console_duplicates_total", "Redelivered events dropped", static_cast<double>(c.duplicates.load()));
        counter("zovra_console_conflicts_total", "Event ids reused with other content", static_cast<double>(c.conflicts.load()));
        counter("zovra_console_rejected_total", "Malformed messages", static_cast<double>(c.rejected.load()));
        counter("zovra_console_store_failures_total", "Failed batch writes (retried)", static_cast<double>(c.storeFailures.load()));
        gauge("zovra_console_backlog", "Events waiting for the store", static_cast<double>(recorder_->Backlog()));
        gauge("zovra_console_store_up", "1 while the store takes writes", recorder_->StoreAvailable() ? 1 : 0);
        gauge("zovra_console_broker_connected", "1 while connected to the broker", recorder_->BrokerConnected() ? 1 : 0);
    }
    return prometheus::TextSerializer().Serialize(registry.Collect());
}

void Console::PollLive() {
    // Recorders on one PostgreSQL commit in any order, so a row may appear below ids already seen:
    // each poll looks back over the last kLookBack ids and publishes what it has not yet.
    constexpr int64_t kLookBack = 500;
    SqlError error;
    int64_t start = store_->LastLiveId(&error);  // rows from before this console are not live
    int64_t last = start;
    std::set<int64_t> published;
    while (!stopping_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // A negative id means the starting point is not known yet. It is asked for again on each
        // round, and nothing is published until it is found.
        if (last < 0) {
            start = last = store_->LastLiveId(&error);
            continue;
        }
        std::vector<LiveRow> rows;
        // With start 1000, last 1200 asks for rows after 1000 and last 1800 for rows after 1300. A
        // failed query leaves last as it was, so the next round asks for the same range.
        if (!store_->LiveAfter(std::max(start, last - kLookBack), 2000, &rows, &error)) continue;
        for (const LiveRow& r : rows) {
            // The look-back returns rows seen before, and the set keeps them from going out twice.
            // At most 500 can be repeats, so the limit of 2000 leaves room for new rows.
            if (!published.insert(r.id).second) continue;
            fanout_.Publish({r.id, r.kind, r.payload, 0});
            last = std::max(last, r.id);
        }
        // Forgets ids the next query can no longer return, which keeps the set small: with last
        // 1800, ids below 1300 go.
        published.erase(published.begin(), published.lower_bound(last - kLookBack));
    }
}

}  // namespace console
