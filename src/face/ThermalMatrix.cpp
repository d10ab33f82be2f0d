// Thermal frame intake and hand-over.
#include "face/ThermalMatrix.h"

#include <utility>

#include "core/ByteOrder.h"
#include "face/CGetTempStream.h"

namespace zovra {

void TransformThermalFrame(const uint8_t* in, int32_t orientation, uint16_t* out) {
    auto value = [in](int row, int column) { return load_le16(in + 2 * (row * kThermalColumns + column)); };
    switch (orientation) {
        case kThermalAsReceived:
            for (int i = 0; i < kThermalValues; ++i) out[i] = load_le16(in + 2 * i);
            break;
        case kThermalTransposed:
            for (int r = 0; r < kThermalColumns; ++r) {
                for (int c = 0; c < kThermalRows; ++c) out[r * kThermalRows + c] = value(c, r);
            }
            break;
        case kThermalRotatedCw:
            for (int r = 0; r < kThermalColumns; ++r) {
                for (int c = 0; c < kThermalRows; ++c) out[r * kThermalRows + c] = value(kThermalRows - 1 - c, r);
            }
            break;
        default:
            break;
    }
}

ThermalMatrix::ThermalMatrix() : current_(kThermalValues, 0), scratch_(kThermalValues, 0) {}

void ThermalMatrix::Configure(int width, int height, int32_t orientation) {
    std::lock_guard<std::mutex> guard(lock_);
    width_ = width;
    height_ = height;
    orientation_ = orientation;
}

void ThermalMatrix::OnStreamLost() {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ != kThermalLost) {
        state_ = kThermalLost;
        frameValid_ = false;
    }
}

void ThermalMatrix::OnFrame(const uint8_t* data, uint32_t length) {
    int32_t orientation;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (state_ != kThermalArriving) {
            state_ = kThermalArriving;
            frameValid_ = true;
        }
        orientation = orientation_;
    }
    if (length == kThermalFrameSize) {
        TransformThermalFrame(data, orientation, scratch_.data());
        std::lock_guard<std::mutex> guard(lock_);
        std::swap(current_, scratch_);
    } else if (length == kThermalFrameSmallSize) {
        for (uint32_t i = 0; i < kThermalFrameSmallSize / 2; ++i) scratch_[i] = load_le16(data + 2 * i);
        std::lock_guard<std::mutex> guard(lock_);
        std::swap(current_, scratch_);
        width_ = 160;
        height_ = 120;
    }
}

int32_t ThermalMatrix::State() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

bool ThermalMatrix::FrameValid() const {
    std::lock_guard<std::mutex> guard(lock_);
    return frameValid_;
}

int ThermalMatrix::Width() const {
    std::lock_guard<std::mutex> guard(lock_);
    return width_;
}

int ThermalMatrix::Height() const {
    std::lock_guard<std::mutex> guard(lock_);
    return height_;
}

int32_t ThermalMatrix::Orientation() const {
    std::lock_guard<std::mutex> guard(lock_);
    return orientation_;
}

}  // namespace zovra
