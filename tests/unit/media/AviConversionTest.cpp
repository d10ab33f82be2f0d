// The AVI conversion end to end on streams made by ffmpeg and x264: files that ffprobe reads with
// the right size, rate, frame count and key frames; the exact frame contents; the next numbered
// file on a change and at the file-size limits; hostile streams; a stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "camsim/H264Writer.h"
#include "media/CThreadConvert.h"
#include "support/LibraryFixture.h"
#include "support/MediaFiles.h"

namespace {

using testsupport::AviContents;
using testsupport::Bytes;
using testsupport::MakeH264;
using testsupport::ProbeFile;
using testsupport::ReadAvi;
using testsupport::ReadFileBytes;
using testsupport::StreamSpec;
using testsupport::WriteFileBytes;

// Converts input with the pacing off; the final progress, or -1 when SetInput refused it.
int32_t Convert(const std::string& input, uint64_t softLimit = 0, uint64_t hardLimit = 0) {
    zovra::CThreadConvert convert;
    EXPECT_TRUE(convert.Valid());
    // Both settings come before SetInput, because that call also sets the conversion going; no
    // separate start follows.
    convert.SetUnitWait(0);
    // A soft limit of 0 keeps the converter's own limits, and a hard limit passed with it is
    // ignored.
    if (softLimit != 0) convert.SetFileLimits(softLimit, hardLimit);
    if (!convert.SetInput(input)) return -1;
    EXPECT_TRUE(testsupport::WaitFor([&] { return convert.Finished(); }, 60000)) << "conversion did not end";
    return convert.GetProgress();
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Stream(const testsupport::TempFolder& dir, const StreamSpec& spec) {
    // Counts across the whole test program, so that two streams made in the same folder get
    // different file names.
    static int count = 0;
    const std::string path = dir / ("s" + std::to_string(++count) + ".264");
    EXPECT_TRUE(MakeH264(path, spec)) << "ffmpeg/x264 could not make the test stream";
    return ReadFileBytes(path);
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

class AviConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a machine without the needed shell
        // is reported as skipped and not as failed.
        if (const std::string why = testsupport::ShellUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
    testsupport::TempFolder dir;
    std::string Temp() const { return dir / "base.temp"; }
    // The first file has no number: 0 gives base.avi, 1 gives base_1.avi.
    std::string Avi(int n = 0) const { return n == 0 ? dir / "base.avi" : dir / ("base_" + std::to_string(n) + ".avi"); }
};

TEST_F(AviConversionTest, X264StreamsReadByFfprobeWithSizeRateFramesAndKeyFrames) {
    struct Case {
        const char* name;
        StreamSpec spec;
        const char* rate;
    };
    // The rate is expected as a whole number: 30000/1001 is about 29.97 and comes out as 29/1, cut
    // off and not rounded. That case leaves the plain rate at 0 and gives the fraction as text
    // instead.
    const std::vector<Case> cases = {
        {"ffmpeg 320x240 at 25", {320, 240, 25, nullptr, 60, 12, false, 0}, "25/1"},
        {"x264 1280x720 at 30", {1280, 720, 30, nullptr, 40, 10, true, 0}, "30/1"},
        {"x264 640x360 at 30000/1001 with B-frames", {640, 360, 0, "30000/1001", 45, 15, true, 2}, "29/1"},
        {"ffmpeg 176x144 at 15", {176, 144, 15, nullptr, 30, 30, false, 0}, "15/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = Stream(dir, c.spec);
        ASSERT_FALSE(stream.empty());
        WriteFileBytes(Temp(), stream);
        ASSERT_EQ(Convert(Temp()), 100);
        const testsupport::Probe probe = ProbeFile(Avi());
        ASSERT_TRUE(probe.ok);
        EXPECT_EQ(probe.codec, "h264");
        EXPECT_EQ(probe.width, c.spec.width);
        EXPECT_EQ(probe.height, c.spec.height);
        EXPECT_EQ(probe.rate, c.rate);
        EXPECT_EQ(probe.frames, c.spec.frames);
        std::vector<int> keys;
        // A key frame is due at each multiple of the group length: 60 frames in groups of 12 give
        // 0, 12, 24, 36 and 48.
        for (int i = 0; i < c.spec.frames; i += c.spec.gop) keys.push_back(i);
        EXPECT_EQ(probe.keyFrames, keys);
        const AviContents avi = ReadAvi(Avi());
        EXPECT_EQ(avi.handler, "X264");
        // The number is read up to the slash, so "25/1" becomes 25.
        EXPECT_EQ(avi.rate / avi.scale, static_cast<uint32_t>(std::stoi(c.rate)));
        // Size and rate stay the same within a stream, so no second file may appear.
        EXPECT_FALSE(Exists(Avi(1)));
    }
}

// camsim's synthetic recordings (what its web server and zovra-cli --sim serve) convert like
// an encoder's stream.
TEST_F(AviConversionTest, CamsimSyntheticRecordingConverts) {
    const std::string stream = camsim::SyntheticH264(176, 144, 15, 50, 25);
    WriteFileBytes(Temp(), Bytes(stream.begin(), stream.end()));
    ASSERT_EQ(Convert(Temp()), 100);
    const testsupport::Probe probe = ProbeFile(Avi());
    EXPECT_EQ(probe.width, 176);
    EXPECT_EQ(probe.height, 144);
    EXPECT_EQ(probe.rate, "15/1");
    EXPECT_EQ(probe.frames, 50);
    // 50 frames with a key frame at every 25th give exactly these two.
    EXPECT_EQ(probe.keyFrames, (std::vector<int>{0, 25}));
}

TEST_F(AviConversionTest, CodedSizeInTheHeaderAndTheStreamDecodesWhole) {
    WriteFileBytes(Temp(), Stream(dir, {1920, 1080, 25, nullptr, 5, 5}));
    ASSERT_EQ(Convert(Temp()), 100);
    const AviContents avi = ReadAvi(Avi());
    EXPECT_EQ(avi.width, 1920u);
    // Macroblocks are 16 lines high: 1080 / 16 = 67.5, so 68 rows are coded, and 68 x 16 = 1088.
    EXPECT_EQ(avi.height, 1088u);  // whole macroblocks; the cropping is the decoder's business
    bool ok = false;
    // This decodes the pictures instead of just reading the index: framecrc prints a line for each
    // decoded frame, beginning with the stream number, and grep counts the lines of stream 0.
    const std::string frames = testsupport::RunCommand(
        "ffmpeg -v fatal -i '" + testsupport::ShellPath(Avi()) + "' -f framecrc - | grep -c '^0,'", &ok);
    EXPECT_EQ(std::stoi(frames), 5);
}

// SPS, PPS, IDR, P, P: three frames, the first holding the parameter sets and the IDR picture
// with their start codes; a P picture before the first IDR is dropped. The IDR's three-byte
// start code keeps the byte before it in the PPS.
TEST_F(AviConversionTest, FramesCarryTheUnitsAsTheyStand) {
    const Bytes stream = Stream(dir, {320, 240, 25, nullptr, 3, 3});
    // Split by hand at the start codes the encoder wrote; the test knows nothing of the splitter.
    std::vector<Bytes> units;
    // Each round cuts one unit from i up to j, the next start code. The search begins three bytes
    // in, past the unit's own start code.
    for (size_t i = 0; i < stream.size();) {
        size_t j = i + 3;
        while (j + 2 < stream.size() && !(stream[j] == 0 && stream[j + 1] == 0 && stream[j + 2] == 1)) ++j;
        // With no further start code the unit runs to the end of the stream. Otherwise a zero
        // right before the match is taken as the first byte of a four-byte start code: in 00 00 00
        // 01 the search stops at the second zero, and one step back gives that byte to the next
        // unit.
        if (j + 2 >= stream.size()) j = stream.size();
        else if (stream[j - 1] == 0) --j;
        units.emplace_back(stream.begin() + static_cast<long>(i), stream.begin() + static_cast<long>(j));
        i = j;
    }
    // The unit type is the low five bits of the byte after the start code, at index 3 or 4
    // depending on whether the code has three bytes or four. Type 7 is an SPS, 8 a PPS, 5 an IDR
    // picture and 1 another picture.
    auto type = [](const Bytes& u) { return u[u[2] == 1 ? 3 : 4] & 0x1F; };
    std::vector<Bytes> sps, pps, idr, p;
    for (const Bytes& u : units) {
        if (type(u) == 7) sps.push_back(u);
        if (type(u) == 8) pps.push_back(u);
        if (type(u) == 5) idr.push_back(u);
        if (type(u) == 1) p.push_back(u);
    }
    ASSERT_EQ(sps.size(), 1u);
    ASSERT_EQ(idr.size(), 1u);
    ASSERT_EQ(p.size(), 2u);
    // The frame comparison below is meant to cover a three-byte start code in the middle of a
    // frame; if the encoder wrote four bytes here, that case would go untested without notice.
    ASSERT_EQ(idr[0][2], 1) << "the encoder's IDR start code is no longer three bytes";
    WriteFileBytes(Temp(), Concat({p[0], sps[0], pps[0], idr[0], p[0], p[1]}));
    ASSERT_EQ(Convert(Temp()), 100);
    const AviContents avi = ReadAvi(Avi());
    ASSERT_EQ(avi.frames.size(), 3u);
    EXPECT_EQ(avi.frames[0].bytes, Concat({sps[0], pps[0], idr[0]}));
    EXPECT_TRUE(avi.frames[0].key);
    EXPECT_EQ(avi.frames[1].bytes, p[0]);
    EXPECT_EQ(avi.frames[2].bytes, p[1]);
    EXPECT_FALSE(avi.frames[1].key);
    EXPECT_EQ(ProbeFile(Avi()).frames, 3);
}

TEST_F(AviConversionTest, NextNumberedFileWhenSizeOrRateChanges) {
    const Bytes a = Stream(dir, {320, 240, 25, nullptr, 20, 10});
    const Bytes b = Stream(dir, {640, 480, 25, nullptr, 15, 5});
    const Bytes c = Stream(dir, {320, 240, 30, nullptr, 10, 10});
    // a and a again share a file (same SPS values); A, B, A opens a third file; then a rate change.
    WriteFileBytes(Temp(), Concat({a, a, b, a, c}));
    ASSERT_EQ(Convert(Temp()), 100);
    struct Expect {
        int file;
        int width, height, frames;
        const char* rate;
    };
    // The first file holds both leading copies of a, 20 + 20 = 40 frames. When a comes back after
    // b it gets file 2 with its own 20 frames; file 0 is not opened again.
    for (const Expect& e : {Expect{0, 320, 240, 40, "25/1"}, Expect{1, 640, 480, 15, "25/1"},
                            Expect{2, 320, 240, 20, "25/1"}, Expect{3, 320, 240, 10, "30/1"}}) {
        SCOPED_TRACE(Avi(e.file));
        const testsupport::Probe probe = ProbeFile(Avi(e.file));
        ASSERT_TRUE(probe.ok);
        EXPECT_EQ(probe.width, e.width);
        EXPECT_EQ(probe.height, e.height);
        EXPECT_EQ(probe.frames, e.frames);
        EXPECT_EQ(probe.rate, e.rate);
        ReadAvi(Avi(e.file));
    }
    EXPECT_FALSE(Exists(Avi(4)));
}

TEST_F(AviConversionTest, FilesGoOnInTheNextNumberedFileBeforeTheSizeLimits) {
    WriteFileBytes(Temp(), Stream(dir, {320, 240, 25, nullptr, 120, 10}));
    // Past the soft limit a file can end at the next key frame. The 32 KiB between the limits
    // leave room for the pictures up to there, with a key frame every 10 pictures, so none is lost
    // in this half.
    const uint64_t soft = 16 * 1024, hard = 48 * 1024;
    ASSERT_EQ(Convert(Temp(), soft, hard), 100);
    int files = 0, frames = 0;
    // Walks the numbers until one is missing, so a gap in the numbering would show up as lost
    // frames in the total.
    for (; Exists(Avi(files)); ++files) {
        SCOPED_TRACE(Avi(files));
        EXPECT_LE(std::filesystem::file_size(Avi(files)), hard);
        const AviContents avi = ReadAvi(Avi(files));
        ASSERT_FALSE(avi.frames.empty());
        EXPECT_TRUE(avi.frames[0].key) << "a continued file starts with a key frame";
        const testsupport::Probe probe = ProbeFile(Avi(files));
        EXPECT_EQ(probe.frames, static_cast<int>(avi.frames.size()));
        frames += probe.frames;
    }
    EXPECT_GT(files, 2);
    EXPECT_EQ(frames, 120) << "no frame lost while the pictures between key frames fit";

    // One key frame only: the hard limit cuts in the middle of the pictures; the frames that
    // cannot start a file are lost, but no file passes the limit or is unreadable.
    testsupport::TempFolder other;
    // A folder of its own, because the base_1.avi left by the first half would satisfy the
    // existence check below. The group length of 500 is longer than the 120 frames, so just the
    // first picture is a key frame.
    WriteFileBytes(other / "base.temp", Stream(other, {320, 240, 25, nullptr, 120, 500}));
    const uint64_t tightHard = 20 * 1024;
    ASSERT_EQ(Convert(other / "base.temp", soft, tightHard), 100);
    ASSERT_TRUE(Exists(other / "base_1.avi"));
    for (const char* name : {"base.avi", "base_1.avi"}) {
        EXPECT_LE(std::filesystem::file_size(other / name), tightHard);
        ReadAvi(other / name);
    }
}

TEST_F(AviConversionTest, HostileStreamsAreConvertedOrRefusedWithoutCrashOrStall) {
    const Bytes good = Stream(dir, {320, 240, 25, nullptr, 20, 10});
    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    std::mt19937 random(3);
    Bytes noise(300 * 1024);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    Bytes withoutSps, corruptSps = good, bigUnit = {0, 0, 0, 1, 0x65};
    for (size_t i = 0; i + 4 < good.size(); ++i) {
        // Every SPS loses its size: pic_order_cnt_type and beyond become a run of zero bits.
        if (good[i] == 0 && good[i + 1] == 0 && good[i + 2] == 1 && (good[i + 3] & 0x1F) == 7) {
            // Three bytes of start code, the unit header and the profile, constraint and level
            // bytes make seven, so the zeros begin at i + 7. The unit still passes as an SPS, and
            // its damaged fields are what the parser meets. The search reads good while the zeros
            // go into the copy.
            for (size_t j = i + 7; j < i + 16; ++j) corruptSps[j] = 0;
        }
    }
    for (size_t i = 0; i < good.size(); ++i) {
        const bool spsStart = i + 4 < good.size() && good[i] == 0 && good[i + 1] == 0 && good[i + 2] == 0 &&
                              good[i + 3] == 1 && (good[i + 4] & 0x1F) == 7;
        if (spsStart) {
            i += 4;
            while (i + 3 < good.size() && !(good[i] == 0 && good[i + 1] == 0 && good[i + 2] == 0 && good[i + 3] == 1)) ++i;
            // The loop adds one on continue, so this step back makes it resume exactly at the next
            // unit's first zero.
            --i;
            continue;
        }
        withoutSps.push_back(good[i]);
    }
    // The header 0x65 makes this an IDR unit (0x65 & 0x1F = 5), and the 0x5A filler contains no
    // start code, so it stays one unit of 600 KiB. Skipping it must not harm the streams around
    // it: 20 + 20 = 40 frames.
    bigUnit.resize(600 * 1024, 0x5A);
    Bytes startCodes;
    // 600,000 bytes of start codes with nothing between them; each one ends an empty unit.
    for (int i = 0; i < 200000; ++i) startCodes.insert(startCodes.end(), {0, 0, 1});

    struct Case {
        const char* name;
        Bytes input;
        int frames;  // -1: no AVI file
    };
    // A cut inside the last unit still leaves 20 frames, since the shortened picture is kept as it
    // is. Where no usable SPS exists there is no size to write, and no AVI file may appear.
    const std::vector<Case> cases = {
        {"random bytes", noise, -1},
        {"no SPS", withoutSps, -1},
        {"every SPS corrupt", corruptSps, -1},
        {"a unit above 512 KiB is skipped", Concat({good, bigUnit, good}), 40},
        {"cut in the middle of the last unit", Bytes(good.begin(), good.end() - 40), 20},
        {"only zeros", Bytes(512 * 1024, 0), -1},
        {"a flood of empty units", startCodes, -1},
        {"garbage before the first start code", Concat({Bytes(1000, 0x47), good}), 20},
        {"empty file", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output of the case before would otherwise be taken for this one's, and the check
        // that no file exists would fail.
        std::filesystem::remove(Avi());
        WriteFileBytes(Temp(), c.input);
        // Progress reaches 100 also when nothing could be converted, so 100 means that the input
        // is used up and not that a file was made.
        ASSERT_EQ(Convert(Temp()), 100);
        if (c.frames < 0) {
            EXPECT_FALSE(Exists(Avi()));
            continue;
        }
        EXPECT_EQ(static_cast<int>(ReadAvi(Avi()).frames.size()), c.frames);
        EXPECT_EQ(ProbeFile(Avi()).frames, c.frames);
    }
}

TEST_F(AviConversionTest, MissingInputIsRefusedAndAStopLeavesACompleteFile) {
    zovra::CThreadConvert missing;
    EXPECT_FALSE(missing.SetInput(dir / "absent.temp"));
    EXPECT_EQ(missing.GetProgress(), 0);

    WriteFileBytes(Temp(), Stream(dir, {320, 240, 25, nullptr, 400, 25}));
    auto convert = std::make_unique<zovra::CThreadConvert>();  // paced: about 500 units a second
    ASSERT_TRUE(convert->SetInput(Temp()));
    // At 10 percent some frames have been written and most are still to come. 400 frames at about
    // 500 units a second need roughly 0.8 s, which leaves time to stop in the middle.
    ASSERT_TRUE(testsupport::WaitFor([&] { return convert->GetProgress() >= 10; }, 20000));
    const auto start = std::chrono::steady_clock::now();
    // Destroying the object in mid-conversion has to end the work promptly and still leave an AVI
    // that can be read to its end.
    convert.reset();
    EXPECT_LT(testsupport::SecondsSince(start), 2.0);
    const int frames = static_cast<int>(ReadAvi(Avi()).frames.size());
    // More than 0 and fewer than 400 frames show that the stop really fell inside the conversion.
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 400);
    EXPECT_EQ(ProbeFile(Avi()).frames, frames);
}

}  // namespace
