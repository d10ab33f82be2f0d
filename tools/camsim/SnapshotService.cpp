// camsim snapshots: Basic authorization and the scripted reply forms.
#include "camsim/SnapshotService.h"

#include <mutex>

#include "camsim/CameraSim.h"
#include "camsim/HttpService.h"

namespace camsim {

// Answers picture requests over HTTP after a Basic authorization check, either properly or in one
// of several deliberately broken ways. The setters change this shared state under its lock, and
// the route handler gives it to Serve, which copies what it needs and then replies without holding
// the lock. Changes therefore affect later requests, not one already past its copy.
struct SnapshotService::State {
    mutable std::mutex lock;
    std::string picture = DefaultPicture();
    std::function<std::string()> source;  // a picture made per request, when set
    Mode mode = Mode::Normal;
    std::string user = kDefaultUser;
    std::string password = kDefaultPassword;
    int served = 0;
};

namespace {

void Serve(SnapshotService::State& state, const HttpRequest& request, Connection& connection) {
    std::string picture;
    std::function<std::string()> source;
    SnapshotService::Mode mode;
    bool authorised = false;
    {
        // The lock ends with this block, so a slow source or a stalled client does not block the
        // setters or other requests.
        std::lock_guard<std::mutex> guard(state.lock);
        picture = state.picture;
        source = state.source;
        mode = state.mode;
        authorised = request.BasicAuthorised(state.user, state.password);
    }
    // Checked before the source runs, so a refused request costs no picture.
    if (!authorised) {
        HttpService::ReplyUnauthorised(connection);
        return;
    }
    if (source) {
        std::string made = source();
        if (!made.empty()) picture = std::move(made);
    }
    using Mode = SnapshotService::Mode;
    const std::string type = "Content-Type: image/jpeg\r\n";
    std::string text;
    // ShortBody announces the full size but sends half, so a 1001-byte picture is declared as 1001
    // and ends after 500. Stall declares the full size too and sends at most 16 bytes.
    switch (mode) {
        case Mode::Normal:
            text = HttpService::Response("200 OK", "image/jpeg", picture);
            break;
        case Mode::NoLength:
            text = "HTTP/1.0 200 OK\r\n" + type + "\r\n" + picture;
            break;
        case Mode::ShortBody:
            text = "HTTP/1.0 200 OK\r\n" + type + "Content-Length: " + std::to_string(picture.size()) + "\r\n\r\n" +
                   picture.substr(0, picture.size() / 2);
            break;
        case Mode::Stall:
            text = "HTTP/1.0 200 OK\r\n" + type + "Content-Length: " + std::to_string(picture.size()) + "\r\n\r\n" +
                   picture.substr(0, 16);
            // Sent here because the connection is then held; returning afterwards skips the common
            // send and the count below.
            connection.Send(text.data(), text.size());
            HoldConnection(connection);
            return;
        case Mode::Silent:
            HoldConnection(connection);
            return;
    }
    // NoLength and ShortBody replies are sent here as well, but only a Normal reply whose send
    // succeeds is counted.
    if (connection.Send(text.data(), text.size()) && mode == Mode::Normal) {
        std::lock_guard<std::mutex> guard(state.lock);
        ++state.served;
    }
}

}  // namespace

SnapshotService::SnapshotService(HttpService& http) : state_(std::make_shared<State>()) {
    // The handler captures the shared state and not this, so it stays valid if it runs after the
    // service object is gone.
    std::shared_ptr<State> state = state_;
    http.Route(kPath, [state](const HttpRequest& request, Connection& connection) { Serve(*state, request, connection); });
}

SnapshotService::~SnapshotService() = default;

void SnapshotService::SetPicture(const std::string& jpeg) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->picture = jpeg;
}

// An empty function switches back to the fixed picture.
void SnapshotService::SetSource(std::function<std::string()> source) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->source = std::move(source);
}

void SnapshotService::SetMode(Mode mode) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->mode = mode;
}

// Both change under one lock, so no request is checked against a new user with the old password.
void SnapshotService::SetCredentials(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->user = user;
    state_->password = password;
}

int SnapshotService::Served() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->served;
}

}  // namespace camsim
