// camsim recordings: recorded files served over the camera's web server, honouring a
// "Range: bytes=N-" request, with scripting for the transfers a downloader must survive: a slow
// camera, a stall, a body cut short and a Content-Length that lies.
//
//   camsim::HttpService http;
//   camsim::RecordingService recordings(http);
//   recordings.AddFile("/sd/rec/clip.264", bytes);   // registers the path
//   recordings.SetPace(64 * 1024, 20);               // 64 KiB every 20 ms
//   recordings.SetLength(camsim::RecordingService::Length::Absent);
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace camsim {

class HttpService;

class RecordingService {
public:
    // What the reply announces as Content-Length.
    enum class Length {
        True,    // the length of the body sent
        Absent,  // no Content-Length; the body ends when the connection closes
        Zero,    // "Content-Length: 0", and the whole body after it
        Half,    // half the body's length, and the whole body after it
        Double,  // twice the body's length; the body ends (closed) after its real length
    };

    explicit RecordingService(HttpService& http);
    ~RecordingService();
    RecordingService(const RecordingService&) = delete;
    RecordingService& operator=(const RecordingService&) = delete;

    // The offset the library's download asks for.
    static constexpr uint64_t kStreamOffset = 10000000;

    // Serves bytes at path (replacing a file there). A range that starts at or past the end is
    // answered 416.
    void AddFile(const std::string& path, std::string bytes);
    // Serves a recording whose H.264 stream stands at kStreamOffset, after filler bytes that are
    // not held in memory.
    void AddRecording(const std::string& path, std::string stream);
    // Sends the body in pieces of pieceBytes with delayMs after each; 0 sends it at once.
    void SetPace(size_t pieceBytes, int delayMs);
    void SetLength(Length length);
    // After this many body bytes: hold the connection without sending more (stall) or close it
    // (cut). Negative switches it off.
    void SetStallAfter(int64_t bytes);
    void SetCutAfter(int64_t bytes);
    // Bodies sent whole.
    int Served() const;

    // A whole recording file as AddRecording serves it, for servers that need the bytes.
    static std::string WithLeadIn(const std::string& stream);

    struct State;

private:
    void Add(const std::string& path, std::string bytes, uint64_t leadIn);

    HttpService& http_;
    std::shared_ptr<State> state_;
};

}  // namespace camsim
