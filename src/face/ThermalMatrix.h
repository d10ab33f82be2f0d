// The push's thermal matrix: written by the temperature reader's thread, read whole by the
// face-position reader's thread, with the thermal stream state that says whether it may be used.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace zovra {

// How 98,304-byte frames (192 rows of 256 values) are stored.
enum ThermalOrientation : int32_t {
    kThermalTransposed = 0,  // out[r][c] = in[c][r]: 192 wide, 256 high
    kThermalAsReceived = 1,  // 256 wide, 192 high
    kThermalRotatedCw = 2,   // out[r][c] = in[191 - c][r]: 192 wide, 256 high
};

constexpr int kThermalRows = 192;
constexpr int kThermalColumns = 256;
constexpr int kThermalValues = kThermalRows * kThermalColumns;

// Stores a 98,304-byte frame into out (kThermalValues values) as the orientation says. The camera
// sends each value least significant byte first; the values are kept as they are.
void TransformThermalFrame(const uint8_t* in, int32_t orientation, uint16_t* out);

// Thermal stream state.
enum ThermalState : int32_t { kThermalNoFrameYet = 0, kThermalLost = 1, kThermalArriving = 2 };

class ThermalMatrix {
public:
    ThermalMatrix();

    // A new start: matrix size and orientation of 98,304-byte frames; the state is kept.
    void Configure(int width, int height, int32_t orientation);

    // The temperature reader's status report: the stream is lost.
    void OnStreamLost();
    // A frame of the temperature reader: marks the stream valid, then stores 98,304-byte frames
    // by the orientation and 38,400-byte ones as they are (the matrix becomes 160 x 120); other
    // lengths leave the matrix unchanged.
    void OnFrame(const uint8_t* data, uint32_t length);

    // Calls read(matrix, width, height, frameValid) under the lock, so the reader sees one whole
    // frame; read should only copy.
    template <class F>
    void Read(F&& read) const {
        std::lock_guard<std::mutex> guard(lock_);
        read(static_cast<const uint16_t*>(buffers_[latest_].data()), width_, height_, frameValid_);
    }

    // A frame held by the one thread that reads the matrix between frames (the push's face-position
    // thread). Its values stay as they are, and may be read without the lock, until that thread's
    // next HoldIfChanged: the temperature reader writes new frames into a third buffer.
    struct HeldFrame {
        const uint16_t* values = nullptr;
        int width = 0;
        int height = 0;
        bool valid = false;
    };
    // When the matrix, its size or its validity changed since the call that set *seen (0 before
    // the first), ends the previous hold, holds the newest frame in *frame and returns true;
    // otherwise false and *frame is left as it was. Nothing is copied, so a face frame that
    // meets a new thermal frame costs no more than any other.
    bool HoldIfChanged(uint64_t* seen, HeldFrame* frame);

    int32_t State() const;
    bool FrameValid() const;
    int Width() const;
    int Height() const;
    int32_t Orientation() const;

private:
    // Publishes buffers_[writing_] as the newest frame and picks the next one to write.
    void PublishLocked();

    mutable std::mutex lock_;
    // Three frames: the newest (latest_), the one held by the reading thread (held_, may be the
    // newest) and the one the temperature thread fills outside the lock (writing_, neither of
    // the others). The indices are guarded; writing_ changes only on the temperature thread.
    std::vector<uint16_t> buffers_[3];
    int latest_ = 0;
    int held_ = 0;
    int writing_ = 1;
    int width_ = kThermalRows;
    int height_ = kThermalColumns;
    int32_t orientation_ = kThermalTransposed;
    int32_t state_ = kThermalNoFrameYet;
    bool frameValid_ = false;
    uint64_t generation_ = 1;  // advanced by every change Read could see
};

}  // namespace zovra
