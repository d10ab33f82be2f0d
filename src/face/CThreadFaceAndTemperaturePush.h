// The face-and-temperature push: three readers on their own INF connections (face positions,
// thermal frames, mask messages), the thermal matrix they share, and the matching that gives each
// face of a face-position frame its temperature.
#pragma once

#include <cstdint>
#include <string>

#include "core/CThread.h"
#include "face/CFaceTempMatcher.h"
#include "face/CGetMaskStream.h"
#include "face/CGetTempStream.h"
#include "face/GetFDPosClass.h"
#include "face/ThermalMatrix.h"
#include "zovra.h"

namespace zovra {

// The visible image the camera's face boxes refer to.
constexpr int kVisibleWidth = 1920;
constexpr int kVisibleHeight = 1080;
constexpr float kDefaultVerticalOffset = 0.12f;

// Widens a face box (pixels x1, y1, x2, y2) to head and shoulders, clamped to the image, as
// fractions of 1920 x 1080.
ZOVRA_FaceTempEntry WidenFaceBox(const int16_t box[4], uint64_t faceId);

// Orientation and matrix size for a StruVersion value (-1: the query failed).
struct ThermalLayout {
    int32_t orientation;
    int width;
    int height;
};
ThermalLayout LayoutForStructureVersion(int version);

// The CGI port of the camera's settings.
constexpr uint32_t kCgiPort = 80;

// The push never starts CThread's own worker: all its work runs on the readers' threads.
class CThreadFaceAndTemperaturePush final : public CThread {
public:
    CThreadFaceAndTemperaturePush(const char* cameraAddress, uint32_t port, const ZOVRA_FaceTempConfig& config,
                                  ZOVRA_FaceTempCallback resultCallback, ZOVRA_MaskStreamCallback maskCallback,
                                  void* user);
    ~CThreadFaceAndTemperaturePush() override;

    // Reads the camera's thermal layout and vertical offset over CGI, then starts the mask,
    // temperature and face-position readers. Always true.
    bool Start(int32_t handle);
    // Stops the face-position, temperature and mask readers, in that order.
    void StopReaders();

    void OnTempFrame(int32_t code, const TempFrameInfo* frame);
    void OnFacePositions(const FacePositionFrame* frame);

    int32_t Handle() const { return handle_; }
    float VerticalOffset() const { return verticalOffset_; }
    const ThermalMatrix& Matrix() const { return matrix_; }

private:
    static void TempFrameThunk(int32_t code, const void* data, int32_t size, void* user);
    static void FacePositionsThunk(FacePositionFrame* frame, uint32_t reserved, void* user);
    void QueryCameraSettings();

    int32_t handle_ = -1;
    ZOVRA_MaskStreamCallback maskCallback_;
    ZOVRA_FaceTempCallback resultCallback_;
    void* user_;
    float verticalOffset_ = kDefaultVerticalOffset;
    std::string cameraAddress_;
    uint32_t port_;
    ThermalMatrix matrix_;
    CGetTempStream tempReader_;
    GetFDPosClass facePosReader_;
    CGetMaskStream maskReader_;
    ZOVRA_FaceTempConfig config_;
    CFaceTempMatcher matcher_;  // face-position thread only
    uint64_t heldGeneration_ = 0;  // the matrix generation matcher_ reads (held); same thread
};

}  // namespace zovra
