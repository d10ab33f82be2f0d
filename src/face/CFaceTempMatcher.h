// Face and temperature matching: which body temperature each face of a face-position frame gets.
//
// Split of work with the push (CThreadFaceAndTemperaturePush): the push owns the thermal matrix,
// its lock, the configuration copy and the vertical offset, and owns one CFaceTempMatcher. The
// matcher owns the per-push matching state (the two per-face tables and the history of stable
// readings) and its own copy of the matrix. Everything in the matcher runs on the face-position
// reader's thread and needs no lock; only the matrix copy touches data shared with the
// temperature reader, so a caller holds its matrix lock around CopyFrame (or around the whole
// ComputeTemperatures call). The push copies nothing: it holds a frame that the temperature
// reader leaves alone (ThermalMatrix::HoldIfChanged) and hands it to UseFrame.
//
// The rounding points are part of the behaviour: a step done in float stays float, a step that
// widens to double widens, and results drop back to float at the same places. Screening stations
// compare reported values to the last bit, so no step may change its precision.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "zovra.h"

namespace zovra {

// Matrix values are 1/16 kelvin; 0 and values above this carry no reading.
constexpr uint16_t kMaxValidPixel = 5555;
// The largest thermal matrix (256 x 192 values) the matcher copies; larger sizes are refused.
constexpr int kMaxMatrixValues = 256 * 192;
// Each per-face table is emptied whole when a lookup finds this many records.
constexpr size_t kMaxTrackedFaces = 100;

// 0 < v <= 5555.
bool PixelValid(uint16_t value);
// value * 0.0625 in float, then - 273.15 in double, rounded to float.
float PixelToCelsius(uint16_t value);

// A rectangle in matrix pixels, bounds inclusive.
struct MatrixBox {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
};

struct BoxMeasurement {
    bool ok = false;       // false: fewer than two usable pixels in the right order (see MeasureBox)
    float hottest = 0.0f;  // deg C
    float coldest = 0.0f;  // deg C
};

// Scans rows y1..y2, columns x1..x2 of a matrix `width` values wide for the hottest valid pixel;
// a value that raises the hottest is not considered for the coldest, and the measurement fails
// unless both were set. The box must lie inside the matrix (the mappings below clamp it).
BoxMeasurement MeasureBox(const uint16_t* matrix, int width, const MatrixBox& box);
// The ways of reading a box: Portable (strips of eight columns with SSE2 where it is built, else
// the full measurement), Wide (strips of sixteen, AVX2) and Masked (strips of 32 with masked
// loads, AVX-512BW). The wider two are built for x86 outside Windows and run only where the
// processor has them; all give the same results.
enum class BoxScan { Portable, Wide, Masked };
// The widest scan that runs here, the matcher's default.
BoxScan WidestBoxScan();
bool BoxScanRuns(BoxScan scan);

// MeasureBox's success and hottest without the coldest (left 0), which decides only success: the
// per-face path. A box whose pixels are all valid (or 0) costs one maximum pass. A scan that does
// not run here fails the measurement.
BoxMeasurement MeasureHottest(const uint16_t* matrix, int width, const MatrixBox& box,
                              BoxScan scan = WidestBoxScan());

// Maps a face box (visible-image fractions) into a width x height matrix: truncation toward
// zero of float products, the vertical one moved up by verticalOffset, negatives to 0, then
// values past the edge to width - 1 / height - 1.
MatrixBox MapFaceBox(const ZOVRA_FaceTempEntry& face, int width, int height, float verticalOffset);
// Maps the blackbody rectangle (thermal-matrix fractions, no offset) the same way.
MatrixBox MapBlackbodyRect(const ZOVRA_FaceTempRect& rect, int width, int height);
// Hottest temperature of the blackbody rectangle, or 0 when it cannot be measured.
float MeasureBlackbody(const uint16_t* matrix, int width, int height, const ZOVRA_FaceTempRect& rect);

// The box centre (float sums, double halving rounded to float) lies in region, bounds inclusive.
bool InRegion(const ZOVRA_FaceTempEntry& face, const ZOVRA_FaceTempRect& region);
// Width within [MinFace width, MaxFace width], or else height within the height limits.
bool PassesSizeFilter(const ZOVRA_FaceTempEntry& face, const ZOVRA_FaceTempConfig& config);
// Skin to body temperature table; 0 for a NaN.
float SkinToBody(float t);

// Mode-0 record of one face.
struct CompensatedTrack {
    uint64_t FaceId = 0;
    float Max = 0.0f;   // highest reading; 0 = none yet
    float Base = 0.0f;  // low envelope, never more than 2.5 below Max once set; 0 = none yet
    bool InHistory = false;
    uint64_t Count = 0;
};

// Mode-1 record of one face.
struct LockedTrack {
    uint64_t FaceId = 0;
    float Max = 0.0f;     // highest corrected reading collected; 0 = none yet
    float Locked = 0.0f;  // 0 until locked
    uint64_t Count = 0;
};

// Advances a mode-0 record by one reading.
void UpdateTrackStats(CompensatedTrack& track, float t);

class CFaceTempMatcher {
public:
    CFaceTempMatcher();

    // Copies the matrix and computes the frame in one call; the caller holds its matrix lock for
    // the duration. false (nothing written) when frameValid is false or the size is unusable.
    bool ComputeTemperatures(const uint16_t* matrix, int width, int height, bool frameValid, float verticalOffset,
                             const ZOVRA_FaceTempConfig& config, ZOVRA_FaceTempResult& result);

    // The same in two steps, so the matrix lock covers only the copy:
    //   { lock; matcher.CopyFrame(matrix, w, h, valid); }  matcher.ComputeOnCopy(offset, config, result);
    // CopyFrame returns false (and ComputeOnCopy then writes nothing) when frameValid is false,
    // the matrix is null, or width * height is not in 1..kMaxMatrixValues.
    bool CopyFrame(const uint16_t* matrix, int width, int height, bool frameValid);
    // As CopyFrame, but ComputeOnCopy reads the caller's matrix in place: it must stay unchanged
    // until the next CopyFrame or UseFrame (the push's held thermal frame).
    bool UseFrame(const uint16_t* matrix, int width, int height, bool frameValid);
    bool ComputeOnCopy(float verticalOffset, const ZOVRA_FaceTempConfig& config, ZOVRA_FaceTempResult& result);
    // The box scan the frames use, the widest by default (tests compare them); false, and the
    // scan unchanged, for one that does not run here.
    bool UseBoxScan(BoxScan scan);

    // Mode 0: advances the face's record with reading t; true and the compensated reading in
    // *out from its 13th reading on, false before.
    bool TrackCompensated(uint64_t faceId, float t, float* out);
    // Mode 1: t already corrected; true and the locked value in *out after lockSamples + 1
    // readings, false before (and always for a negative lockSamples).
    bool TrackLocked(uint64_t faceId, float t, int32_t lockSamples, float* out);
    // Trimmed mean of the recent stable readings, 0 when there are none; cuts the history back to
    // its 10 latest readings (sorted) once it holds 21 or more. Sorts only when the history
    // changed since the last call (the cut leaves a history with the same mean).
    float HistoryMean();

    // State, for inspection by tests and the push.
    const std::map<uint64_t, CompensatedTrack>& CompensatedTracks() const { return compensated_; }
    const std::map<uint64_t, LockedTrack>& LockedTracks() const { return locked_; }
    // Handing the history out for change marks the mean for recomputation.
    std::vector<float>& History() {
        historyMeanStale_ = true;
        return history_;
    }

private:
    // The hints below point into this object's own table.
    CFaceTempMatcher(const CFaceTempMatcher&) = delete;
    CFaceTempMatcher& operator=(const CFaceTempMatcher&) = delete;

    // TrackCompensated with a hint per result slot: a face usually keeps its slot from frame to
    // frame, so its record is found without a walk of the table.
    bool TrackCompensatedAt(int slot, uint64_t faceId, float t, float* out);
    CompensatedTrack& CompensatedTrackFor(int slot, uint64_t faceId);
    float ComputeHistoryMean();
    // ComputeOnCopy's faces in order, each box read by scan (the widest this processor has: the
    // loop is compiled once per scan width, and the wider ones exist only where they are built).
    template <class Scan>
    void ComputeFaces(Scan scan, float verticalOffset, const ZOVRA_FaceTempConfig& config, float correction, int count,
                      ZOVRA_FaceTempResult& result);
    void ComputeFacesMasked(float verticalOffset, const ZOVRA_FaceTempConfig& config, float correction, int count,
                            ZOVRA_FaceTempResult& result);
    void ComputeFacesWide(float verticalOffset, const ZOVRA_FaceTempConfig& config, float correction, int count,
                          ZOVRA_FaceTempResult& result);
    // Face slot's temperature from its box's quick hottest value (-1: measure the box in full).
    void FinishFace(int slot, int quick, float verticalOffset, const ZOVRA_FaceTempConfig& config, float correction,
                    ZOVRA_FaceTempResult& result);

    // A slot's face id and record in compensated_; emptied whenever the table is (its records are
    // erased only then).
    struct TrackHint {
        uint64_t faceId = 0;
        CompensatedTrack* track = nullptr;
    };
    std::array<TrackHint, ZOVRA_FACE_TEMP_MAX_FACES> compensatedHints_{};

    std::map<uint64_t, CompensatedTrack> compensated_;
    std::map<uint64_t, LockedTrack> locked_;
    std::vector<float> history_;
    // HistoryMean's result, recomputed only after the history changed.
    float historyMean_ = 0.0f;
    bool historyMeanStale_ = false;
    std::vector<uint16_t> storage_;  // kMaxMatrixValues plus alignment slack, by the first CopyFrame
    const uint16_t* copy_ = nullptr;  // inside storage_, see CopyFrame
    int width_ = 0;
    int height_ = 0;
    bool copyValid_ = false;
    BoxScan scan_;
};

}  // namespace zovra
