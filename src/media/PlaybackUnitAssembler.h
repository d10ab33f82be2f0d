// Playback units from an RTSP session's packets: the packets of one access unit (single NAL
// units, aggregates, fragments) are appended as they come behind room for the 36-byte head, which
// is filled in once the next access unit begins or the session ends. A unit ends where the
// timestamp changes, or where, after a slice, a NAL unit begins the next picture (a receiver may
// give the first two units of a stream one timestamp).
// A unit above kMaxPlaybackUnitBytes is refused as it grows: what it sent so far is given back and
// the rest of it skipped, so a hostile camera never makes the channel hold more than the limit.
//
//   PlaybackUnitAssembler units;
//   units.StartSession(sets, setsLength);           // parameter sets of the session description
//   while (reader.Read(&packet)) units.Add(packet.data, packet.length, packet.timestamp, packet.timeMs, deliver);
//   units.EndSession(deliver);                      // the last unit
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zovra {

// Larger than any H.264 picture of a 4K camera can be, even coded uncompressed (3840 x 2160 in
// 4:2:0 is 12.4 MB of samples).
constexpr size_t kMaxPlaybackUnitBytes = 16u << 20;

class PlaybackUnitAssembler {
public:
    // A whole playback unit, head and access unit; valid during the call.
    using Deliver = std::function<void(const uint8_t* unit, uint32_t length)>;

    // A new session: a unit left over is dropped; numbering goes on. sets (Annex-B) go in front
    // of the slices of a key frame that brings no SPS of its own.
    void StartSession(const uint8_t* sets, size_t length);
    // One packet as the session carries it: NAL units behind four-byte start codes, or a further
    // fragment of the last one. A new timestamp completes the unit before.
    void Add(const uint8_t* data, size_t length, int64_t timestamp, uint32_t timeMs, const Deliver& deliver);
    // Completes the unit in progress, if any.
    void EndSession(const Deliver& deliver);

    // Units refused for their size since the object was made.
    uint64_t Refused() const { return refused_; }
    // Bytes the unit buffer holds on to (its capacity), for the checks that memory is given back.
    size_t BufferCapacity() const { return unit_.capacity(); }

private:
    void Complete(const Deliver& deliver);
    bool BeginsPicture(const uint8_t* data, size_t length) const;
    // Looks at the NAL units a packet starts (parameter sets, key slices); a fragment starts none.
    void Inspect(const uint8_t* data, size_t length);
    void ReadSps(const uint8_t* nal, size_t length);

    std::vector<uint8_t> unit_;
    std::vector<uint8_t> sets_;
    bool pending_ = false;
    bool oversized_ = false;
    bool key_ = false;
    bool hasSps_ = false;
    bool hasSlice_ = false;
    int64_t timestamp_ = 0;
    uint32_t timeMs_ = 0;
    uint32_t sequence_ = 0;
    uint16_t width_ = 0;
    uint16_t height_ = 0;
    uint64_t refused_ = 0;
};

}  // namespace zovra
