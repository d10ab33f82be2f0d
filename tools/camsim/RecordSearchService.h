// camsim record search: "/cgi/record_get?Channel=1&Group=RecordSearch&StartTime=S&EndTime=E"
// behind Basic authorization, answering the recorded clips that overlap the window.
//
//   camsim::HttpService http;
//   camsim::RecordSearchService records(http);       // registers its path
//   records.SetClips({{"clip-0001", "1", "1000", "1600"}});
//   records.SetRawBody("<RecordSearch><VideoClip>");  // or a body of the test's own
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace camsim {

class HttpService;

class RecordSearchService {
public:
    static constexpr const char* kPath = "/cgi/record_get";
    static constexpr const char* kDefaultUser = "admin";
    static constexpr const char* kDefaultPassword = "admin";

    // Texts as they stand in the reply, so a test can serve names and numbers of any form.
    struct Clip {
        std::string sessionName;
        std::string type;
        std::string startTime;
        std::string endTime;
    };

    explicit RecordSearchService(HttpService& http);
    ~RecordSearchService();
    RecordSearchService(const RecordSearchService&) = delete;
    RecordSearchService& operator=(const RecordSearchService&) = delete;

    void SetClips(const std::vector<Clip>& clips);
    // Serves body (status 200, Content-Length) instead of the document; empty: the document.
    void SetRawBody(const std::string& body);
    // Serves the whole reply text verbatim; empty: the normal reply.
    void SetRawReply(const std::string& text);
    void SetCredentials(const std::string& user, const std::string& password);

    // The reply document for clips: a RecordSearch element with one VideoClip per clip (names
    // escaped).
    static std::string Document(const std::vector<Clip>& clips);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace camsim
