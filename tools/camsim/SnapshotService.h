// camsim snapshots: the camera's current picture at "/jpgmulreq/1/image.jpg" behind Basic
// authorization, with scripting for the broken replies a client must survive.
//
//   camsim::HttpService http;
//   camsim::SnapshotService snapshots(http);    // registers its path
//   snapshots.SetPicture(jpegBytes);
//   snapshots.SetMode(camsim::SnapshotService::Mode::ShortBody);
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace camsim {

class HttpService;

class SnapshotService {
public:
    static constexpr const char* kPath = "/jpgmulreq/1/image.jpg";
    static constexpr const char* kDefaultUser = "admin";
    static constexpr const char* kDefaultPassword = "admin";

    enum class Mode {
        Normal,     // 200 with Content-Length and the picture
        NoLength,   // 200 and the picture, no Content-Length, closed at the end
        ShortBody,  // Content-Length of the picture, half of it sent, then closed
        Stall,      // head and the first bytes, then nothing while the connection is held
        Silent,     // reads the request, answers nothing
    };

    explicit SnapshotService(HttpService& http);
    ~SnapshotService();
    SnapshotService(const SnapshotService&) = delete;
    SnapshotService& operator=(const SnapshotService&) = delete;

    void SetPicture(const std::string& jpeg);
    // A picture made for each request instead (a scene's current view); an empty one falls back
    // to the set picture. Runs on the connection's thread.
    void SetSource(std::function<std::string()> source);
    void SetMode(Mode mode);
    void SetCredentials(const std::string& user, const std::string& password);
    // How many pictures were served whole.
    int Served() const;

    static std::string DefaultPicture();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace camsim
