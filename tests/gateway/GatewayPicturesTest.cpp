// The gateway's pictures: the false-colour thermal PNG alone, the journal's picture bound, and a
// fever scene through the real gateway and a real mosquitto: both pictures with the fever's
// event_id, the retained live snapshot at its interval and cleared on removal, none when off, and
// pictures beyond the bound during a broker outage dropped oldest first while every event stays,
// and a camera whose web server never answers holds up nothing.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "gateway/GatewayFixture.h"
#include "gateway/Outbox.h"
#include "gateway/ThermalPicture.h"

namespace {

using gateway::ReceivedMessage;
using nlohmann::json;

// Pixels lie row by row from the top, three bytes each with no padding, so in a 192 wide picture
// (7, 5) starts at byte 3 * (5 * 192 + 7) = 2901. At checks no bounds, so callers stay within
// width and height.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    gateway::Rgb At(int x, int y) const {
        const size_t i = 3 * (static_cast<size_t>(y) * width + x);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Decodes with libpng's own reader: what a consumer of the topic does.
bool DecodePng(const std::string& bytes, Decoded* out) {
    // The simplified libpng API needs the struct zeroed and its version set before the first call,
    // or it refuses to read.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    // Set before the buffer is sized, because PNG_IMAGE_SIZE works from the format. It also has
    // libpng convert whatever the file holds to plain RGB.
    image.format = PNG_FORMAT_RGB;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, the layout At reads. A picture whose header is
    // good but whose data is damaged fails here, with the size already written to out.
    return png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr) != 0;
}

// A tEXt chunk's value ("keyword\0value" uncompressed).
std::string TextChunk(const std::string& png, const std::string& key) {
    // The zero byte ends the keyword and is added as a one-character string, since a "\0" literal
    // would append nothing. With it, a longer keyword that merely begins with this key does not
    // match.
    const size_t at = png.find("tEXt" + key + std::string(1, '\0'));
    if (at == std::string::npos) return {};
    // Skips the four letters of the chunk type, the keyword and its zero byte. The value then runs
    // to the first byte that cannot belong to a decimal number.
    const size_t from = at + 4 + key.size() + 1;
    size_t to = from;
    while (to < png.size() && std::string("-.0123456789").find(png[to]) != std::string::npos) ++to;
    return png.substr(from, to - from);
}

// The simulated camera's scene drawing: a whole JPEG (start and end markers, a real size).
bool IsJpeg(const std::string& bytes) {
    // The size test comes first, so the offset size() - 2 cannot wrap around on a short payload.
    return bytes.size() > 2000 && bytes.compare(0, 3, "\xff\xd8\xff") == 0 && bytes.compare(bytes.size() - 2, 2, "\xff\xd9") == 0;
}

// The inverse of the palette. It searches from the hot end, so a colour that stood in the table
// twice would give its higher index; -1 means the colour is not in the palette.
int PaletteIndex(const gateway::Rgb& colour) {
    const auto& palette = gateway::ThermalPalette();
    for (int i = 255; i >= 0; --i) {
        if (palette[i] == colour) return i;
    }
    return -1;
}

// The box's bounds as drawn: the extent of the box colour.
gateway::PixelBox GreenExtent(const Decoded& d, int* count) {
    // Starts inside out, so the first matching pixel sets all four edges. Without any match the
    // box stays inverted and the count is 0, which callers must check before they trust the edges.
    gateway::PixelBox b{d.width, d.height, -1, -1};
    *count = 0;
    for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) {
            // Exact comparison works because PNG is lossless: the colour drawn is the colour read
            // back.
            if (d.At(x, y) != gateway::kBoxColour) continue;
            ++*count;
            b.x1 = std::min(b.x1, x);
            b.y1 = std::min(b.y1, y);
            b.x2 = std::max(b.x2, x);
            b.y2 = std::max(b.y2, y);
        }
    }
    return b;
}

// ---- the thermal picture alone

TEST(ThermalPicture, PaletteFromColdestToHottestWithTheBoxAndTheScaleInText) {
    gateway::ThermalFrame frame;
    frame.width = 192;
    frame.height = 256;
    frame.verticalOffset = 0.1f;
    // The values count sixteenths of a kelvin: 4700 / 16 = 293.75 K, which is 20.6 deg C.
    frame.values.assign(192 * 256, 4700);  // 20.6 deg C
    // The ramp ends at 4891, short of the 5000 set below, so it does not move the hot end of the
    // scale. The pixels probed later are in rows 5, 60, 100 and 200, clear of the box's rows 12 to
    // 38, so the outline cannot paint over them.
    for (int x = 0; x < 192; ++x) frame.values[200 * 192 + x] = static_cast<uint16_t>(4700 + x);  // a ramp
    frame.values[5 * 192 + 7] = 4600;   // coldest: 14.35 deg C
    frame.values[60 * 192 + 50] = 5000;  // hottest: 39.35 deg C, inside the box
    const float box[4] = {0.2f, 0.15f, 0.1f, 0.1f};  // x 38..57, y (0.05..0.15) * 256 = 12..38
    const std::string png = gateway::RenderThermalPng(frame, box);
    Decoded d;
    ASSERT_TRUE(DecodePng(png, &d));
    EXPECT_EQ(d.width, 192);
    EXPECT_EQ(d.height, 256);
    const auto& palette = gateway::ThermalPalette();
    EXPECT_EQ(d.At(7, 5), palette[0]) << "the coldest value is the first colour";
    EXPECT_EQ(d.At(50, 60), palette[255]) << "the hottest the last";
    EXPECT_EQ(palette[0], (gateway::Rgb{0, 0, 0}));
    EXPECT_EQ(palette[255], (gateway::Rgb{255, 255, 255}));
    // The background is 100 counts above the coldest in a span of 5000 - 4600 = 400, so 100 * 255
    // / 400 gives index 63, rounded down.
    EXPECT_EQ(d.At(100, 100), palette[100 * 255 / 400]) << "linear between them";
    // On the ramp, x = 10 holds 4710 and x = 150 holds 4850, which come to indices 70 and 159.
    EXPECT_LT(PaletteIndex(d.At(10, 200)), PaletteIndex(d.At(150, 200))) << "warmer reads brighter";
    EXPECT_EQ(TextChunk(png, "t_min_c"), "14.35");
    EXPECT_EQ(TextChunk(png, "t_max_c"), "39.35");

    int green = 0;
    const gateway::PixelBox drawn = GreenExtent(d, &green);
    // The expected box comes from the gateway's own mapping. The two literal checks below pin its
    // top left corner, so that a mistake shared by mapping and drawing does not pass unseen.
    const gateway::PixelBox want = gateway::MapToFrame(box, frame);
    EXPECT_EQ(want.x1, 38);
    EXPECT_EQ(want.y1, 12);
    EXPECT_EQ(drawn.x1, want.x1);
    EXPECT_EQ(drawn.y1, want.y1);
    EXPECT_EQ(drawn.x2, want.x2);
    EXPECT_EQ(drawn.y2, want.y2);
    // The top and bottom rows count whole and the sides without their corners: 20 by 27 pixels
    // give 2 * 20 + 2 * 25 = 90, where a filled box would give 540.
    EXPECT_EQ(green, 2 * (want.x2 - want.x1 + 1) + 2 * (want.y2 - want.y1 - 1)) << "an outline, not a filled box";
    // GreenExtent depends on this: a palette entry of the same colour would count scene pixels as
    // part of the outline.
    for (int i = 0; i < 256; ++i) EXPECT_NE(palette[i], gateway::kBoxColour) << "the box colour is not in the palette";
}

TEST(ThermalPicture, UniformSceneIsNotStretchedAndBadInputGivesNothing) {
    gateway::ThermalFrame frame;
    frame.width = 160;
    frame.height = 120;
    frame.values.assign(160 * 120, 4700);
    frame.values[0] = 4710;  // 0.6 K of noise spread over a span of at least 2 K
    const float outside[4] = {2.0f, 2.0f, 0.1f, 0.1f};  // clamps to a point: nothing drawn
    Decoded d;
    ASSERT_TRUE(DecodePng(gateway::RenderThermalPng(frame, outside), &d));
    // The span is held at 32 counts, which is 2 K, so 10 counts reach index 10 * 255 / 32 = 79.
    // Stretched to the real span, this pixel would be white.
    EXPECT_EQ(d.At(0, 0), gateway::ThermalPalette()[10 * 255 / 32]);
    int green = 0;
    GreenExtent(d, &green);
    EXPECT_EQ(green, 0);
    frame.values.resize(100);  // fewer values than the size says
    EXPECT_TRUE(gateway::RenderThermalPng(frame, outside).empty());
    // A width of 0 calls for no values at all, so the 100 still present are not too few. The empty
    // size has to be refused for its own sake.
    frame.width = 0;
    EXPECT_TRUE(gateway::RenderThermalPng(frame, outside).empty());
}

// ---- the journal's picture bound

class PictureJournalTest : public ::testing::Test {
protected:
    // Each test gets a folder with a random name, so tests running side by side do not open the
    // same journal.
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("zovra-picjournal-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        path = (folder / "journal.bin").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    static gateway::OutMessage Event(int n) {
        gateway::OutMessage m;
        m.topic = "e/" + std::to_string(n);
        m.payload = "{}";
        return m;
    }
    // The number shows up in the topic and in the event_id, so a test can tell which pictures
    // survived and whether their properties stayed with them.
    static gateway::OutMessage Picture(int n, size_t bytes) {
        gateway::OutMessage m;
        m.topic = "p/" + std::to_string(n);
        m.payload = std::string(bytes, static_cast<char>(n));
        m.picture = true;
        m.userProperties = {{"event_id", "ev-" + std::to_string(n)}};
        return m;
    }
    // Acknowledges each message before taking the next, so the limit on pictures in flight never
    // holds one back and the result is the order of the queue. It leaves the outbox empty.
    static std::vector<gateway::OutMessage> Drain(gateway::Outbox& box) {
        std::vector<gateway::OutMessage> out;
        gateway::OutMessage m;
        while (box.TakeNext(&m)) {
            out.push_back(m);
            box.Acked(m.seq);
        }
        return out;
    }
    std::filesystem::path folder;
    std::string path;
};

TEST_F(PictureJournalTest, OldestPicturesGoFirstNeverAnEventAndARestartKeepsTheRest) {
    {
        // The inner scope closes this outbox before a second one opens the same file.
        gateway::Outbox box(path, 2);  // picture bodies come back from disk in any case
        std::string error;
        ASSERT_TRUE(box.Load(&error)) << error;
        box.SetPictureLimit(3000);
        // Three pictures fill the 3000 bytes. From the fourth on each push drops the oldest, so
        // p/10 drops p/7 and seven are gone.
        for (int i = 1; i <= 10; ++i) {
            ASSERT_TRUE(box.Push(Event(i)));
            ASSERT_TRUE(box.Push(Picture(i, 1000)));
        }
        // Push still returns true: a picture that is not kept counts as dropped, not as a failed
        // push. Nor does it push out the three smaller ones to make room.
        ASSERT_TRUE(box.Push(Picture(99, 5000)));  // beyond the whole bound: never kept
        // Seven displaced pictures and the oversized one make 8; ten events and three pictures
        // make the depth of 13.
        EXPECT_EQ(box.PicturesDropped(), 8u);
        EXPECT_EQ(box.PictureBytes(), 3000u);
        EXPECT_EQ(box.Depth(), 13u);
    }
    // A restart (the crash case: nothing was sent) finds the same: dropped pictures stay gone.
    gateway::Outbox box(path, 100);
    std::string error;
    ASSERT_TRUE(box.Load(&error)) << error;
    box.SetPictureLimit(3000);
    EXPECT_EQ(box.PictureBytes(), 3000u);
    std::vector<std::string> topics;
    for (const gateway::OutMessage& m : Drain(box)) {
        topics.push_back(m.topic);
        if (m.picture) {
            EXPECT_EQ(m.payload.size(), 1000u);
            ASSERT_EQ(m.userProperties.size(), 1u);
            EXPECT_EQ(m.userProperties[0].second, "ev-" + m.topic.substr(2)) << "properties survive the journal";
        }
    }
    // The order of the pushes, with the gaps where p/1 to p/7 were dropped.
    const std::vector<std::string> want{"e/1", "e/2", "e/3", "e/4", "e/5", "e/6", "e/7", "e/8",
                                        "p/8", "e/9", "p/9", "e/10", "p/10"};
    EXPECT_EQ(topics, want);
    // The acknowledgements in Drain give the bytes back, not only the drops.
    EXPECT_EQ(box.PictureBytes(), 0u);
}

TEST_F(PictureJournalTest, PicturesInFlightCountUntilTheDropSendsThemBack) {
    gateway::Outbox box(path, 100);
    std::string error;
    ASSERT_TRUE(box.Load(&error)) << error;
    box.SetPictureLimit(2000);
    ASSERT_TRUE(box.Push(Picture(1, 1000)));
    ASSERT_TRUE(box.Push(Picture(2, 1000)));
    gateway::OutMessage m;
    ASSERT_TRUE(box.TakeNext(&m));  // p/1 with the broker, unacknowledged
    // The two waiting or sent pictures already fill the 2000 bytes. A message in flight cannot be
    // withdrawn, so its bytes still count and the oldest one still waiting has to go.
    ASSERT_TRUE(box.Push(Picture(3, 1000)));
    EXPECT_EQ(box.PicturesDropped(), 1u) << "p/2, not the one in flight";
    box.ResetInFlight();  // the connection dropped: p/1 may go now
    // After the reset p/1 is an ordinary waiting picture again and the oldest, so it makes room
    // for p/4.
    ASSERT_TRUE(box.Push(Picture(4, 1000)));
    EXPECT_EQ(box.PicturesDropped(), 2u);
    std::vector<std::string> topics;
    for (const auto& out : Drain(box)) topics.push_back(out.topic);
    EXPECT_EQ(topics, (std::vector<std::string>{"p/3", "p/4"}));
    box.SetPictureLimit(0);
    // Drain has emptied the outbox, so a depth of 0 shows that even a single byte was not kept,
    // although Push succeeded.
    ASSERT_TRUE(box.Push(Picture(5, 1)));
    EXPECT_EQ(box.Depth(), 0u) << "a bound of 0 keeps no picture";
}

TEST_F(PictureJournalTest, EventsGoAheadOfPicturesWaitingBehindThoseInFlight) {
    gateway::Outbox box(path, 100);
    std::string error;
    ASSERT_TRUE(box.Load(&error)) << error;
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(box.Push(Picture(i, 1000)));
    ASSERT_TRUE(box.Push(Event(1)));
    ASSERT_TRUE(box.Push(Event(2)));
    // An empty topic stands for nothing to send, as no message in these tests has one.
    auto take = [&] {
        gateway::OutMessage m;
        return box.TakeNext(&m) ? m : gateway::OutMessage{};
    };
    std::vector<gateway::OutMessage> sent;
    for (int i = 0; i < 4; ++i) sent.push_back(take());
    // The orders expected below hold only for a limit of two, so a changed constant stops the test
    // here rather than in a puzzling list.
    ASSERT_EQ(gateway::Outbox::kPicturesInFlight, 2u);
    std::vector<std::string> topics;
    for (const auto& m : sent) topics.push_back(m.topic);
    EXPECT_EQ(topics, (std::vector<std::string>{"p/1", "p/2", "e/1", "e/2"})) << "a burst of pictures holds up no event";
    EXPECT_TRUE(take().topic.empty()) << "p/3 waits for a picture's acknowledgement";
    EXPECT_EQ(box.InFlight(), 4u);
    // One acknowledged picture frees one of the two places. Acknowledging an event would not let
    // p/3 through.
    box.Acked(sent[0].seq);
    EXPECT_EQ(take().topic, "p/3");
    box.ResetInFlight();  // the connection dropped: oldest first again, pictures still two at a time
    topics.clear();
    for (int i = 0; i < 4; ++i) topics.push_back(take().topic);
    // p/1 was acknowledged and does not come back. The other four return in the order they were
    // pushed, not the order they were sent, so p/3 is ahead of the events again.
    EXPECT_EQ(topics, (std::vector<std::string>{"p/2", "p/3", "e/1", "e/2"}));
}

TEST_F(PictureJournalTest, ALongOutageOfPicturesKeepsTheFileBounded) {
    gateway::Outbox box(path, 100, false);
    std::string error;
    ASSERT_TRUE(box.Load(&error)) << error;
    box.SetPictureLimit(1u << 20);
    // Ten pictures make 1,000,000 bytes, within the bound of 1,048,576, and an eleventh would not
    // fit: 200 - 10 = 190 dropped. About 20 MB go through a file that must stay under 4 MiB.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(box.Push(Picture(i, 100000)));
    EXPECT_EQ(box.PicturesDropped(), 190u);
    EXPECT_LT(box.JournalBytes(), 4u << 20) << "dropped pictures are compacted away";
}

// ---- through the real gateway and mosquitto

const gateway::ReceivedMessage* Find(const std::vector<ReceivedMessage>& all, const std::string& topic) {
    // Gives the first match in the order of the list. The pointer leads into the caller's vector,
    // so that vector must outlive it.
    for (const auto& m : all) {
        if (m.topic == topic) return &m;
    }
    return nullptr;
}

// An absent property and an empty one both give an empty string.
std::string Property(const ReceivedMessage& m, const std::string& name) {
    for (const auto& [key, value] : m.userProperties) {
        if (key == name) return value;
    }
    return {};
}

class GatewayPicturesTest : public testsupport::GatewayFixture {
protected:
    // Sets the same interval for each configured camera; 0 turns the live snapshot off.
    gateway::GatewayConfig PictureConfig(int snapshotIntervalS) {
        gateway::GatewayConfig config = Config("gw-pics");
        for (auto& camera : config.cameras) camera.snapshotIntervalS = snapshotIntervalS;
        return config;
    }
};

TEST_F(GatewayPicturesTest, AFeverBringsItsSnapshotAndThermalPictureWithItsEventId) {
    ASSERT_TRUE(fleet.Start(1, 0, testsupport::OneFeverPerson()));
    // Subscribes before the gateway starts, since the fever's pictures are not retained and a
    // later subscriber would miss them.
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "zovra/sim-1/#"));
    StartGateway(PictureConfig(0));
    ASSERT_TRUE(monitor.WaitFor(
        [](const std::vector<ReceivedMessage>& all) {
            return Find(all, "zovra/sim-1/picture/snapshot") != nullptr && Find(all, "zovra/sim-1/picture/thermal") != nullptr;
        },
        20000));
    // A copy of its own, because the pointers from Find below must stay valid while the monitor
    // may go on receiving.
    const std::vector<ReceivedMessage> all = monitor.Messages();
    const ReceivedMessage* snapshot = Find(all, "zovra/sim-1/picture/snapshot");
    const ReceivedMessage* thermal = Find(all, "zovra/sim-1/picture/thermal");
    // Keyed by event_id, so repeated messages of one fever fall together and the last one supplies
    // the box.
    std::map<std::string, json> fevers;
    for (const auto& m : all) {
        if (m.topic == "zovra/sim-1/fever") {
            json p = json::parse(m.payload);
            fevers[p["event_id"]] = p;
        }
    }
    const std::string eventId = Property(*thermal, "event_id");
    ASSERT_EQ(fevers.count(eventId), 1u) << "the thermal picture names the fever: " << eventId;
    EXPECT_EQ(Property(*snapshot, "event_id"), eventId);
    EXPECT_EQ(snapshot->qos, 1);
    EXPECT_EQ(thermal->qos, 1);
    EXPECT_FALSE(snapshot->retained);
    EXPECT_TRUE(IsJpeg(snapshot->payload)) << "the camera's JPEG as it gave it";

    Decoded d;
    ASSERT_TRUE(DecodePng(thermal->payload, &d));
    EXPECT_EQ(d.width, 192);
    EXPECT_EQ(d.height, 256);  // the library's layout without CGI settings
    // The fever's box, mapped as the library maps it (offset 0.12 without CGI settings).
    gateway::ThermalFrame frame;
    frame.width = d.width;
    frame.height = d.height;
    frame.verticalOffset = 0.12f;
    const json& b = fevers[eventId]["box"];
    const float box[4] = {b["left"].get<float>(), b["top"].get<float>(), b["width"].get<float>(),
                          b["height"].get<float>()};
    const gateway::PixelBox want = gateway::MapToFrame(box, frame);
    int green = 0;
    const gateway::PixelBox drawn = GreenExtent(d, &green);
    EXPECT_GT(green, 0);
    // One pixel of slack for each edge, unlike the exact match above, as this box has passed
    // through JSON text.
    EXPECT_NEAR(drawn.x1, want.x1, 1);
    EXPECT_NEAR(drawn.y1, want.y1, 1);
    EXPECT_NEAR(drawn.x2, want.x2, 1);
    EXPECT_NEAR(drawn.y2, want.y2, 1);
    // Every other pixel is a palette colour; the frame's coldest and hottest are its ends, and the
    // fever's face is the hottest thing in view.
    int coldest = 255, hottest = 0, hottestInBox = 0;
    for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) {
            // The outline hides the temperatures beneath it, so its pixels tell nothing about the
            // scale.
            if (d.At(x, y) == gateway::kBoxColour) continue;
            const int index = PaletteIndex(d.At(x, y));
            ASSERT_GE(index, 0) << "pixel " << x << "," << y << " is no palette colour";
            coldest = std::min(coldest, index);
            hottest = std::max(hottest, index);
            // Strict comparisons keep to the inside of the outline.
            if (x > drawn.x1 && x < drawn.x2 && y > drawn.y1 && y < drawn.y2) hottestInBox = std::max(hottestInBox, index);
        }
    }
    EXPECT_EQ(coldest, 0);
    EXPECT_GE(hottest, 250);
    EXPECT_GE(hottestInBox, 200);
    // Without the text chunk stod throws on the empty string, which fails the test too.
    const double high = std::stod(TextChunk(thermal->payload, "t_max_c"));
    EXPECT_GT(high, 37.0) << "the scale reaches the fever's skin";
    for (const auto& m : monitor.On("zovra/sim-1/picture/live")) {
        EXPECT_TRUE(m.payload.empty()) << "snapshot_interval_s = 0 publishes none (only the clear at start)";
    }
}

TEST_F(GatewayPicturesTest, ACameraThatNeverGivesItsSnapshotHoldsUpNothing) {
    ASSERT_TRUE(fleet.Start(1, 0, testsupport::OneFeverPerson()));
    // Set before the gateway starts, so that its very first fetch already hangs.
    fleet.SetSnapshotSilent(0, true);
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "zovra/sim-1/#"));
    // With an interval of 1 s the live snapshot is being fetched too, not only the one for the
    // fever.
    StartGateway(PictureConfig(1));
    // The fever and its thermal picture arrive while the snapshot fetches hang, and the push's
    // frames go on after it (the state follows them): the push never waits for the web server.
    EXPECT_TRUE(monitor.WaitFor(
        [](const std::vector<ReceivedMessage>& all) {
            const ReceivedMessage* fever = Find(all, "zovra/sim-1/fever");
            if (fever == nullptr || Find(all, "zovra/sim-1/picture/thermal") == nullptr) return false;
            int statesAfter = 0;
            for (const auto& m : all) {
                if (m.topic == "zovra/sim-1/state" && m.atUs > fever->atUs) ++statesAfter;
            }
            return statesAfter >= 3;
        },
        20000));
    // A state follows at least once a second; a push held by the fetch (3 s per wait) would
    // leave a longer gap.
    const std::vector<ReceivedMessage> all = monitor.Messages();
    const int64_t feverUs = Find(all, "zovra/sim-1/fever")->atUs;
    int64_t nextStateUs = 0;
    for (const auto& m : all) {
        if (m.topic == "zovra/sim-1/state" && m.atUs > feverUs) {
            nextStateUs = m.atUs;
            break;
        }
    }
    // The limit of 2.5 s sits between the two cases: above the usual second between states, below
    // the 3 s a held push would wait.
    EXPECT_LT(nextStateUs - feverUs, 2500000) << "the push went on at once";
    EXPECT_TRUE(Find(monitor.Messages(), "zovra/sim-1/availability") == nullptr ||
                monitor.On("zovra/sim-1/availability").back().payload == "online")
        << "the camera was never lost";
    for (const auto& m : monitor.Messages()) {
        EXPECT_NE(m.topic, "zovra/sim-1/picture/snapshot");
        if (m.topic == "zovra/sim-1/picture/live") {
            EXPECT_TRUE(m.payload.empty()) << "only the clear at start";
        }
    }
    fleet.StopCamera(0);  // ends the held fetches, so the stop does not wait for their time-outs
}

TEST_F(GatewayPicturesTest, TheLiveSnapshotIsRetainedAtItsIntervalAndClearedOnRemoval) {
    camsim::SceneConfig empty = gateway::SimFleet::DefaultScene();
    // Without people there is no fever, so the live snapshot is the only picture expected.
    empty.people = 0;
    ASSERT_TRUE(fleet.Start(1, 0, empty));
    ASSERT_TRUE(monitor.Start("127.0.0.1", broker.Port(), "zovra/sim-1/picture/#"));
    const gateway::GatewayConfig config = PictureConfig(1);
    StartGateway(config);
    const std::string topic = "zovra/sim-1/picture/live";
    // Leaves out empty payloads, which clear the topic and are no pictures.
    auto pictures = [&](const std::vector<ReceivedMessage>& all) {
        std::vector<ReceivedMessage> out;
        for (const auto& m : all) {
            if (m.topic == topic && !m.payload.empty()) out.push_back(m);
        }
        return out;
    };
    ASSERT_TRUE(monitor.WaitFor([&](const auto& all) { return pictures(all).size() >= 4; }, 15000));
    std::vector<ReceivedMessage> live = pictures(monitor.Messages());
    std::vector<int64_t> times;
    for (const ReceivedMessage& m : live) {
        EXPECT_TRUE(IsJpeg(m.payload));
        EXPECT_EQ(m.qos, 0);
        const std::string at = Property(m, "captured_at");
        ASSERT_EQ(at.size(), 24u) << at;  // 2027-01-04T08:46:45.072Z
        EXPECT_EQ(at.back(), 'Z');
        times.push_back(m.atUs);
    }
    // Paced at 1 s (loosely: the machine is shared).
    const double seconds = static_cast<double>(times.back() - times.front()) / 1e6;
    // Measured over the gaps, one fewer than the pictures: four pictures must span more than 1.8 s
    // and less than 9 s.
    EXPECT_GT(seconds, 0.6 * static_cast<double>(times.size() - 1));
    EXPECT_LT(seconds, 3.0 * static_cast<double>(times.size() - 1));

    // A subscriber arriving later gets the latest one, retained, with its time.
    gateway::MqttMonitor late;
    ASSERT_TRUE(late.Start("127.0.0.1", broker.Port(), topic));
    ASSERT_TRUE(late.WaitFor([](const auto& all) { return !all.empty(); }, 5000));
    const ReceivedMessage first = late.Messages().front();
    // The broker sets this flag when it delivers a stored message to a new subscription, so it
    // shows that the picture came from the store.
    EXPECT_TRUE(first.retained);
    EXPECT_FALSE(Property(first, "captured_at").empty());
    late.Stop();

    // The camera removed: the retained picture goes.
    gateway::GatewayConfig none = config;
    none.cameras.clear();
    gw->Reload(none);
    // Looks at the last message, not at any: the clear at start may already be in the list and
    // would satisfy the wait at once. The list cannot be empty here, as four pictures were seen
    // above.
    ASSERT_TRUE(monitor.WaitFor([&](const auto& all) {
        const auto& last = all.back();
        return last.topic == topic && last.payload.empty();
    }, 5000));
    gateway::MqttMonitor after;
    ASSERT_TRUE(after.Start("127.0.0.1", broker.Port(), topic));
    // An absence cannot be waited for, so a retained message gets half a second to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(after.Messages().empty()) << "nothing retained any more";
}

TEST_F(GatewayPicturesTest, ABrokerOutageKeepsEveryEventAndDropsTheOldestPicturesCounted) {
    gateway::GatewayConfig config = PictureConfig(0);
    // 1 MiB is 1,048,576 bytes: three pictures of 300,000 fit, a fourth does not.
    config.journalPictureMb = 1;
    config.cameras.clear();  // the journal alone
    StartGateway(config);
    ASSERT_TRUE(gw->Link() != nullptr);
    // Noted before the stop, because the gateway goes on trying this port and the broker has to
    // come back on it.
    const int port = broker.Port();
    // Stopped before the first publish, so all twenty messages have to wait in the journal.
    broker.Stop();
    for (int i = 1; i <= 10; ++i) {
        gateway::OutMessage event;
        event.topic = "test/event";
        event.payload = std::to_string(i);
        gw->Link()->PublishReliable(std::move(event));
        gateway::OutMessage picture;
        picture.topic = "test/picture";
        picture.payload = std::string(300000, static_cast<char>(i));
        picture.picture = true;
        picture.userProperties = {{"event_id", std::to_string(i)}};
        gw->Link()->PublishReliable(std::move(picture));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the gateway retries meanwhile
    std::string error;
    gateway::BrokerOptions same;
    same.port = port;
    ASSERT_TRUE(broker.Start(same, &error)) << error;
    ASSERT_TRUE(monitor.Start("127.0.0.1", port, "test/#"));
    ASSERT_TRUE(monitor.WaitFor([](const auto& all) {
        return std::count_if(all.begin(), all.end(), [](const ReceivedMessage& m) { return m.topic == "test/event"; }) == 10;
    }, 20000));
    // The wait above counts events only, and the last picture was queued behind the last event, so
    // the pictures get a moment to follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> events, pictures;
    for (const auto& m : monitor.On("test/event")) events.push_back(m.payload);
    for (const auto& m : monitor.On("test/picture")) pictures.push_back(Property(m, "event_id"));
    EXPECT_EQ(events, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(pictures, (std::vector<std::string>{"8", "9", "10"})) << "1 MiB holds the newest three";
    const std::string text = gw->GetMetrics().Text();
    // Ten pictures less the three delivered are 7, so no drop goes uncounted.
    EXPECT_NE(text.find("zovra_gateway_pictures_dropped_total{gateway=\"gw-pics\"} 7"), std::string::npos) << text;
}

}  // namespace
