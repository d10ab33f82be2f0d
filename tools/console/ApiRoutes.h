// The console's HTTP API as plain functions of a request: authentication (session cookie with a
// CSRF token, or an API token), roles, and each endpoint's JSON, CSV or picture. No socket here:
// HttpServer carries requests in and responses out, and streams the CSV and the live events.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/ConsoleConfig.h"
#include "console/Credentials.h"
#include "console/LivePictures.h"
#include "console/Store.h"

namespace console {

struct HttpRequest {
    std::string method, path, query, body, remote;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // A streamed body (CSV): called with a writer that returns false once the client is gone.
    std::function<bool(const std::function<bool(const std::string&)>&)> stream;
    bool live = false;        // the live event stream: HttpServer serves it
    int64_t liveAfter = -1;   // replay from the store after this row id (Last-Event-ID), -1 none
    bool liveUpdates = false; // the live stream also carries track updates (?updates=true)
};

// What the API shows of the recorder beside the store (health).
struct ServiceStatus {
    std::function<std::string()> json;     // an object with the recorder's state, or empty
    std::function<std::string()> metrics;  // the Prometheus text, or empty
};

class ApiRoutes {
public:
    ApiRoutes(Store& store, const ConsoleConfig& config, ServiceStatus status);
    HttpResponse Handle(const HttpRequest& request);
    LoginThrottle& Throttle() { return throttle_; }
    void SetLivePictures(const LivePictures* pictures) { livePictures_ = pictures; }

private:
    struct Caller {
        Principal who;
        bool cookie = false;
        std::string sessionHash;
    };
    std::optional<Caller> Authenticate(const HttpRequest& request, HttpResponse* refusal);
    HttpResponse Route(const HttpRequest& request, const Caller& caller);
    HttpResponse Login(const HttpRequest& request);
    HttpResponse Health();
    HttpResponse Screenings(const HttpRequest& request, bool csv);
    HttpResponse Fevers(const HttpRequest& request);
    HttpResponse Acknowledge(const HttpRequest& request, const Caller& caller, int64_t id);
    HttpResponse Statistics(const HttpRequest& request);
    HttpResponse Users(const HttpRequest& request, const Caller& caller, const std::string& name);
    HttpResponse Tokens(const HttpRequest& request, const Caller& caller);

    Store& store_;
    ConsoleConfig config_;
    ServiceStatus status_;
    LoginThrottle throttle_;
    const LivePictures* livePictures_ = nullptr;
};

// "a=1&b=x%20y" to its decoded pairs (the last of a repeated name wins).
std::map<std::string, std::string> ParseQuery(const std::string& query);
// One CSV field as RFC 4180 writes it (quoted when it holds a comma, quote or line break).
std::string CsvField(const std::string& text);

}  // namespace console
