// The console's one HTTP server (civetweb): carries requests to ApiRoutes and their answers
// back, streams CSV exports in chunks and serves the live stream as Server-Sent Events (replay
// from the store after Last-Event-ID, then the fan-out).
#pragma once

#include <atomic>
#include <string>

#include "console/ApiRoutes.h"
#include "console/LiveFanout.h"

struct mg_context;
struct mg_connection;

namespace console {

class HttpServer {
public:
    HttpServer(ApiRoutes& routes, Store& store, LiveFanout& fanout);
    ~HttpServer();
    // listen "ADDRESS:PORT" (port 0 picks a free one); TLS with the certificate (and key) files.
    bool Start(const std::string& listen, const HttpConfig& config, int threads, std::string* error);
    void Stop();
    int Port() const { return port_; }

    int Serve(struct mg_connection* conn);  // civetweb's thread
    int InitTls(void* sslContext);          // civetweb's init_ssl, within Start

private:
    void ServeLive(struct mg_connection* conn, const HttpResponse& response);

    ApiRoutes& routes_;
    Store& store_;
    LiveFanout& fanout_;
    struct mg_context* ctx_ = nullptr;
    int port_ = 0;
    std::string address_;
    std::string certFile_, keyFile_, tlsError_;
    std::atomic<bool> stopping_{false};
};

}  // namespace console
