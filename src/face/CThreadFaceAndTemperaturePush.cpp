// Face-and-temperature push: start, CGI settings, frame intake, face results.
#include "face/CThreadFaceAndTemperaturePush.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/Settings.h"
#include "media/CCgiRequest.h"

namespace zovra {

namespace {

// A decimal integer as the camera writes it: optional blanks and sign, then digits; text without
// digits reads as 0. false for a value outside the i32 range, which counts as a failed lookup.
bool ParseDecimal(const std::string& text, int* out) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || value < INT32_MIN || value > INT32_MAX) return false;
    *out = static_cast<int>(value);
    return true;
}

}  // namespace

ZOVRA_FaceTempEntry WidenFaceBox(const int16_t box[4], uint64_t faceId) {
    const int w = box[2] - box[0];
    const int h = box[3] - box[1];
    float left = static_cast<float>(box[0] - 0.25 * w);
    float top = static_cast<float>(box[1] - 0.5 * h);
    float width = static_cast<float>(1.5 * w);
    float height = static_cast<float>(1.75 * h);
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (left + width > static_cast<float>(kVisibleWidth)) width = static_cast<float>(kVisibleWidth) - left;
    if (top + height > static_cast<float>(kVisibleHeight)) height = static_cast<float>(kVisibleHeight) - top;
    ZOVRA_FaceTempEntry entry{};
    entry.Left = left / static_cast<float>(kVisibleWidth);
    entry.Top = top / static_cast<float>(kVisibleHeight);
    entry.Width = width / static_cast<float>(kVisibleWidth);
    entry.Height = height / static_cast<float>(kVisibleHeight);
    entry.FaceId = faceId;
    return entry;
}

ThermalLayout LayoutForStructureVersion(int version) {
    switch (version) {
        case 2: return {kThermalRotatedCw, kThermalRows, kThermalColumns};
        // Version 0, and a camera that did not answer: the 192 x 256 transposed layout.
        case 0:
        case -1: return {kThermalTransposed, kThermalRows, kThermalColumns};
        default: return {kThermalAsReceived, kThermalColumns, kThermalRows};
    }
}

CThreadFaceAndTemperaturePush::CThreadFaceAndTemperaturePush(const char* cameraAddress, uint32_t port,
                                                             const ZOVRA_FaceTempConfig& config,
                                                             ZOVRA_FaceTempCallback resultCallback,
                                                             ZOVRA_MaskStreamCallback maskCallback, void* user)
    : maskCallback_(maskCallback),
      resultCallback_(resultCallback),
      user_(user),
      cameraAddress_(cameraAddress != nullptr ? cameraAddress : ""),
      port_(port),
      config_(config) {
    // The readers' callbacks run for this push: a stop of it from one of them is refused.
    tempReader_.SetOwner(this);
    facePosReader_.SetOwner(this);
    maskReader_.SetOwner(this);
}

CThreadFaceAndTemperaturePush::~CThreadFaceAndTemperaturePush() {
    Stop();
    StopReaders();
}

bool CThreadFaceAndTemperaturePush::Start(int32_t handle) {
    StopReaders();
    handle_ = handle;
    QueryCameraSettings();
    maskReader_.Start(cameraAddress_.c_str(), port_, maskCallback_, user_, handle_);
    tempReader_.Start(cameraAddress_.c_str(), port_, 1, &TempFrameThunk, this);
    facePosReader_.Start(cameraAddress_.c_str(), port_, &FacePositionsThunk, this);
    return true;
}

void CThreadFaceAndTemperaturePush::QueryCameraSettings() {
    const std::string user = GetSetting(Setting::CgiUserName);
    const std::string password = GetSetting(Setting::CgiPassword);
    char url[128];

    int version = -1;
    std::snprintf(url, sizeof url, "http://%s/cgi/sys_get?Group=StructureInfo", cameraAddress_.c_str());
    {
        CCgiRequest request(cameraAddress_.c_str(), url, user.c_str(), password.c_str(), kCgiPort);
        std::string value;
        if (request.Execute() && request.GetValue("StruVersion", value) && !ParseDecimal(value, &version)) {
            version = -1;
        }
    }
    const ThermalLayout layout = LayoutForStructureVersion(version);
    matrix_.Configure(layout.width, layout.height, layout.orientation);

    verticalOffset_ = kDefaultVerticalOffset;
    std::snprintf(url, sizeof url, "http://%s/cgi/major_crop_get?Channel=1&Group=VideoOffsetInfo",
                  cameraAddress_.c_str());
    CCgiRequest request(cameraAddress_.c_str(), url, user.c_str(), password.c_str(), kCgiPort);
    std::string offsetX;
    std::string offsetY;
    // OffsetX is part of the group but the thermal view is only shifted vertically.
    int y = 0;
    if (request.Execute() && request.GetValue("OffsetX", offsetX) && request.GetValue("OffsetY", offsetY) &&
        ParseDecimal(offsetY, &y)) {
        verticalOffset_ = static_cast<float>(y) / static_cast<float>(kVisibleHeight);
    }
}

void CThreadFaceAndTemperaturePush::StopReaders() {
    // A stop wakes each reader's wait at once; ask all three first so a reader busy in a
    // callback or a blocking receive ends alongside the others, then join them in order.
    facePosReader_.RequestStop();
    tempReader_.RequestStop();
    maskReader_.RequestStop();
    facePosReader_.Stop();
    tempReader_.Stop();
    maskReader_.Stop();
}

void CThreadFaceAndTemperaturePush::TempFrameThunk(int32_t code, const void* data, int32_t, void* user) {
    auto* self = static_cast<CThreadFaceAndTemperaturePush*>(user);
    self->OnTempFrame(code, code == 0 ? static_cast<const TempFrameInfo*>(data) : nullptr);
}

void CThreadFaceAndTemperaturePush::FacePositionsThunk(FacePositionFrame* frame, uint32_t, void* user) {
    static_cast<CThreadFaceAndTemperaturePush*>(user)->OnFacePositions(frame);
}

void CThreadFaceAndTemperaturePush::OnTempFrame(int32_t code, const TempFrameInfo* frame) {
    if (code == kStreamStatusCode) {
        matrix_.OnStreamLost();
    } else if (code == 0 && frame != nullptr) {
        matrix_.OnFrame(frame->data, frame->length);
    }
}

void CThreadFaceAndTemperaturePush::OnFacePositions(const FacePositionFrame* frame) {
    ZOVRA_FaceTempResult result{};
    const uint32_t count = frame->Count <= kMaxFacePositions ? frame->Count : 0;
    if (count > 0) {
        for (uint32_t i = 0; i < count; ++i) result.Entries[i] = WidenFaceBox(frame->Box[i], frame->FaceId[i]);
        result.Count = static_cast<int32_t>(count);
        // The matcher reads the held frame in place until the matrix changes: no copy at all.
        ThermalMatrix::HeldFrame held;
        if (matrix_.HoldIfChanged(&heldGeneration_, &held)) {
            matcher_.UseFrame(held.values, held.width, held.height, held.valid);
        }
        matcher_.ComputeOnCopy(verticalOffset_, config_, result);
    }
    resultCallback_(handle_, &result, user_);
}

}  // namespace zovra
