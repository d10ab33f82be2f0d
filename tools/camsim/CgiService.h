// camsim CGI service: the camera's HTTP settings interface (port 80 by default) answering the
// groups "StructureInfo" and "VideoOffsetInfo" with Basic authorization, plus scripting for
// broken replies.
//
//   camsim::CameraSim sim;
//   camsim::CgiService cgi;            // port 80
//   cgi.SetStructVersion(2);
//   cgi.SetVideoOffset(0, 162);
//   cgi.Attach(sim);                   // before sim.Start()
//   sim.Start();
//
// The service's state is shared with the handler it registers, so the CgiService may be
// destroyed before or after the CameraSim. Every setter works while the camera runs and applies
// to the next request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace camsim {

class CameraSim;
class HttpService;

class CgiService {
public:
    // Credentials accepted by default: the library's default CGI account.
    static constexpr const char* kDefaultUser = "QORTELMAXU_7391";
    static constexpr const char* kDefaultPassword = "QORTELMAXU_7391";

    explicit CgiService(uint16_t port = 80);
    ~CgiService();
    CgiService(const CgiService&) = delete;
    CgiService& operator=(const CgiService&) = delete;

    // Registers the service on sim (call before sim.Start()).
    void Attach(CameraSim& sim);
    // Or serves the paths under "/cgi/" of an HTTP service shared with other features (the
    // service's port is used, not this one); more specific routes of that service win.
    void Attach(HttpService& http);
    uint16_t Port() const { return port_; }

    // Values served: StruVersion of "StructureInfo" (default 1) and OffsetX/OffsetY of
    // "VideoOffsetInfo" (default 0 / 130).
    void SetStructVersion(int version);
    void SetVideoOffset(int offsetX, int offsetY);
    // Drops a key from the served group (e.g. "OffsetY"); empty restores all keys.
    void OmitKey(const std::string& key);
    // Basic credentials the service accepts; a request without or with other ones gets 401.
    void SetCredentials(const std::string& user, const std::string& password);

    // Sends text verbatim (status line, headers and body) for every request of group; an empty
    // text returns the group to its normal answer. Group "*" applies to every group without a
    // raw reply of its own.
    void SetRawReply(const std::string& group, const std::string& text);
    // true: keep the connection open after answering until the client closes it (as a camera
    // honouring "Connection: Keep-Alive" does); false (default): close after the reply.
    void SetKeepOpen(bool keepOpen);
    // true: read the request and answer nothing, holding the connection.
    void SetSilent(bool silent);

    // The normal reply body of a group ("StructureInfo", "VideoOffsetInfo"), for tests that
    // build variants of it.
    std::string GroupDocument(const std::string& group) const;

    // Request texts received, in order (head only: request line and headers).
    std::vector<std::string> Requests() const;
    // Waits until count requests have arrived.
    bool WaitForRequests(size_t count, int timeoutMs) const;

    struct State;

private:
    uint16_t port_;
    std::shared_ptr<State> state_;
};

}  // namespace camsim
