// zovra-cli WAV input: the chunk walk, the mix-down, refusals, and the resampler's filter (a tone
// below the new Nyquist frequency keeps its level, one above it does not fold back).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/WavFile.h"
#include "core/ByteOrder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends one RIFF chunk: four tag bytes, the little-endian body size, then the body. An odd body
// gets a zero byte that the size does not count, so a 3-byte body stores size 3 but takes 4 + 4 +
// 3 + 1 = 12 bytes. The tag must have at least four characters, and its terminator is not copied.
void Chunk(Bytes* out, const char* tag, const Bytes& body) {
    out->insert(out->end(), tag, tag + 4);
    uint8_t size[4];
    zovra::store_le32(size, static_cast<uint32_t>(body.size()));
    out->insert(out->end(), size, size + 4);
    out->insert(out->end(), body.begin(), body.end());
    if (body.size() % 2 != 0) out->push_back(0);
}

// Builds the body of a "fmt " chunk. The extensible form is 40 bytes long, carries 0xFFFE in the
// format field and moves the real format to offset 24; the rest of the extension stays zero, and
// ParseWav is expected to accept that.
Bytes Format(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, bool extensible = false) {
    Bytes fmt(extensible ? 40 : 16, 0);
    zovra::store_le16(fmt.data(), extensible ? 0xFFFE : format);
    zovra::store_le16(fmt.data() + 2, channels);
    zovra::store_le32(fmt.data() + 4, rate);
    // Bytes per second, then bytes per frame below: 44100 Hz, 2 channels and 16 bits give 176400
    // and 4.
    zovra::store_le32(fmt.data() + 8, rate * channels * bits / 8);
    zovra::store_le16(fmt.data() + 12, static_cast<uint16_t>(channels * bits / 8));
    zovra::store_le16(fmt.data() + 14, bits);
    if (extensible) zovra::store_le16(fmt.data() + 24, format);
    return fmt;
}

// Builds the inner chunks first and wraps them last, so the RIFF size covers "WAVE" and everything
// after it. With a plain format and no LIST chunk, the format body starts at offset 20 and the
// data chunk at 36.
Bytes Wav(const Bytes& fmt, const Bytes& data, bool listFirst = false) {
    Bytes body = {'W', 'A', 'V', 'E'};
    if (listFirst) Chunk(&body, "LIST", {'a', 'b', 'c'});  // odd size: padded
    Chunk(&body, "fmt ", fmt);
    Chunk(&body, "data", data);
    Bytes out;
    Chunk(&out, "RIFF", body);
    return out;
}

Bytes Samples(const std::vector<int16_t>& samples) {
    Bytes out(samples.size() * 2);
    // The cast keeps the two's complement bits: -200 becomes 0xFF38 and is stored as 38 FF.
    for (size_t i = 0; i < samples.size(); ++i) zovra::store_le16(out.data() + i * 2, static_cast<uint16_t>(samples[i]));
    return out;
}

TEST(WavFileTest, ReadsPcmAndMixesChannelsDown) {
    // Four frames of left and right. (32767 + 32767) / 2 needs a sum wider than 16 bits, and
    // (-32768 - 32767) / 2 = -32767.5 must round toward zero to give the expected -32767.
    const Bytes stereo = Samples({100, 300, -200, -400, 32767, 32767, -32768, -32767});
    for (bool extensible : {false, true}) {
        SCOPED_TRACE(extensible ? "extensible" : "plain");
        cli::WavAudio wav;
        std::string error;
        // The LIST chunk in front makes the parser step over three bytes and their padding;
        // without the padding step it would read the next chunk header one byte early.
        ASSERT_TRUE(cli::ParseWav(Wav(Format(1, 2, 44100, 16, extensible), stereo, true), &wav, &error)) << error;
        EXPECT_EQ(44100u, wav.sampleRate);
        EXPECT_EQ(2, wav.channels);
        EXPECT_EQ((std::vector<int16_t>{200, -300, 32767, -32767}), wav.mono);
    }
    cli::WavAudio back;
    std::string error;
    ASSERT_TRUE(cli::ParseWav(cli::BuildWav({1, -2, 3}, 8000), &back, &error));
    EXPECT_EQ((std::vector<int16_t>{1, -2, 3}), back.mono);
    EXPECT_EQ(8000u, back.sampleRate);
}

TEST(WavFileTest, RefusesWhatItCannotPlay) {
    const Bytes data = Samples({1, 2, 3, 4});
    const Bytes whole = Wav(Format(1, 1, 8000, 16), data);
    // The 8 kHz mono file the cut rows shorten. Its first 30 bytes hold only 10 of the 16 format
    // bytes, and its first 36 end exactly where the data chunk would begin.
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"8-bit", Wav(Format(1, 1, 8000, 8), data), "16-bit PCM"},
        {"float", Wav(Format(3, 1, 8000, 32), data), "16-bit PCM"},
        {"no channels", Wav(Format(1, 0, 8000, 16), data), "no channels"},
        {"not RIFF", Bytes(20, 'x'), "RIFF"},
        {"cut in the format", Bytes(whole.begin(), whole.begin() + 30), "cut short"},
        {"no data", Bytes(whole.begin(), whole.begin() + 36), "no data chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli::WavAudio wav;
        std::string error;
        EXPECT_FALSE(cli::ParseWav(c.file, &wav, &error));
        EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
    }
}

// Root mean square without the first and last skip samples, where the resampling filter reaches
// past the signal's ends. pcm must hold more than 2 * skip samples, since the unsigned
// subtractions would otherwise wrap or the divisor be zero.
double Rms(const std::vector<int16_t>& pcm, size_t skip) {
    double sum = 0;
    for (size_t i = skip; i < pcm.size() - skip; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
    return std::sqrt(sum / static_cast<double>(pcm.size() - 2 * skip));
}

std::vector<int16_t> Tone(double freq, uint32_t rate, double seconds) {
    std::vector<int16_t> pcm(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < pcm.size(); ++i) {
        // acos(-1) is pi. A peak of 10000 stays well inside the 16-bit range.
        pcm[i] = static_cast<int16_t>(10000 * std::sin(2 * std::acos(-1.0) * freq * static_cast<double>(i) / rate));
    }
    return pcm;
}

TEST(WavFileTest, ResamplingFiltersAboveTheNewNyquistFrequency) {
    // A sine's RMS is its peak divided by the square root of 2, here about 7071.
    const double level = 10000 / std::sqrt(2.0);
    struct Case {
        double freq;
        uint32_t from, to;
        // The 0.01 ceiling lets the 5 kHz tone leave an RMS of about 71 at most. The 3 kHz row
        // lies closest to the 4 kHz limit and gets a looser lower bound than the 1 kHz rows.
        double minShare, maxShare;  // output RMS as a share of the input's
    } cases[] = {
        {1000, 44100, 8000, 0.97, 1.03},
        {3000, 48000, 8000, 0.95, 1.03},
        {5000, 44100, 8000, 0.0, 0.01},  // would come out at 3 kHz without the low-pass
        {1000, 8000, 16000, 0.97, 1.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq);
        const std::vector<int16_t> out = cli::Resample(Tone(c.freq, c.from, 1.0), c.from, c.to);
        // One second of input should give about c.to samples; two either way are allowed for
        // rounding at the ends.
        EXPECT_NEAR(static_cast<double>(c.to), static_cast<double>(out.size()), 2.0);
        const double share = Rms(out, 400) / level;
        EXPECT_GE(share, c.minShare);
        EXPECT_LE(share, c.maxShare);
    }
}

}  // namespace
