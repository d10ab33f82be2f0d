// zovra-console: owns the store, the recorder, the retention job, the live fan-out and the HTTP
// server, and starts and stops them in order.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "console/ApiRoutes.h"
#include "console/ConsoleConfig.h"
#include "console/HttpServer.h"
#include "console/LiveFanout.h"
#include "console/LivePictures.h"
#include "console/Recorder.h"
#include "console/RetentionJob.h"
#include "console/Store.h"

namespace console {

class Console {
public:
    explicit Console(ConsoleConfig config);
    ~Console();
    bool Start(std::string* error);
    void Stop();

    Store& GetStore() { return *store_; }
    Recorder* GetRecorder() { return recorder_.get(); }
    LiveFanout& Fanout() { return fanout_; }
    LivePictures& Pictures() { return livePictures_; }
    int HttpPort() const { return http_ ? http_->Port() : 0; }
    const ConsoleConfig& Config() const { return config_; }
    std::string StatusJson();
    std::string MetricsText();

private:
    void PollLive();  // serve-only: the live stream from the store

    ConsoleConfig config_;
    std::unique_ptr<Store> store_;
    LiveFanout fanout_;
    LivePictures livePictures_;  // taken in by the recorder for the pages this console serves
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<RetentionJob> retention_;
    std::unique_ptr<ApiRoutes> routes_;
    std::unique_ptr<HttpServer> http_;
    std::thread poller_;
    std::atomic<bool> stopping_{false};
};

}  // namespace console
