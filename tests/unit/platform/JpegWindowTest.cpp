// The JPEG window under an Xvfb of the test's own: the drawing compared with the expected image,
// stretching to the window's current size (aspect not kept), undecodable pictures and a window
// that has gone away.
#include <gtest/gtest.h>

#include <algorithm>

#include "media/ImageStretch.h"
#include "platform/JpegWindow.h"
#include "support/XvfbDisplay.h"

using zovra::platform::DrawResult;
using zovra::platform::JpegWindow;

namespace {

// With MIT-SHM the window is drawn from shared memory, without it (a remote display) by XPutImage;
// Windows has the one path.
class JpegWindowTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::vector<std::string> extra;
        if (!GetParam()) {
            const std::string without = testsupport::XvfbDisplay::WithoutMitShm();
            if (!without.empty()) GTEST_SKIP() << without;
            extra = {"-extension", "MIT-SHM"};
        }
        ASSERT_TRUE(xvfb.Start(extra)) << "Xvfb did not start";
    }
    testsupport::XvfbDisplay xvfb;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Drawing, JpegWindowTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& mode) { return mode.param ? "Shm" : "PutImage"; });

TEST_P(JpegWindowTest, DrawsThePictureAreaAveragedIntoTheWindowsCurrentSize) {
    const auto jpeg = testsupport::MakeJpeg(1920, 1080, testsupport::StripesAndColours);
    testsupport::TestWindow window;
    ASSERT_TRUE(window.Create(640, 360));
    zovra::ImageStretch stretch;
    JpegWindow view(window.Id(), stretch);
    // 1/3 both ways, 1/6 both ways, then a window of another shape: 1/2 across, 1/6 down.
    struct Case {
        int width, height;
        bool greyLeft;
    };
    for (const Case& c : {Case{640, 360, true}, Case{320, 180, true}, Case{960, 180, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        window.Resize(c.width, c.height);
        ASSERT_EQ(DrawResult::kDrawn, view.Draw(jpeg.data(), jpeg.size()));
        int w = 0, h = 0;
        const auto shot = window.Screenshot(&w, &h);
        ASSERT_EQ(c.width, w);
        ASSERT_EQ(c.height, h);
        const int worst = testsupport::WorstDifference(shot, w, h, 3, [&](int x, int y) {
            if (!c.greyLeft && x < w / 2) return y < h / 2 ? 0x555555u : 0x555555u;
            return testsupport::StripesAndColoursSeen(x, y, w, h);
        });
        if (c.greyLeft) {
            EXPECT_LE(worst, 8) << "largest per-channel difference from the expected image";
        } else {
            // At 1/2 across the vertical stripes do not average out; only the shape is checked.
            const int colours = testsupport::WorstDifference(shot, w, h, 3, [&](int x, int y) {
                return x < w / 2 ? shot[(static_cast<size_t>(y) * w + x) * 3] * 0x010101u
                                 : testsupport::StripesAndColoursSeen(x, y, w, h);
            });
            EXPECT_LE(colours, 8) << "red and blue fill the right half of the distorted window";
        }
    }
}

TEST_P(JpegWindowTest, UndecodablePicturesAndAGoneWindowDrawNothing) {
    const auto jpeg = testsupport::MakeJpeg(320, 180, testsupport::StripesAndColours);
    testsupport::TestWindow window;
    ASSERT_TRUE(window.Create(320, 180));
    zovra::ImageStretch stretch;
    JpegWindow view(window.Id(), stretch);
    ASSERT_EQ(DrawResult::kDrawn, view.Draw(jpeg.data(), jpeg.size()));
    int w = 0, h = 0;
    const auto before = window.Screenshot(&w, &h);

    std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
    std::vector<uint8_t> garbage(5000, 0x5a);
    std::vector<uint8_t> huge = jpeg;  // the frame header claims 65535 x 65535
    for (size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xff && huge[i + 1] == 0xc0) {
            huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xff;
            break;
        }
    }
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
    };
    const std::vector<uint8_t> empty;
    for (const Case& c : {Case{"cut in half", &truncated}, Case{"not a JPEG", &garbage},
                          Case{"unreasonable size", &huge}, Case{"empty", &empty}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DrawResult::kUndecodable, view.Draw(c.bytes->data(), c.bytes->size()));
    }
    EXPECT_EQ(before, window.Screenshot(&w, &h)) << "the last good picture stays";

    window.Destroy();
    EXPECT_EQ(DrawResult::kNoWindow, view.Draw(jpeg.data(), jpeg.size()));
    JpegWindow none(0, stretch);
    EXPECT_EQ(DrawResult::kNoWindow, none.Draw(jpeg.data(), jpeg.size()));
}

// The weights of the stretch: flat areas stay exactly flat at any ratio, enlarging blends two
// neighbours, and a one-pixel target is the mean of everything.
TEST(ImageStretch, AveragesByCoverage) {
    zovra::ImageStretch stretch;
    std::vector<uint8_t> flat(37 * 23 * 4, 77), out(11 * 5 * 4);
    stretch.Run(flat.data(), 37, 23, out.data(), 11, 5);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 77; }));

    const std::vector<uint8_t> two = {0, 0, 0, 0, 200, 200, 200, 200};  // 2 x 1
    std::vector<uint8_t> four(4 * 4);
    stretch.Run(two.data(), 2, 1, four.data(), 4, 1);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 200, 200, 200, 200, 200, 200, 200, 200}), four);
    std::vector<uint8_t> three(3 * 4);
    stretch.Run(two.data(), 2, 1, three.data(), 3, 1);
    EXPECT_EQ(0, three[0]);
    EXPECT_EQ(100, three[4]) << "the middle pixel covers half of each";
    EXPECT_EQ(200, three[8]);

    std::vector<uint8_t> ramp(6 * 4);
    for (int i = 0; i < 6; ++i) std::fill_n(ramp.begin() + i * 4, 4, static_cast<uint8_t>(i * 30));
    std::vector<uint8_t> one(4);
    stretch.Run(ramp.data(), 6, 1, one.data(), 1, 1);
    EXPECT_NEAR(75, one[0], 1) << "the mean, to the weights' precision";
}
