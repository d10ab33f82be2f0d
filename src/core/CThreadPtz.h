// PTZ worker of a device session: the exports store a command here and queue it; the worker sends
// each queued command on a fresh, logged-in connection of its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/CPtzControl.h"
#include "core/CThread.h"

namespace zovra {

// The parameter record of an area zoom: two 32-bit values and one byte, passed through.
struct PtzZoomParams {
    int32_t a;
    int32_t b;
    uint8_t c;
};

// Kinds of queued message; each carries a copy of the payload it sends.
enum : uintptr_t {
    kPtzMessageBasic = 1,
    kPtzMessageAreaZoom = 111,
    kPtzMessageExtended = 112,
};

constexpr size_t kPtzBasicSize = 8;
constexpr size_t kPtzAreaZoomSize = 40;
constexpr size_t kPtzExtendedSize = 16;
constexpr uint32_t kPtzLastCommand = 42;

// The command setters and queue calls are made on the caller's thread, serialised by the
// session's worker lock; only the queued copies cross to the worker.
class CThreadPtz : public CThread {
public:
    CThreadPtz();
    ~CThreadPtz() override;

    bool HasControl() const { return control_ != nullptr; }
    // Attach the connection before the first Start; the worker owns it from then on.
    void SetControl(std::unique_ptr<CPtzControl> control) { control_ = std::move(control); }

    void SetChannel(uint32_t channel);
    // Numbered commands 0 to 42; false for any other number (nothing queued).
    bool QueueControl(uint32_t command, int32_t param1, uint32_t param2, uint8_t stop);
    bool QueueAreaZoom(const int32_t first[4], const int32_t second[4], const PtzZoomParams& params);
    // Movement from one point to another in an area; false for an area of zero width or height.
    bool QueueVector(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const int32_t area[4]);

    // Speed level of one axis: the travel as a fraction of 128 of the area's extent, in eight steps.
    static uint8_t VectorLevel(int32_t from, int32_t to, int64_t extent);

protected:
    void Run() override;

private:
    bool Queue(uintptr_t code, const uint8_t* payload, size_t size);
    bool QueueBasic();

    std::unique_ptr<CPtzControl> control_;
    std::array<uint8_t, kPtzBasicSize> basic_{};
    std::array<uint8_t, kPtzAreaZoomSize> areaZoom_{};
    std::array<uint8_t, kPtzExtendedSize> extended_{};
};

}  // namespace zovra
