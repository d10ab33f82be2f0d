// camsim HTTP service: the camera's web server on one port of the camera address. Each feature
// registers the paths it serves; a handler writes the whole reply itself (status line, headers,
// body), so tests can make it stall, cut the body short or announce a wrong length.
//
//   camsim::CameraSim sim;
//   camsim::HttpService http;                    // port 80
//   http.Route("/jpgmulreq/1/image.jpg", [](const camsim::HttpRequest& request, camsim::Connection& c) {
//       camsim::HttpService::Reply(c, "200 OK", "image/jpeg", jpeg);
//   });
//   http.Attach(sim);                            // before sim.Start()
//
// One request per connection: the service closes it after the handler returns. State is shared
// with the registered service, so the object may go before or after the camera; routes may be
// added and replaced while the camera runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace camsim {

class CameraSim;
class Connection;

struct HttpRequest {
    std::string head;    // request line and headers as received, up to and with the blank line
    std::string method;  // "GET"
    std::string target;  // as on the request line: path and query
    std::string path;    // target up to '?'
    std::string query;   // after '?', empty when none
    std::string version;  // "HTTP/1.1"

    // First header of the name (case-insensitive), value without leading blanks; empty if none.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // Every header line, in order, without CR LF.
    std::vector<std::string> HeaderLines() const;
    // A query parameter's raw value; empty when absent.
    std::string Param(const std::string& name) const;
    bool HasParam(const std::string& name) const;
    // true when an "Authorization: Basic" header carries exactly user:password.
    bool BasicAuthorised(const std::string& user, const std::string& password) const;
};

// Parses the head of a request; false when the request line is not "METHOD TARGET VERSION".
bool ParseHttpRequest(const std::string& head, HttpRequest* request);
// Reads the request head up to its blank line (at most 8 KiB, within 5 s); false when the client
// closes, stalls or sends more first.
bool ReadHttpHead(Connection& connection, std::string* head);
// Holds the connection until the client closes it or the camera stops.
void HoldConnection(Connection& connection);
// Standard Base64; kept independent of the library's encoder so the test peer checks it. Text
// that is not Base64 decodes to "\x01invalid".
std::string DecodeBase64(const std::string& text);

class HttpService {
public:
    using Handler = std::function<void(const HttpRequest&, Connection&)>;

    explicit HttpService(uint16_t port = 80);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Registers the service on sim (call before sim.Start()).
    void Attach(CameraSim& sim);
    uint16_t Port() const { return port_; }

    // Serves requests whose path is exactly path.
    void Route(const std::string& path, Handler handler);
    // Serves requests whose path begins with prefix; an exact route and a longer prefix win.
    void RoutePrefix(const std::string& prefix, Handler handler);

    // Requests received (any path), in order of arrival.
    std::vector<HttpRequest> Requests() const;
    std::vector<HttpRequest> RequestsFor(const std::string& path) const;
    bool WaitForRequests(size_t count, int timeoutMs) const;
    void ClearRequests();

    // A whole reply: status line ("200 OK"), Content-Type, Content-Length, extra header lines
    // (each ending in CR LF), "Connection: close", the body.
    static std::string Response(const std::string& status, const std::string& contentType, const std::string& body,
                                const std::string& extraHeaders = "");
    static bool Reply(Connection& connection, const std::string& status, const std::string& contentType,
                      const std::string& body, const std::string& extraHeaders = "");
    // 401 with a Basic challenge.
    static bool ReplyUnauthorised(Connection& connection);

    struct State;

private:
    uint16_t port_;
    std::shared_ptr<State> state_;
};

}  // namespace camsim
