// zovra-cli WAV files: reading any 16-bit PCM WAV (mixed down to mono), writing mono 16-bit
// files, and resampling with a windowed-sinc low-pass filter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct WavAudio {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> mono;  // the channels averaged
};

// Parses a RIFF WAVE image: format 1 (PCM) or extensible with the PCM subformat, 16 bits per
// sample, one or more channels. false with a one-line reason otherwise.
bool ParseWav(const std::vector<uint8_t>& file, WavAudio* out, std::string* error);
bool ReadWav(const std::string& path, WavAudio* out, std::string* error);
std::vector<uint8_t> BuildWav(const std::vector<int16_t>& mono, uint32_t sampleRate);
bool WriteWav(const std::string& path, const std::vector<int16_t>& mono, uint32_t sampleRate);

// Band-limited resampling: a Blackman-windowed sinc whose cut-off sits just below half the lower
// of the two rates, so nothing above the new Nyquist frequency folds back as aliasing.
std::vector<int16_t> Resample(const std::vector<int16_t>& in, uint32_t fromRate, uint32_t toRate);
// Taps on each side of the filter at the input rate (for the one-line note).
int ResampleTaps(uint32_t fromRate, uint32_t toRate);

}  // namespace cli
