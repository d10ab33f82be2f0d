// Face and temperature matching: box mapping, hottest-pixel measurement, region and size checks,
// and the per-mode conversion of a measurement into the reported body temperature.
#include "face/CFaceTempMatcher.h"

#include <cmath>
#include <cstring>

namespace zovra {

namespace {

// Truncates toward zero, then clamps into 0..limit - 1. Deciding on the float before converting
// gives the same result as truncate-then-clamp and keeps NaN and huge values out of the cast.
int TruncClamp(float value, int limit) {
    if (!(value > 0.0f)) return 0;
    if (value >= static_cast<float>(limit)) return limit - 1;
    return static_cast<int>(value);
}

// Ascending insertion sort: at most 10 values, and it stays in bounds whatever the values are.
void SortAscending(float* values, size_t count) {
    for (size_t i = 1; i < count; ++i) {
        float v = values[i];
        size_t j = i;
        while (j > 0 && v < values[j - 1]) {
            values[j] = values[j - 1];
            --j;
        }
        values[j] = v;
    }
}

// Mean of sorted[first .. last] (inclusive): float sum in index order, double division.
float TrimmedMean(const float* sorted, size_t first, size_t last, double divisor) {
    float sum = 0.0f;
    for (size_t i = first; i <= last; ++i) sum += sorted[i];
    return static_cast<float>(static_cast<double>(sum) / divisor);
}

}  // namespace

bool PixelValid(uint16_t value) { return value != 0 && value <= kMaxValidPixel; }

float PixelToCelsius(uint16_t value) {
    float kelvin = static_cast<float>(value) * 0.0625f;
    return static_cast<float>(static_cast<double>(kelvin) - 273.15);
}

BoxMeasurement MeasureBox(const uint16_t* matrix, int width, const MatrixBox& box) {
    BoxMeasurement result;
    uint16_t hottest = 0;
    uint16_t coldest = 65535;
    for (int y = box.y1; y <= box.y2; ++y) {
        const uint16_t* row = matrix + static_cast<ptrdiff_t>(y) * width;
        for (int x = box.x1; x <= box.x2; ++x) {
            uint16_t v = row[x];
            if (v == 0 || v > kMaxValidPixel) continue;
            // A value that raises the hottest is not a candidate for the coldest.
            if (v > hottest) {
                hottest = v;
            } else if (v < coldest) {
                coldest = v;
            }
        }
    }
    if (hottest == 0 || coldest == 65535) return result;
    result.ok = true;
    result.hottest = PixelToCelsius(hottest);
    result.coldest = PixelToCelsius(coldest);
    return result;
}

MatrixBox MapFaceBox(const ZOVRA_FaceTempEntry& face, int width, int height, float verticalOffset) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The thermal view sits verticalOffset lower in the visible image, so boxes move up by it.
    const float right = face.Left + face.Width;
    const float top = face.Top - verticalOffset;
    const float bottom = face.Top + face.Height - verticalOffset;
    MatrixBox box;
    box.x1 = TruncClamp(w * face.Left, width);
    box.x2 = TruncClamp(w * right, width);
    box.y1 = TruncClamp(h * top, height);
    box.y2 = TruncClamp(h * bottom, height);
    return box;
}

MatrixBox MapBlackbodyRect(const ZOVRA_FaceTempRect& rect, int width, int height) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    MatrixBox box;
    box.x1 = TruncClamp(w * rect.Left, width);
    box.y1 = TruncClamp(h * rect.Top, height);
    box.x2 = TruncClamp(w * rect.Right, width);
    box.y2 = TruncClamp(h * rect.Bottom, height);
    return box;
}

float MeasureBlackbody(const uint16_t* matrix, int width, int height, const ZOVRA_FaceTempRect& rect) {
    BoxMeasurement m = MeasureBox(matrix, width, MapBlackbodyRect(rect, width, height));
    return m.ok ? m.hottest : 0.0f;
}

bool InRegion(const ZOVRA_FaceTempEntry& face, const ZOVRA_FaceTempRect& region) {
    const float sumX = face.Left + face.Width + face.Left;
    const float sumY = face.Top + face.Height + face.Top;
    const float cx = static_cast<float>(static_cast<double>(sumX) * 0.5);
    const float cy = static_cast<float>(static_cast<double>(sumY) * 0.5);
    return region.Left <= cx && cx <= region.Right && region.Top <= cy && cy <= region.Bottom;
}

bool PassesSizeFilter(const ZOVRA_FaceTempEntry& face, const ZOVRA_FaceTempConfig& config) {
    const float minW = config.MinFace.Right - config.MinFace.Left;
    const float maxW = config.MaxFace.Right - config.MaxFace.Left;
    const float minH = config.MinFace.Bottom - config.MinFace.Top;
    const float maxH = config.MaxFace.Bottom - config.MaxFace.Top;
    if (minW <= face.Width && face.Width <= maxW) return true;
    return minH <= face.Height && face.Height <= maxH;
}

float SkinToBody(float t) {
    const double d = t;
    // Lower bounds inclusive up to 37.0, upper bounds inclusive from 37.3 on; a NaN matches no band.
    if (d < 34.6) return static_cast<float>(36.1 - (34.6 - d) / 3);
    if (d >= 34.6 && d < 34.9) return 36.1f;
    if (d >= 34.9 && d < 35.2) return 36.2f;
    if (d >= 35.2 && d < 35.5) return 36.3f;
    if (d >= 35.5 && d < 35.8) return 36.4f;
    if (d >= 35.8 && d < 36.1) return 36.5f;
    if (d >= 36.1 && d < 36.4) return 36.6f;
    if (d >= 36.4 && d < 36.7) return 36.7f;
    if (d >= 36.7 && d < 37.0) return 36.8f;
    if (d >= 37.0 && d <= 37.3) return 36.9f;
    if (d > 37.3 && d <= 37.7) return 37.0f;
    if (d > 37.7 && d <= 38.1) return 37.1f;
    if (d > 38.1) return static_cast<float>(d + 37.3 - 38.0);
    return 0.0f;
}

void UpdateTrackStats(CompensatedTrack& track, float t) {
    if (track.Max == 0.0f) track.Max = t;
    if (track.Base == 0.0f) track.Base = t;
    if (t >= track.Max) {
        track.Max = t;
        if (t - track.Base >= 2.5f) track.Base = static_cast<float>(static_cast<double>(t) - 2.5);
    } else if (track.Base >= t && track.Max - t <= 2.5f) {
        track.Base = t;
    }
    ++track.Count;
}

CFaceTempMatcher::CFaceTempMatcher() : copy_(kMaxMatrixValues, 0) {
    // The history never grows past 21 readings before it is cut back.
    history_.reserve(24);
}

bool CFaceTempMatcher::CopyFrame(const uint16_t* matrix, int width, int height, bool frameValid) {
    copyValid_ = false;
    if (!frameValid || matrix == nullptr || width <= 0 || height <= 0) return false;
    const int64_t values = static_cast<int64_t>(width) * height;
    if (values > kMaxMatrixValues) return false;
    std::memcpy(copy_.data(), matrix, static_cast<size_t>(values) * sizeof(uint16_t));
    width_ = width;
    height_ = height;
    copyValid_ = true;
    return true;
}

bool CFaceTempMatcher::ComputeTemperatures(const uint16_t* matrix, int width, int height, bool frameValid,
                                           float verticalOffset, const ZOVRA_FaceTempConfig& config,
                                           ZOVRA_FaceTempResult& result) {
    if (!CopyFrame(matrix, width, height, frameValid)) return false;
    return ComputeOnCopy(verticalOffset, config, result);
}

bool CFaceTempMatcher::ComputeOnCopy(float verticalOffset, const ZOVRA_FaceTempConfig& config,
                                     ZOVRA_FaceTempResult& result) {
    if (!copyValid_) return false;
    const uint16_t* matrix = copy_.data();

    // The blackbody is measured anew in every frame.
    float correction = 0.0f;
    if (config.Mode == 1) correction = config.BlackbodyTemp - MeasureBlackbody(matrix, width_, height_, config.BlackbodyRect);

    int count = result.Count;
    if (count < 0) count = 0;
    if (count > ZOVRA_FACE_TEMP_MAX_FACES) count = ZOVRA_FACE_TEMP_MAX_FACES;
    for (int i = 0; i < count; ++i) {
        ZOVRA_FaceTempEntry& face = result.Entries[i];
        BoxMeasurement m = MeasureBox(matrix, width_, MapFaceBox(face, width_, height_, verticalOffset));
        if (!m.ok) continue;
        float t = m.hottest;
        if (config.RegionEnable == 1 && !InRegion(face, config.Region)) continue;
        if (config.SizeFilterEnable == 1 && !PassesSizeFilter(face, config)) continue;

        if (config.Mode == 0) {
            if (t >= config.RawThreshold) {
                face.Temperature = t;
                continue;
            }
            float compensated = 0.0f;
            if (!TrackCompensated(face.FaceId, t, &compensated)) continue;
            float body = SkinToBody(compensated);
            if (body != 0.0f) face.Temperature = body;
        } else if (config.Mode == 1) {
            t = t + correction;
            float locked = 0.0f;
            if (TrackLocked(face.FaceId, t, config.LockSamples, &locked)) face.Temperature = locked;
        } else {
            face.Temperature = t;
        }
    }
    return true;
}

bool CFaceTempMatcher::TrackCompensated(uint64_t faceId, float t, float* out) {
    if (compensated_.size() >= kMaxTrackedFaces) compensated_.clear();
    CompensatedTrack& track = compensated_[faceId];
    track.FaceId = faceId;
    UpdateTrackStats(track, t);
    if (track.Count <= 12) return false;

    // One stable reading per face feeds the population history: its first one close to its
    // maximum once it has been warm for a while.
    if (track.Count > 25 && !track.InHistory && static_cast<double>(std::fabs(track.Max - t)) < 0.7) {
        history_.push_back(t);
        track.InHistory = true;
    }

    const float mean = HistoryMean();
    const double dt = t;
    if (mean != 0.0f) {
        *out = static_cast<float>(35.9 - static_cast<double>(mean) + dt);
    } else if (dt < 34.6) {
        const float envelope = track.Base + track.Max;
        *out = static_cast<float>(dt + 35.95 - static_cast<double>(envelope) * 0.5);
    } else {
        *out = t;
    }
    return true;
}

bool CFaceTempMatcher::TrackLocked(uint64_t faceId, float t, int32_t lockSamples, float* out) {
    if (locked_.size() >= kMaxTrackedFaces) locked_.clear();
    LockedTrack& track = locked_[faceId];
    track.FaceId = faceId;
    // Sign-extended, then compared unsigned: a negative sample count never locks.
    const uint64_t samples = static_cast<uint64_t>(static_cast<int64_t>(lockSamples));
    if (track.Count > samples) {
        if (track.Locked == 0.0f) track.Locked = track.Max;
        *out = track.Locked;
        ++track.Count;
        return true;
    }
    if (track.Max == 0.0f) track.Max = t;
    if (t >= track.Max) track.Max = t;
    ++track.Count;
    return false;
}

float CFaceTempMatcher::HistoryMean() {
    const size_t n = history_.size();
    if (n == 0) return 0.0f;
    if (n <= 2) return history_.back();
    float sorted[10];
    if (n <= 10) {
        std::memcpy(sorted, history_.data(), n * sizeof(float));
        SortAscending(sorted, n);
        if (n <= 5) return TrimmedMean(sorted, 1, n - 2, static_cast<double>(n - 2));
        return TrimmedMean(sorted, 2, n - 3, static_cast<double>(n - 4));
    }
    std::memcpy(sorted, history_.data() + (n - 10), sizeof sorted);
    SortAscending(sorted, 10);
    const float mean = TrimmedMean(sorted, 2, 7, 6.0);
    if (n >= 21) history_.assign(sorted, sorted + 10);
    return mean;
}

}  // namespace zovra
