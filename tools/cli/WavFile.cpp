// zovra-cli WAV reading, writing and resampling.
#include "cli/WavFile.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "core/ByteOrder.h"

namespace cli {

namespace {

// Reads 16-bit PCM WAV files as mono samples, writes mono samples back as WAV, and changes sample
// rates with a windowed-sinc filter. ReadWav and WriteWav handle the files and leave the format to
// ParseWav and BuildWav, which work on bytes in memory. ParseWav walks the chunks in order and
// needs the format before the data. Resample gets its filter width from ResampleTaps, which widens
// the filter when the rate goes down.
constexpr int kTapsAtUnity = 32;  // zero crossings of the sinc on each side at the lower rate
constexpr double kCutoffShare = 0.94;

// Reads four bytes at p without a length check, so callers make sure that they exist.
bool Tag(const uint8_t* p, const char* tag) { return std::equal(tag, tag + 4, reinterpret_cast<const char*>(p)); }

}  // namespace

bool ParseWav(const std::vector<uint8_t>& file, WavAudio* out, std::string* error) {
    if (file.size() < 12 || !Tag(file.data(), "RIFF") || !Tag(file.data() + 8, "WAVE")) {
        *error = "not a RIFF WAVE file";
        return false;
    }
    bool haveFormat = false;
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    size_t at = 12;
    // Goes on while a whole chunk header fits, which also keeps the subtraction for available from
    // wrapping below zero.
    while (at + 8 <= file.size()) {
        const uint8_t* chunk = file.data() + at;
        const uint32_t size = zovra::load_le32(chunk + 4);
        const size_t body = at + 8;
        const size_t available = file.size() - body;
        if (Tag(chunk, "fmt ")) {
            if (size < 16 || size > available) {
                *error = "format chunk is cut short";
                return false;
            }
            format = zovra::load_le16(chunk + 8);
            channels = zovra::load_le16(chunk + 10);
            rate = zovra::load_le32(chunk + 12);
            bits = zovra::load_le16(chunk + 22);
            // The subformat begins 24 bytes into the chunk body, hence offset 32 from the header;
            // the size test makes sure it is there.
            if (format == 0xFFFE && size >= 40) format = zovra::load_le16(chunk + 32);  // the subformat's code
            haveFormat = true;
        } else if (Tag(chunk, "data")) {
            if (!haveFormat) {
                *error = "data comes before the format chunk";
                return false;
            }
            if (format != 1 || bits != 16) {
                *error = "only 16-bit PCM is supported (format " + std::to_string(format) + ", " +
                         std::to_string(bits) + " bits)";
                return false;
            }
            // Both frameBytes and the channel average divide by the channel count, so zero must be
            // refused first.
            if (channels == 0 || rate == 0) {
                *error = "no channels or no sample rate";
                return false;
            }
            // A data chunk longer than the file (streamed writers leave it so) ends with the file.
            const size_t bytes = std::min<size_t>(size, available);
            const size_t frameBytes = size_t{2} * channels;
            // An incomplete last frame is dropped: 10 bytes of stereo hold two frames of 4 bytes.
            const size_t frames = bytes / frameBytes;
            out->sampleRate = rate;
            out->channels = channels;
            out->mono.resize(frames);
            for (size_t f = 0; f < frames; ++f) {
                int32_t sum = 0;
                for (uint16_t c = 0; c < channels; ++c) {
                    // The cast restores the sign of the sample. Even 65535 channels at full scale
                    // sum to 2147450880, which fits int32_t.
                    sum += static_cast<int16_t>(zovra::load_le16(file.data() + body + f * frameBytes + c * 2u));
                }
                // The average is cut toward zero: 100 and -3 give 48.
                out->mono[f] = static_cast<int16_t>(sum / channels);
            }
            return true;
        }
        if (size > available) break;
        // A 5-byte chunk takes 6 bytes in the file; without the pad byte the next header would be
        // read one byte early.
        at = body + size + (size & 1u);  // chunks are padded to even sizes
    }
    *error = haveFormat ? "no data chunk" : "no format chunk";
    return false;
}

bool ReadWav(const std::string& path, WavAudio* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseWav(file, out, error);
}

std::vector<uint8_t> BuildWav(const std::vector<int16_t>& mono, uint32_t sampleRate) {
    const auto dataBytes = static_cast<uint32_t>(mono.size() * 2);
    std::vector<uint8_t> out(44 + dataBytes);
    uint8_t* p = out.data();
    std::copy_n("RIFF", 4, p);
    // The size field leaves out its own 8-byte start, so 36 of the 44 header bytes count. For 100
    // samples it is 236, with 200 bytes of data.
    zovra::store_le32(p + 4, 36 + dataBytes);
    std::copy_n("WAVEfmt ", 8, p + 8);
    zovra::store_le32(p + 16, 16);
    zovra::store_le16(p + 20, 1);
    zovra::store_le16(p + 22, 1);
    zovra::store_le32(p + 24, sampleRate);
    zovra::store_le32(p + 28, sampleRate * 2);
    zovra::store_le16(p + 32, 2);
    zovra::store_le16(p + 34, 16);
    std::copy_n("data", 4, p + 36);
    zovra::store_le32(p + 40, dataBytes);
    for (size_t i = 0; i < mono.size(); ++i) zovra::store_le16(p + 44 + i * 2, static_cast<uint16_t>(mono[i]));
    return out;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& mono, uint32_t sampleRate) {
    const std::vector<uint8_t> bytes = BuildWav(mono, sampleRate);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this one test covers opening and
    // writing.
    return static_cast<bool>(out);
}

// Gives the filter's reach on each side in input samples: 32 when the rate stays or rises, and 64
// from 16000 to 8000.
int ResampleTaps(uint32_t fromRate, uint32_t toRate) {
    const double scale = std::min(1.0, static_cast<double>(toRate) / fromRate);
    return static_cast<int>(std::ceil(kTapsAtUnity / scale));
}

std::vector<int16_t> Resample(const std::vector<int16_t>& in, uint32_t fromRate, uint32_t toRate) {
    // Returns the samples unchanged for equal rates or empty input, and for a zero rate, which
    // would otherwise be a divisor below.
    if (fromRate == toRate || in.empty() || fromRate == 0 || toRate == 0) return in;
    const double pi = std::acos(-1.0);
    // Cut-off as a fraction of the input rate: below half the lower rate.
    const double scale = std::min(1.0, static_cast<double>(toRate) / fromRate);
    // From 16000 to 8000 this is 0.235 of the input rate, or 3760 Hz, which leaves room for the
    // filter's slope below the new limit of 4000 Hz.
    const double cutoff = 0.5 * scale * kCutoffShare;
    const int half = ResampleTaps(fromRate, toRate);
    // The kernel, tabulated at kPhases points per input sample and read with linear interpolation.
    constexpr int kPhases = 256;
    // The two extra entries stay zero and give the interpolation a right-hand neighbour at the
    // kernel's edge.
    std::vector<double> kernel(static_cast<size_t>(half) * kPhases + 2, 0.0);
    for (size_t j = 0; j < kernel.size(); ++j) {
        const double d = static_cast<double>(j) / kPhases;
        const double x = d / half;
        if (x >= 1.0) continue;
        // Falls from 1 at the centre to 0 at x = 1, so the cut-off sinc ends without a jump.
        const double window = 0.42 + 0.5 * std::cos(pi * x) + 0.08 * std::cos(2 * pi * x);
        // The centre is set to its limit of 1, because the formula would divide zero by zero
        // there.
        const double sinc = d == 0.0 ? 1.0 : std::sin(2 * pi * cutoff * d) / (2 * pi * cutoff * d);
        kernel[j] = sinc * window;
    }
    // The kernel is symmetric, so one half is stored and the distance's sign is dropped. A
    // distance of 0.501 gives 128.256, read between entries 128 and 129.
    auto tap = [&](double d) {
        const double at = std::fabs(d) * kPhases;
        const auto j = static_cast<size_t>(at);
        if (j + 1 >= kernel.size()) return 0.0;
        const double frac = at - static_cast<double>(j);
        return kernel[j] + (kernel[j + 1] - kernel[j]) * frac;
    };
    // Input samples per output sample: from 16000 to 8000 the step is 2, and 1000 samples become
    // 500.
    const double step = static_cast<double>(fromRate) / toRate;
    const auto count = static_cast<size_t>(static_cast<double>(in.size()) / step);
    // Signed, because k starts below zero for the first outputs and is compared with this size.
    const auto size = static_cast<long>(in.size());
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) * step;
        const auto centre = static_cast<long>(std::floor(t));
        double sum = 0.0, weights = 0.0;
        for (long k = centre - half + 1; k <= centre + half; ++k) {
            const double w = tap(t - static_cast<double>(k));
            weights += w;
            // Positions outside the input add their weight but no sample, so they count as silence
            // and the ends aren't amplified.
            if (k >= 0 && k < size) sum += w * in[static_cast<size_t>(k)];
        }
        // Normalising by the weights keeps the filter's gain at 1 at every fractional position.
        const double v = weights != 0.0 ? sum / weights : 0.0;
        // The filter can overshoot near sharp edges, so the value is clamped before narrowing,
        // where it could otherwise wrap to the opposite sign.
        out[i] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
    return out;
}

}  // namespace cli
