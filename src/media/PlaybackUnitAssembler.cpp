// Access units of an RTSP session gathered into playback units, with the size limit.
#include "media/PlaybackUnitAssembler.h"

#include <cstring>

#include "media/AnnexB.h"
#include "media/NalTypes.h"
#include "media/ParseSps.h"
#include "media/PlaybackUnit.h"

namespace zovra {

namespace {

// A unit buffer that grew past this (a large key frame) is given back once the unit is delivered.
constexpr size_t kKeptCapacity = 4u << 20;

bool StartsWithStartCode(const uint8_t* data, size_t length) {
    return length > 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

// The end of the NAL unit starting at from: the next four-byte start code, or length.
size_t NalEnd(const uint8_t* data, size_t length, size_t from) {
    for (size_t i = from; i + 4 <= length; ++i) {
        if (data[i + 2] > 1) {
            i += 2;
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) return i;
    }
    return length;
}

}  // namespace

void PlaybackUnitAssembler::StartSession(const uint8_t* sets, size_t length) {
    pending_ = false;
    oversized_ = false;
    sets_.clear();
    if (length > 0) AppendAnnexB(sets, length, &sets_);
    // The size the session description tells, until an SPS in the stream says otherwise.
    for (size_t at = 0; at + 4 < sets_.size(); at = NalEnd(sets_.data(), sets_.size(), at + 4)) {
        if (NalType(sets_[at + 4]) == kNalSps)
            ReadSps(sets_.data() + at + 4, NalEnd(sets_.data(), sets_.size(), at + 4) - at - 4);
    }
}

void PlaybackUnitAssembler::ReadSps(const uint8_t* nal, size_t length) {
    SpsInfo info;
    if (!ParseSps(nal, length, &info)) return;
    width_ = info.visibleWidth;
    height_ = info.visibleHeight;
}

bool PlaybackUnitAssembler::BeginsPicture(const uint8_t* data, size_t length) const {
    if (!hasSlice_ || !StartsWithStartCode(data, length)) return false;
    const uint8_t type = NalType(data[4]);
    // After a slice, a delimiter, message or parameter set starts the next access unit, and so
    // does a slice whose first_mb_in_slice is 0 (its first bit, ue(v) of 0, is a 1).
    if (type >= kNalSei && type <= kNalAud) return true;
    return type >= kNalSlice && type <= kNalIdr && length > 5 && (data[5] & 0x80) != 0;
}

void PlaybackUnitAssembler::Inspect(const uint8_t* data, size_t length) {
    if (!StartsWithStartCode(data, length)) return;
    for (size_t at = 0; at + 4 < length;) {
        const uint8_t type = NalType(data[at + 4]);
        // Only aggregates of parameter sets, delimiters and messages hold several NAL units worth
        // looking at; a slice's bytes are not searched.
        const bool more = type == kNalSps || type == kNalSei || type == kNalAud || type == kNalPps;
        const size_t end = more ? NalEnd(data, length, at + 4) : length;
        if (type >= kNalSlice && type <= kNalIdr) hasSlice_ = true;
        if (type == kNalSps) {
            hasSps_ = true;
            ReadSps(data + at + 4, end - at - 4);
        } else if (type == kNalIdr && !key_) {
            key_ = true;
            // A key frame without its parameter sets gets those of the session description, in
            // front of its first slice, so every key frame can start decoding.
            if (!hasSps_ && !sets_.empty()) unit_.insert(unit_.end(), sets_.begin(), sets_.end());
        }
        if (!more) break;
        at = end;
    }
}

void PlaybackUnitAssembler::Add(const uint8_t* data, size_t length, int64_t timestamp, uint32_t timeMs,
                                const Deliver& deliver) {
    if (pending_ && (timestamp != timestamp_ || BeginsPicture(data, length))) Complete(deliver);
    if (!pending_) {
        pending_ = true;
        oversized_ = false;
        key_ = false;
        hasSps_ = false;
        hasSlice_ = false;
        timestamp_ = timestamp;
        timeMs_ = timeMs;
        unit_.resize(kPlaybackHeadSize);
    }
    if (oversized_ || length == 0) return;
    Inspect(data, length);
    if (unit_.size() - kPlaybackHeadSize + length > kMaxPlaybackUnitBytes) {
        oversized_ = true;
        ++refused_;
        std::vector<uint8_t>().swap(unit_);
        return;
    }
    unit_.insert(unit_.end(), data, data + length);
}

void PlaybackUnitAssembler::EndSession(const Deliver& deliver) {
    if (pending_) Complete(deliver);
}

void PlaybackUnitAssembler::Complete(const Deliver& deliver) {
    pending_ = false;
    if (oversized_ || unit_.size() <= kPlaybackHeadSize) return;
    PlaybackHeadFields head;
    head.accessUnitLength = static_cast<uint32_t>(unit_.size() - kPlaybackHeadSize);
    head.key = key_;
    if (++sequence_ == 0) sequence_ = 1;
    head.sequence = sequence_;
    head.timeMs = timeMs_;
    head.width = width_;
    head.height = height_;
    WritePlaybackHead(unit_.data(), head);
    deliver(unit_.data(), static_cast<uint32_t>(unit_.size()));
    if (unit_.capacity() > kKeptCapacity) std::vector<uint8_t>().swap(unit_);
}

}  // namespace zovra
