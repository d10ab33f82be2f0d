// An RTSP session over TCP that yields the packets of its H.264 video stream as the session
// carries them, one per RTP packet: NAL units behind four-byte start codes (single units and the
// units of an aggregate), or, for a fragmented unit, its first part behind a start code and each
// further part as it is. The packets of one access unit share a timestamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zovra::platform {

struct RtspPacket {
    const uint8_t* data = nullptr;  // valid until the next Read or Close
    size_t length = 0;
    int64_t timestamp = 0;  // the stream's clock, in its own units
    uint32_t timeMs = 0;    // the same in milliseconds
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
    // The next packet; false at the end of the stream, on a failure or a stop (Close, then Open
    // again to go on).
    bool Read(RtspPacket* packet);
    // The parameter sets (SPS and PPS) of the session description in Annex-B form, as it carries
    // them; null with *length 0 when it has none. Valid until Close.
    const uint8_t* ParameterSets(size_t* length) const;
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zovra::platform
