// The AVI writer on its own: the order of operations it refuses, the dropped leading non-key
// frame, odd frame lengths, and the size it predicts against the file it writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "media/AviWriter.h"
#include "support/MediaFiles.h"

namespace {

using zovra::AviWriter;

TEST(AviWriterTest, RefusesOperationsOutOfOrder) {
    testsupport::TempFolder dir;
    AviWriter avi;
    EXPECT_FALSE(avi.CreateVideoStream("X264", 16, 16, 16, 25));
    EXPECT_FALSE(avi.WriteFrame("k", 1, true));
    EXPECT_FALSE(avi.Close());
    ASSERT_TRUE(avi.Open(dir / "a.avi"));
    EXPECT_FALSE(avi.WriteFrame("k", 1, true)) << "no stream yet";
    EXPECT_FALSE(avi.CreateVideoStream("X264", 16, 16, 16, 0));
    EXPECT_FALSE(avi.CreateVideoStream("X264", 0, 16, 16, 25));
    ASSERT_TRUE(avi.CreateVideoStream("X264", 16, 16, 16, 25));
    EXPECT_FALSE(avi.CreateVideoStream("X264", 16, 16, 16, 25)) << "one stream per file";
    EXPECT_TRUE(avi.Close());
    EXPECT_FALSE(avi.Close());
}

TEST(AviWriterTest, FramesIndexAndPredictedSize) {
    testsupport::TempFolder dir;
    const std::string name = dir / "a.avi";
    testsupport::WriteFileBytes(name, testsupport::Bytes(5000, 7));  // replaced, not appended to
    AviWriter avi;
    ASSERT_TRUE(avi.Open(name));
    ASSERT_TRUE(avi.CreateVideoStream("X264", 1280, 720, 16, 30));
    EXPECT_TRUE(avi.WriteFrame("p", 1, false)) << "a leading non-key frame is dropped as written";
    EXPECT_EQ(avi.FrameCount(), 0u);
    const testsupport::Bytes key = {0, 0, 0, 1, 0x65, 1, 2};  // odd length: padded in the file
    ASSERT_TRUE(avi.WriteFrame(key.data(), 7, true));
    ASSERT_TRUE(avi.WriteFrame("pp", 2, false));
    const uint64_t predicted = avi.SizeWithFrame(3);
    ASSERT_TRUE(avi.WriteFrame("ppp", 3, false));
    ASSERT_TRUE(avi.Close());
    EXPECT_EQ(std::filesystem::file_size(name), predicted);

    const testsupport::AviContents contents = testsupport::ReadAvi(name);
    ASSERT_EQ(contents.frames.size(), 3u);
    EXPECT_EQ(contents.frames[0].bytes, key);
    EXPECT_TRUE(contents.frames[0].key);
    EXPECT_FALSE(contents.frames[1].key);
    EXPECT_EQ(contents.frames[2].bytes, (testsupport::Bytes{'p', 'p', 'p'}));
    EXPECT_EQ(contents.width, 1280u);
    EXPECT_EQ(contents.height, 720u);
    EXPECT_EQ(contents.rate, 30u);
    EXPECT_EQ(contents.scale, 1u);
    EXPECT_EQ(contents.handler, "X264");
}

// The index grows geometrically: a reallocation per frame made long conversions quadratic. The
// file read back still indexes every frame where it lies.
TEST(AviWriterTest, IndexGrowsGeometricallyAndStaysExact) {
    testsupport::TempFolder dir;
    const std::string name = dir / "long.avi";
    AviWriter avi;
    ASSERT_TRUE(avi.Open(name));
    ASSERT_TRUE(avi.CreateVideoStream("X264", 16, 16, 16, 25));
    constexpr uint32_t kFrames = 20000;
    size_t capacity = avi.IndexCapacity();
    int growths = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
        const uint8_t frame[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x5A};
        ASSERT_TRUE(avi.WriteFrame(frame, 1 + i % 3, i % 50 == 0));
        if (avi.IndexCapacity() != capacity) ++growths;
        capacity = avi.IndexCapacity();
    }
    EXPECT_LE(growths, 40);
    const uint64_t predicted = avi.SizeWithFrame(0) - 8 - 16;  // the size without that next frame
    ASSERT_TRUE(avi.Close());
    EXPECT_EQ(std::filesystem::file_size(name), predicted);
    const testsupport::AviContents contents = testsupport::ReadAvi(name);
    ASSERT_EQ(contents.frames.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; i += 997) {
        SCOPED_TRACE(i);
        const testsupport::Bytes expected = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x5A};
        EXPECT_EQ(contents.frames[i].bytes, testsupport::Bytes(expected.begin(), expected.begin() + 1 + i % 3));
        EXPECT_EQ(contents.frames[i].key, i % 50 == 0);
    }
}

}  // namespace
