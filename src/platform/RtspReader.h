// An RTSP session over TCP that yields the H.264 access units of its video stream as the session
// carries them: Annex-B, NAL units behind start codes of three or four bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zovra::platform {

struct AccessUnit {
    const uint8_t* data = nullptr;  // valid until the next Read or Close
    size_t length = 0;
    bool key = false;
    uint32_t timeMs = 0;  // presentation time in the stream's clock
    uint16_t width = 0;   // 0 while the stream has not told
    uint16_t height = 0;
};

class RtspReader {
public:
    RtspReader();
    ~RtspReader();
    RtspReader(const RtspReader&) = delete;
    RtspReader& operator=(const RtspReader&) = delete;

    // Opens url ("rtsp://host:port/path") with the credentials, which answer Basic and Digest
    // challenges. stop is polled during every blocking step and ends it at once; a step that makes
    // no progress for stallMs fails. false when the session cannot be set up or has no H.264 video.
    bool Open(const std::string& url, const std::string& user, const std::string& password,
              std::function<bool()> stop, int stallMs);
    // The next access unit; false at the end of the stream, on a failure or a stop (Close, then
    // Open again to go on).
    bool Read(AccessUnit* unit);
    // The parameter sets (SPS and PPS) of the session description in Annex-B form, as it carries
    // them; null with *length 0 when it has none. Valid until Close.
    const uint8_t* ParameterSets(size_t* length) const;
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zovra::platform
