// Face-and-temperature push against camsim: CGI settings, the three readers, the thermal intake
// in each orientation and size, the modes, mask delivery, faults and stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/CgiService.h"
#include "camsim/FaceStreamService.h"
#include "camsim/MaskStreamService.h"
#include "camsim/ThermalStreamService.h"
#include "core/ByteOrder.h"
#include "core/InfPacket.h"
#include "face/CFaceTempMatcher.h"
#include "face/CThreadFaceAndTemperaturePush.h"
#include "support/LibraryFixture.h"

using testsupport::SecondsSince;
using testsupport::WaitFor;

namespace {

// Drives a face-and-temperature push against simulated CGI, face, thermal and mask services and
// checks what reaches the callbacks. The fixture attaches the services, logs in and starts the
// push; a test then feeds a thermal matrix with a hot spot, sends a face box and reads the
// temperature reported for it. Library threads write results and mask calls into a shared
// Recorder, which the test thread polls, so most steps wait for a count to change and do not
// assume timing. Tests that stop the push or clean up the library must reset the push handle so
// that teardown does not stop it again.
const std::string kConnectFailed = "\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC!\n";
const std::string kLoginFailed = "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC!\n";
const std::string kStreamFailed = "\xC7\xEB\xC7\xF3\xCA\xD3\xC6\xB5\xCA\xA7\xB0\xDC!\n";

// Raw values are sixteenths of a kelvin: 4700 / 16 - 273.15 = 20.6 and 4936 / 16 - 273.15 = 35.35.
// The gap is wide enough that reading the wrong pixel shows at once.
constexpr uint16_t kBackground = 4700;  // 20.6 deg C
constexpr uint16_t kSpot = 4936;        // 35.35 deg C

struct MaskCall {
    int32_t handle;
    int32_t code;
    std::string data;
    // Set only for a payload call (code 0) whose byte just past the given length is NUL; status
    // calls leave it false.
    bool terminated;
};

// Shared between the library's callback threads and the test thread. The accessors lock and return
// copies, so a caller never holds a reference into a vector that a callback may be growing.
struct Recorder {
    std::mutex lock;
    std::vector<ZOVRA_FaceTempResult> results;
    std::vector<int32_t> handles;
    std::vector<MaskCall> masks;

    size_t ResultCount() {
        std::lock_guard<std::mutex> guard(lock);
        return results.size();
    }
    // Before the first result this gives a zeroed record, so Count and the temperatures read as 0
    // and no caller has to check for an empty list.
    ZOVRA_FaceTempResult Last() {
        std::lock_guard<std::mutex> guard(lock);
        return results.empty() ? ZOVRA_FaceTempResult{} : results.back();
    }
    std::vector<MaskCall> Masks() {
        std::lock_guard<std::mutex> guard(lock);
        return masks;
    }
    // Code -1000 marks a status text (connect, login or stream trouble) as opposed to a delivered
    // mask message.
    size_t MaskStatusCount() {
        std::lock_guard<std::mutex> guard(lock);
        size_t n = 0;
        for (const MaskCall& call : masks) n += call.code == -1000 ? 1 : 0;
        return n;
    }
};

// Stores the record by value under the lock, so the test thread never sees half of one. Results
// and handles grow together, one entry each per call.
void OnResult(int32_t handle, const ZOVRA_FaceTempResult* result, void* user) {
    auto* recorder = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> guard(recorder->lock);
    recorder->results.push_back(*result);
    recorder->handles.push_back(handle);
}

void OnMask(int32_t handle, int32_t code, const char* data, int32_t length, void* user) {
    auto* recorder = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> guard(recorder->lock);
    // Built from pointer and length, not as a C string, so NUL bytes inside a message survive and
    // can be compared.
    MaskCall call{handle, code, std::string(data, static_cast<size_t>(length)), false};
    // Reads one byte past the reported length, which relies on the library placing a NUL there.
    // The code is tested first, so that byte is not read for a status call.
    call.terminated = code == 0 && data[length] == '\0';
    recorder->masks.push_back(call);
}

// Mode 2 reports the hottest raw pixel with no warm-up, so a single face frame after a thermal
// frame is enough to see a temperature. The other fields stay zero.
ZOVRA_FaceTempConfig RawConfig() {
    ZOVRA_FaceTempConfig config{};
    config.Mode = 2;
    return config;
}

// Uses the library's own conversion, so expected and reported temperatures can be compared for
// exact equality.
float Celsius(uint16_t raw) { return zovra::PixelToCelsius(raw); }

// A face box placed to the left of centre, so that a wrong orientation misses it.
const camsim::FaceBox kFace{0x1122334455667788ull, 400, 500, 560, 700};

// Each test gets its own simulated services and recorder. The recorder is handed to the library as
// the user pointer, so the push must have stopped before the fixture goes away.
class FacePushTest : public testsupport::LibraryFixture {
protected:
    // The services are attached before the base SetUp and the login, so their handlers are in
    // place before anything connects. The vertical offset of 216 on a 1080-line picture is the 0.2
    // that tests pass to MatrixWithSpot.
    void SetUp() override {
        cgi.Attach(sim);
        cgi.SetVideoOffset(0, 216);
        faces.Attach(sim);
        thermal.Attach(sim);
        mask.Attach(sim);
        LibraryFixture::SetUp();
        login = Login();
        ASSERT_GE(login, 1);
    }
    // Stops the push first, while the recorder it writes to still exists; a handle of -1 means the
    // test has already ended it. The reader settings are written back so that credentials set by
    // one test do not carry over to the next.
    void TearDown() override {
        if (push > 0) ZOVRA_StopFaceAndTemperaturePush(push);
        LibraryFixture::TearDown();
        ZOVRA_SetSetting("ReaderUserName", "");
        ZOVRA_SetSetting("ReaderPassword", "");
    }
    // Waits for all three streams because the send helpers need a connected reader. A failed
    // ASSERT here leaves only this helper, not the calling test.
    void StartPush(const ZOVRA_FaceTempConfig& config = RawConfig(), bool withMask = true) {
        push = ZOVRA_StartFaceAndTemperaturePush(login, &config, OnResult, withMask ? OnMask : nullptr, &recorder);
        ASSERT_GE(push, 1);
        ASSERT_TRUE(faces.WaitForStreams(1, 8000));
        ASSERT_TRUE(thermal.WaitForStreams(1, 8000));
        ASSERT_TRUE(mask.WaitForStreams(1, 8000));
    }
    // Sends face frames until one yields a result that satisfies done.
    bool FrameUntil(const std::function<bool(const ZOVRA_FaceTempResult&)>& done, int timeoutMs = 6000,
                    const camsim::FaceBox& face = kFace) {
        return WaitFor(
            [&] {
                // Counted before sending, so a result that arrives straight after the send is not
                // missed.
                size_t before = recorder.ResultCount();
                faces.SendFrame({face});
                // A frame that brings no result within a second counts as a failed try, and the
                // outer wait sends another until its own time is up.
                if (!WaitFor([&] { return recorder.ResultCount() > before; }, 1000)) return false;
                return done(recorder.Last());
            },
            timeoutMs);
    }
    // A matrix of the given layout with a 3 x 3 spot where kFace lands.
    static std::vector<uint16_t> MatrixWithSpot(int width, int height, float offset, uint16_t spot = kSpot) {
        std::vector<uint16_t> matrix(static_cast<size_t>(width) * height, kBackground);
        // The spot is placed with the library's own widening and mapping, so these tests check
        // which layout and offset the push applies, not the mapping formula itself.
        const int16_t box[4] = {kFace.x1, kFace.y1, kFace.x2, kFace.y2};
        const ZOVRA_FaceTempEntry entry = zovra::WidenFaceBox(box, kFace.id);
        const zovra::MatrixBox mapped = zovra::MapFaceBox(entry, width, height, offset);
        // The 3 x 3 spot is written around the integer centre of the mapped box without clipping,
        // so a different face box must still map at least one pixel inside the matrix edges.
        const int cx = (mapped.x1 + mapped.x2) / 2;
        const int cy = (mapped.y1 + mapped.y2) / 2;
        for (int y = cy - 1; y <= cy + 1; ++y) {
            for (int x = cx - 1; x <= cx + 1; ++x) matrix[static_cast<size_t>(y) * width + x] = spot;
        }
        return matrix;
    }
    // Keeps the thermal stream alive (it reconnects after 3 s of silence) with one frame.
    void StreamThermal(const std::vector<uint8_t>& payload) {
        const std::vector<uint8_t> packet = camsim::BuildThermalPacket(payload);
        // The packet is captured by value because the generator runs every 150 ms long after this
        // function has returned. That interval is far below the 3 s of silence that would make the
        // reader reconnect.
        thermal.SetGenerator([packet] { return packet; }, 150);
    }

    camsim::CgiService cgi;
    camsim::FaceStreamService faces;
    camsim::ThermalStreamService thermal;
    camsim::MaskStreamService mask;
    Recorder recorder;
    int32_t login = -1;
    // -1 means there is no push for TearDown to stop. A test that stops the push or calls
    // ZOVRA_Cleanup sets it back to this.
    int32_t push = -1;
};

// ---- start and stop arguments

TEST_F(FacePushTest, StartAndStopRefuseBadArguments) {
    ZOVRA_FaceTempConfig config = RawConfig();
    EXPECT_EQ(ZOVRA_StartFaceAndTemperaturePush(login, &config, nullptr, OnMask, &recorder), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_PARAM));
    EXPECT_EQ(ZOVRA_StartFaceAndTemperaturePush(login, nullptr, OnResult, OnMask, &recorder), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_PARAM));
    EXPECT_EQ(ZOVRA_StartFaceAndTemperaturePush(login + 100, &config, OnResult, OnMask, &recorder), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_HANDLE));
    // All three refusals come before any network traffic, so the simulated camera has seen no CGI
    // request.
    EXPECT_EQ(cgi.Requests().size(), 0u) << "nothing is created on a refused start";

    EXPECT_FALSE(ZOVRA_StopFaceAndTemperaturePush(12345));
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_HANDLE)) << "code unchanged";

    StartPush();
    EXPECT_TRUE(ZOVRA_StopFaceAndTemperaturePush(push));
    // The first stop retires the handle, so stopping it a second time fails.
    EXPECT_FALSE(ZOVRA_StopFaceAndTemperaturePush(push));
    push = -1;
    ZOVRA_Cleanup();
    // The login handle is stale as well by now, yet the code is NOT_INIT: the initialisation check
    // comes ahead of the handle check.
    EXPECT_EQ(ZOVRA_StartFaceAndTemperaturePush(login, &config, OnResult, OnMask, &recorder), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_NOT_INIT));
    EXPECT_FALSE(ZOVRA_StopFaceAndTemperaturePush(1));
    // Leaves the library initialised, as SetUp did, for the base TearDown.
    ZOVRA_Init();
}

// ---- what the push sends: CGI queries, logins and stream requests

TEST_F(FacePushTest, SendsTheCgiQueriesLoginsAndStreamRequests) {
    // Set before the start because the readers log in as soon as the push runs.
    ZOVRA_SetSetting("ReaderUserName", "reader");
    ZOVRA_SetSetting("ReaderPassword", "pw");
    StartPush();
    const std::vector<std::string> requests = cgi.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string address = sim.Address();
    // rfind with position 0 can match only at the very start, so this is a prefix test; the
    // headers after the request line are not compared. The structure query has to come before the
    // offset query.
    EXPECT_EQ(requests[0].rfind("GET http://" + address + "/cgi/sys_get?Group=StructureInfo HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(requests[1].rfind(
                  "GET http://" + address + "/cgi/major_crop_get?Channel=1&Group=VideoOffsetInfo HTTP/1.1\r\n", 0),
              0u);

    // Four logins are expected: the fixture's own and one from each of the three readers.
    ASSERT_TRUE(sim.WaitForPackets(zovra::kInfLoginRequest, 4, 4000));
    int readerLogins = 0;
    int emptyLogins = 0;
    for (const camsim::Packet& packet : sim.ReceivedOfType(zovra::kInfLoginRequest)) {
        ASSERT_EQ(packet.bytes.size(), 80u);
        const auto expected = zovra::BuildLoginRequest("reader", "pw", 0);
        const auto empty = zovra::BuildLoginRequest(nullptr, nullptr, 0);
        // One reader logs in with the configured credentials and two with none, while the
        // fixture's login matches neither pattern. The size check above keeps these comparisons
        // inside the received packet.
        if (std::equal(expected.begin(), expected.end(), packet.bytes.begin())) ++readerLogins;
        if (std::equal(empty.begin(), empty.end(), packet.bytes.begin())) ++emptyLogins;
    }
    EXPECT_EQ(readerLogins, 1);
    EXPECT_EQ(emptyLogins, 2);

    // Gives the packet only if exactly one of that type arrived. A missing or repeated request
    // gives an empty vector, which fails the comparison below.
    auto only = [&](uint8_t type) {
        std::vector<camsim::Packet> packets = sim.ReceivedOfType(type);
        return packets.size() == 1 ? packets[0].bytes : std::vector<uint8_t>{};
    };
    // Twelve header bytes, then the payload. Bytes 8 to 11 hold the payload length, high byte
    // first: 8 here, so 20 bytes in all, and 4 in the two requests below, so 16 bytes each.
    const uint8_t face[] = {'I', 'N', 'F', 53, 0, 1, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t temp[] = {'I', 'N', 'F', 66, 0, 1, 0, 1, 0, 0, 0, 4, 1, 0, 0, 0};
    const uint8_t maskRequest[] = {'I', 'N', 'F', 68, 0, 1, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0};
    EXPECT_EQ(only(53), std::vector<uint8_t>(std::begin(face), std::end(face)));
    EXPECT_EQ(only(66), std::vector<uint8_t>(std::begin(temp), std::end(temp)));
    EXPECT_EQ(only(68), std::vector<uint8_t>(std::begin(maskRequest), std::end(maskRequest)));
}

// ---- thermal layout from StruVersion and the offset from VideoOffsetInfo, seen through where a
// hot spot has to be for the face to read it

struct LayoutCase {
    const char* name;
    int structVersion;  // served StruVersion
    // When false, every CGI query is answered with a 500, so the push has to fall back on its
    // defaults.
    bool cgiWorks;
    bool omitOffsetY;
    int orientation;  // what the push must apply
    // Vertical offset as a fraction of the picture height: 216 / 1080 = 0.2 when the camera tells
    // it, 0.12 when it does not.
    float offset;
};

class FacePushLayoutTest : public FacePushTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(FacePushLayoutTest, HotSpotLandsInTheFace) {
    const LayoutCase& c = GetParam();
    // The replies are arranged before StartPush because the push asks for them while starting.
    cgi.SetStructVersion(c.structVersion);
    if (!c.cgiWorks) cgi.SetRawReply("*", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
    if (c.omitOffsetY) cgi.OmitKey("OffsetY");
    StartPush();
    // A thermal frame is 256 x 192 on the wire. Transposing it (0) or rotating it (2) swaps the
    // sides; layout 1 keeps them.
    const int width = c.orientation == 1 ? 256 : 192;
    const int height = c.orientation == 1 ? 192 : 256;
    // Works backwards: the matrix is what the push should end up storing, and the helper builds
    // the wire frame that the given orientation turns into it.
    StreamThermal(camsim::WireFrameForMatrix(MatrixWithSpot(width, height, c.offset), c.orientation));
    EXPECT_TRUE(FrameUntil([](const ZOVRA_FaceTempResult& r) { return r.Entries[0].Temperature != 0; }));
    const ZOVRA_FaceTempResult last = recorder.Last();
    ASSERT_EQ(last.Count, 1);
    // This exact match is what tells the layouts apart. The wait above accepts any non-zero
    // temperature, and a misplaced spot would leave the face reading the 20.6 deg C background.
    EXPECT_EQ(last.Entries[0].Temperature, Celsius(kSpot));
    EXPECT_EQ(last.Entries[0].FaceId, kFace.id);
}

// Version 5 is handled like version 1. With CGI down the served version 1 is not learned, so
// layout 0 and offset 0.12 apply; when only OffsetY is missing, layout 1 is kept and just the
// offset falls back.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FacePushLayoutTest,
    ::testing::Values(LayoutCase{"Version0Transposed", 0, true, false, 0, 216.0f / 1080.0f},
                      LayoutCase{"Version1AsReceived", 1, true, false, 1, 216.0f / 1080.0f},
                      LayoutCase{"Version2RotatedClockwise", 2, true, false, 2, 216.0f / 1080.0f},
                      LayoutCase{"Version5AsReceived", 5, true, false, 1, 216.0f / 1080.0f},
                      LayoutCase{"CgiFailsTransposedDefaultOffset", 1, false, false, 0, 0.12f},
                      LayoutCase{"MissingOffsetYDefaultOffset", 1, true, true, 1, 0.12f}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.name); });

TEST_F(FacePushTest, SmallFramesSwitchTheMatrixTo160x120) {
    StartPush();
    const float offset = 216.0f / 1080.0f;
    // Nothing in the CGI replies announces this layout: the size of the frame alone selects it,
    // and the offset from VideoOffsetInfo still applies.
    StreamThermal(camsim::SmallWireFrame(MatrixWithSpot(160, 120, offset)));
    EXPECT_TRUE(FrameUntil([](const ZOVRA_FaceTempResult& r) { return r.Entries[0].Temperature != 0; }));
    EXPECT_EQ(recorder.Last().Entries[0].Temperature, Celsius(kSpot));
}

TEST_F(FacePushTest, ExtendedFrameKeepsTheMatrixButCountsAsAFrame) {
    StartPush();
    const float offset = 216.0f / 1080.0f;
    StreamThermal(camsim::WireFrameForMatrix(MatrixWithSpot(256, 192, offset), 1));
    ASSERT_TRUE(FrameUntil([](const ZOVRA_FaceTempResult& r) { return r.Entries[0].Temperature != 0; }));
    // 196,648 bytes of a hotter scene: passed on, never stored.
    std::vector<uint8_t> extended(196648, 0);
    // 5200 / 16 - 273.15 = 51.85 deg C, so if this frame were ever stored, the face would read
    // well above the 35.35 checked below.
    for (size_t i = 0; i + 1 < extended.size(); i += 2) zovra::store_le16(extended.data() + i, 5200);
    StreamThermal(extended);
    const uint64_t sent = thermal.PacketsSent();
    // Waiting for three more packets gives the reader time to take in at least one extended frame
    // before the next face is sent.
    ASSERT_TRUE(WaitFor([&] { return thermal.PacketsSent() >= sent + 3; }, 4000));
    EXPECT_TRUE(FrameUntil([](const ZOVRA_FaceTempResult& r) { return r.Entries[0].Temperature != 0; }));
    EXPECT_EQ(recorder.Last().Entries[0].Temperature, Celsius(kSpot));
    EXPECT_EQ(thermal.Streams(), 1) << "the extended frame is a valid packet of the stream";
}

// ---- the thermal frame export: its errors, and the whole frame, also from the push's own callback

struct FrameInCallback {
    std::mutex lock;
    std::vector<int32_t> results;  // what ZOVRA_GetThermalFrame returned on the callback thread
};

// Runs on the push's own callback thread. The library is called before the lock is taken, so the
// test thread's polling never blocks the copy.
void CopyFrameInCallback(int32_t handle, const ZOVRA_FaceTempResult*, void* user) {
    auto* seen = static_cast<FrameInCallback*>(user);
    std::vector<uint16_t> buffer(zovra::kThermalValues);
    int32_t width = 0, height = 0;
    const int32_t r = ZOVRA_GetThermalFrame(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &width,
                                            &height, nullptr);
    std::lock_guard<std::mutex> guard(seen->lock);
    seen->results.push_back(r);
}

TEST_F(FacePushTest, ThermalFrameCopyIsWholeAndTellsEachError) {
    std::vector<uint16_t> buffer(zovra::kThermalValues, 7);
    int32_t width = -5, height = -5;
    float offset = -1;
    EXPECT_EQ(ZOVRA_GetThermalFrame(999, buffer.data(), 49152, &width, &height, &offset), -1);
    EXPECT_EQ(ZOVRA_GetLastErrorOfThread(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_HANDLE));

    // Version 0 gives the transposed layout, so the 192 x 256 reported below shows that the stored
    // matrix is copied and not the wire frame.
    cgi.SetStructVersion(0);
    StartPush();
    EXPECT_EQ(ZOVRA_GetThermalFrame(push, nullptr, 49152, &width, &height, &offset), -1);
    EXPECT_EQ(ZOVRA_GetLastErrorOfThread(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_PARAM));
    EXPECT_EQ(ZOVRA_GetThermalFrame(push, buffer.data(), 49152, nullptr, &height, &offset), -1);
    EXPECT_EQ(ZOVRA_GetThermalFrame(push, buffer.data(), 49152, &width, nullptr, &offset), -1);
    // The stream is connected but has delivered nothing yet. That is a result of its own, distinct
    // from the -1 given for a bad handle or argument.
    EXPECT_EQ(ZOVRA_GetThermalFrame(push, buffer.data(), 49152, &width, &height, &offset), ZOVRA_THERMAL_NO_FRAME);
    EXPECT_EQ(ZOVRA_GetLastErrorOfThread(), 0u) << "a result code sets no last error";

    const std::vector<uint16_t> matrix = MatrixWithSpot(192, 256, 216.0f / 1080.0f);
    StreamThermal(camsim::WireFrameForMatrix(matrix, 0));
    // A positive return means success and is the number of values copied; the call is polled
    // because the frame arrives on the reader's thread.
    ASSERT_TRUE(WaitFor([&] { return ZOVRA_GetThermalFrame(push, buffer.data(), 49152, &width, &height, &offset) > 0; },
                        6000));
    EXPECT_EQ(width, 192);
    EXPECT_EQ(height, 256);
    EXPECT_FLOAT_EQ(offset, 216.0f / 1080.0f);
    EXPECT_EQ(buffer, matrix) << "the frame as the push stores it, transposed";

    std::vector<uint16_t> small(100, 7);
    width = height = 0;
    // A claimed capacity of 49,151 is one value short of 192 x 256 = 49,152. The vector really
    // holds only 100 values, which works because a refused call writes nothing to it. The null
    // offset is accepted, unlike a null width or height.
    EXPECT_EQ(ZOVRA_GetThermalFrame(push, small.data(), 49151, &width, &height, nullptr), ZOVRA_THERMAL_SMALL_BUFFER);
    EXPECT_EQ(width * height, 49152) << "the size needed is told";
    EXPECT_EQ(small, std::vector<uint16_t>(100, 7)) << "buffer untouched";

    // No frames after the loss, so the lost state lasts (a busy machine polls late).
    thermal.SetGenerator(nullptr, 150);
    thermal.CloseStream();
    ASSERT_TRUE(thermal.WaitForStreams(2, 6000));
    EXPECT_TRUE(WaitFor([&] {
        return ZOVRA_GetThermalFrame(push, buffer.data(), 49152, &width, &height, nullptr) == ZOVRA_THERMAL_NO_FRAME;
    }, 4000)) << "a lost stream leaves no frame to copy";

    ASSERT_TRUE(ZOVRA_StopFaceAndTemperaturePush(push));
    // Once stopped, the handle is unknown, so the answer changes from NO_FRAME to -1 with
    // INVALID_HANDLE.
    EXPECT_EQ(ZOVRA_GetThermalFrame(push, buffer.data(), 49152, &width, &height, nullptr), -1);
    EXPECT_EQ(ZOVRA_GetLastErrorOfThread(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_HANDLE));
    push = -1;
    ZOVRA_Cleanup();
    EXPECT_EQ(ZOVRA_GetThermalFrame(1, buffer.data(), 49152, &width, &height, nullptr), -1);
    EXPECT_EQ(ZOVRA_GetLastErrorOfThread(), static_cast<uint32_t>(ZOVRA_ERR_NOT_INIT));
    ZOVRA_Init();
}

TEST_F(FacePushTest, ThermalFrameCanBeCopiedFromThePushsOwnCallback) {
    FrameInCallback seen;
    const ZOVRA_FaceTempConfig config = RawConfig();
    // Started directly because StartPush would install OnResult and a mask callback; this test
    // needs its own callback and passes none for the mask.
    push = ZOVRA_StartFaceAndTemperaturePush(login, &config, CopyFrameInCallback, nullptr, &seen);
    ASSERT_GE(push, 1);
    ASSERT_TRUE(thermal.WaitForStreams(1, 8000));
    ASSERT_TRUE(faces.WaitForStreams(1, 8000));
    StreamThermal(camsim::SmallWireFrame(MatrixWithSpot(160, 120, 0.2f)));
    EXPECT_TRUE(WaitFor([&] {
        faces.SendFrame({kFace});
        std::lock_guard<std::mutex> guard(seen.lock);
        // The return value counts the copied values, 160 x 120 = 19,200, so the small frame was
        // copied whole.
        return !seen.results.empty() && seen.results.back() == 160 * 120;
    }, 6000));
    EXPECT_TRUE(ZOVRA_StopFaceAndTemperaturePush(push)) << "a copy in the callback holds up no stop";
    push = -1;
}

// ---- thermal stream state: no temperature before the first frame and after a lost stream

TEST_F(FacePushTest, TemperatureIsZeroUntilAFrameAndAfterTheStreamIsLost) {
    StartPush();
    faces.SendFrame({kFace});
    ASSERT_TRUE(WaitFor([&] { return recorder.ResultCount() == 1; }, 4000));
    EXPECT_EQ(recorder.Last().Count, 1);
    // A face seen before any thermal frame is still reported, only with a temperature of 0.
    EXPECT_EQ(recorder.Last().Entries[0].Temperature, 0.0f);

    const float offset = 216.0f / 1080.0f;
    const std::vector<uint8_t> frame = camsim::WireFrameForMatrix(MatrixWithSpot(256, 192, offset), 1);
    // One single frame and no generator: a repeating one would refill the matrix right after the
    // reconnect and hide the zero reading checked below.
    thermal.SendFrame(frame);
    ASSERT_TRUE(FrameUntil([](const ZOVRA_FaceTempResult& r) { return r.Entries[0].Temperature != 0; }));

    // The camera drops the thermal stream: the reader reports it and connects again.
    thermal.CloseStream();
    // The second stream shows that the reader has noticed the loss. Only then does a face frame
    // test whether the old matrix was dropped.
    ASSERT_TRUE(thermal.WaitForStreams(2, 6000));
    size_t before = recorder.ResultCount();
    faces.SendFrame({kFace});
    ASSERT_TRUE(WaitFor([&] { return recorder.ResultCount() > before; }, 4000));
    EXPECT_EQ(recorder.Last().Entries[0].Temperature, 0.0f) << "lost stream: the old matrix is not used";

    thermal.SendFrame(frame);
    EXPECT_TRUE(FrameUntil([](const ZOVRA_FaceTempResult& r) { return r.Entries[0].Temperature != 0; }));
}

TEST_F(FacePushTest, EmptyFrameGivesOneEmptyRecordAndBoxesAreWidened) {
    StartPush();
    faces.SendFrame({});
    ASSERT_TRUE(WaitFor([&] { return recorder.ResultCount() == 1; }, 4000));
    ZOVRA_FaceTempResult empty{};
    ZOVRA_FaceTempResult got = recorder.Last();
    // A frame without faces still gives a callback, and its record is zero in every byte.
    EXPECT_EQ(std::memcmp(&got, &empty, sizeof got), 0);

    faces.SendFrame({camsim::FaceBox{7, 100, 50, 300, 250}, camsim::FaceBox{8, 1800, 500, 1900, 600}});
    ASSERT_TRUE(WaitFor([&] { return recorder.ResultCount() == 2; }, 4000));
    got = recorder.Last();
    ASSERT_EQ(got.Count, 2);
    // The box grows by a quarter of its width on each side and half its height above and below,
    // cut off at the picture edge. For x 100 to 300 that is 50 to 350, width 300; for y 50 to 250
    // it is -50 to 350, cut to 0 to 350, height 350.
    EXPECT_EQ(got.Entries[0].Left, 50.0f / 1920.0f);
    EXPECT_EQ(got.Entries[0].Top, 0.0f);
    EXPECT_EQ(got.Entries[0].Width, 300.0f / 1920.0f);
    EXPECT_EQ(got.Entries[0].Height, 350.0f / 1080.0f);
    // 1800 to 1900 widens to 1775 to 1925; the right side is cut at 1920, which leaves 145.
    EXPECT_EQ(got.Entries[1].Width, 145.0f / 1920.0f);
    EXPECT_EQ(got.Entries[0].FaceId, 7u);
    EXPECT_EQ(std::memcmp(&got.Entries[2], &empty.Entries[2], sizeof(ZOVRA_FaceTempEntry) * 30), 0);
    // The handles have no accessor, so the lock is taken here because callbacks may still be
    // running.
    std::lock_guard<std::mutex> guard(recorder.lock);
    for (int32_t handle : recorder.handles) EXPECT_EQ(handle, push);
}

// ---- the three modes end to end

TEST_F(FacePushTest, RawModeReportsTheHottestPixel) {
    StartPush(RawConfig());
    StreamThermal(camsim::WireFrameForMatrix(MatrixWithSpot(256, 192, 0.2f), 1));
    EXPECT_TRUE(FrameUntil([](const ZOVRA_FaceTempResult& r) { return r.Entries[0].Temperature != 0; }));
    EXPECT_EQ(recorder.Last().Entries[0].Temperature, Celsius(kSpot));
}

TEST_F(FacePushTest, CompensatedModeWarmsUpPerFaceThenMapsSkinToBody) {
    ZOVRA_FaceTempConfig config{};
    config.Mode = 0;
    config.RawThreshold = 37.5f;
    StartPush(config);
    StreamThermal(camsim::WireFrameForMatrix(MatrixWithSpot(256, 192, 0.2f), 1));
    // Wait for the thermal frame to count: a raw reading would show in mode 2 only, so watch the
    // face's first temperature and count the frames that led to it.
    ASSERT_TRUE(WaitFor([&] { return thermal.PacketsSent() >= 2; }, 4000));
    std::vector<float> temps;
    for (int i = 0; i < 16; ++i) {
        // One frame at a time, each waiting for its result, so the index in temps is the number of
        // the reading.
        size_t before = recorder.ResultCount();
        faces.SendFrame({kFace});
        ASSERT_TRUE(WaitFor([&] { return recorder.ResultCount() > before; }, 2000));
        temps.push_back(recorder.Last().Entries[0].Temperature);
    }
    // The first twelve readings of a face report 0 while its history warms up; the thirteenth is
    // the first with a temperature.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(temps[static_cast<size_t>(i)], 0.0f) << "reading " << i + 1;
    // 35.35 deg C with no history yet is taken as it is, then 35.2 <= t < 35.5 -> 36.3.
    for (int i = 12; i < 16; ++i) EXPECT_EQ(temps[static_cast<size_t>(i)], 36.3f) << "reading " << i + 1;
}

TEST_F(FacePushTest, BlackbodyModeCorrectsAndLocks) {
    ZOVRA_FaceTempConfig config{};
    config.Mode = 1;
    config.LockSamples = 3;
    config.BlackbodyTemp = 36.0f;
    config.BlackbodyRect = ZOVRA_FaceTempRect{0.8f, 0.05f, 0.9f, 0.15f};
    StartPush(config);
    std::vector<uint16_t> matrix = MatrixWithSpot(256, 192, 0.2f);
    const uint16_t blackbody = 4920;  // 34.35 deg C measured for a 36.0 deg C reference
    // Fills the pixels that the rectangle covers in a 256 x 192 matrix: rows 9 to 28 (9.6 and 28.8
    // cut down) and columns 204 to 230 (204.8 and 230.4 cut down), both ends included.
    for (int y = static_cast<int>(192 * 0.05f); y <= static_cast<int>(192 * 0.15f); ++y) {
        for (int x = static_cast<int>(256 * 0.8f); x <= static_cast<int>(256 * 0.9f); ++x) matrix[y * 256 + x] = blackbody;
    }
    StreamThermal(camsim::WireFrameForMatrix(matrix, 1));
    ASSERT_TRUE(WaitFor([&] { return thermal.PacketsSent() >= 2; }, 4000));
    std::vector<float> temps;
    for (int i = 0; i < 7; ++i) {
        size_t before = recorder.ResultCount();
        faces.SendFrame({kFace});
        ASSERT_TRUE(WaitFor([&] { return recorder.ResultCount() > before; }, 2000));
        temps.push_back(recorder.Last().Entries[0].Temperature);
    }
    // The reference reads 1.65 deg too low (36.0 - 34.35), so the same amount is added to the
    // face: 35.35 + 1.65 = 37.0.
    const float expected = Celsius(kSpot) + (36.0f - Celsius(blackbody));
    // With LockSamples at 3, the first four readings report 0 and the corrected value shows from
    // the fifth on.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(temps[static_cast<size_t>(i)], 0.0f) << "reading " << i + 1;
    for (int i = 4; i < 7; ++i) EXPECT_NEAR(temps[static_cast<size_t>(i)], expected, 1e-4) << "reading " << i + 1;
}

// ---- mask stream

TEST_F(FacePushTest, MaskMessagesArriveWithTheirNul) {
    StartPush();
    mask.SendMessage("hello");
    mask.SendMessage("");
    // The explicit length keeps the inner NUL. Sending this after the empty message also shows
    // that the empty one was skipped and not merely late, since this one arrives second.
    mask.SendMessage(std::string("a\0b", 3));
    ASSERT_TRUE(WaitFor([&] { return recorder.Masks().size() >= 2; }, 4000));
    const std::vector<MaskCall> calls = recorder.Masks();
    ASSERT_EQ(calls.size(), 2u) << "an empty message is not delivered";
    EXPECT_EQ(calls[0].code, 0);
    EXPECT_EQ(calls[0].handle, push);
    EXPECT_EQ(calls[0].data, "hello");
    EXPECT_TRUE(calls[0].terminated);
    EXPECT_EQ(calls[1].data, std::string("a\0b", 3));
    EXPECT_TRUE(calls[1].terminated);
}

TEST_F(FacePushTest, MaskPayloadMustLeaveRoomForTheNul) {
    StartPush();
    // 4,194,304 bytes less the 12-byte header and one byte for the NUL leaves 4,194,291, the
    // longest payload accepted.
    const size_t largest = (4u << 20) - 12 - 1;
    mask.SendPacket(zovra::kInfMaskPacket, std::vector<uint8_t>(largest, 'm'));
    ASSERT_TRUE(WaitFor([&] { return recorder.Masks().size() >= 1; }, 8000));
    EXPECT_EQ(recorder.Masks()[0].data.size(), largest);
    EXPECT_TRUE(recorder.Masks()[0].terminated);
    EXPECT_EQ(mask.Streams(), 1);

    // One byte more leaves no room for the NUL: refused, the stream ends and starts again.
    mask.SendPacket(zovra::kInfMaskPacket, std::vector<uint8_t>(largest + 1, 'm'));
    ASSERT_TRUE(mask.WaitForStreams(2, 8000));
    const std::vector<MaskCall> calls = recorder.Masks();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].code, -1000);
    EXPECT_EQ(calls[1].data, kStreamFailed);
    // The old stream's camera side may not have seen the close yet and could take the message.
    ASSERT_TRUE(WaitFor([&] { return mask.OpenStreams() == 1; }, 4000));
    mask.SendMessage("after");
    EXPECT_TRUE(WaitFor([&] { return recorder.Masks().size() == 3 && recorder.Masks()[2].data == "after"; }, 4000));
}

TEST_F(FacePushTest, StopGivesExactlyOneFinalMaskStatus) {
    StartPush();
    mask.SetGenerator([] { return zovra::BuildInfPacket(zovra::kInfMaskPacket, "on", 2); }, 300);
    ASSERT_TRUE(WaitFor([&] { return recorder.Masks().size() >= 2; }, 4000));
    // The status count is compared with this value and not with zero, because an earlier reconnect
    // may already have reported one.
    const size_t statusesBefore = recorder.MaskStatusCount();
    ASSERT_TRUE(ZOVRA_StopFaceAndTemperaturePush(push));
    push = -1;
    const std::vector<MaskCall> calls = recorder.Masks();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(recorder.MaskStatusCount(), statusesBefore + 1);
    EXPECT_EQ(calls.back().code, -1000);
    EXPECT_EQ(calls.back().data, kStreamFailed);
    // The length passed to the callback covers the text and its newline but not the terminating
    // NUL.
    EXPECT_EQ(calls.back().data.size(), 14u);
    const size_t total = calls.size();
    // Longer than the 300 ms between generated messages, so a reader that was still running would
    // deliver at least one more.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(recorder.Masks().size(), total) << "nothing after the stop returned";
}

TEST_F(FacePushTest, RefusedStreamLoginIsReportedAndRetried) {
    // The fixture has already logged in, so only the readers' logins are refused. StartPush cannot
    // be used here because no stream would open.
    sim.SetLoginMode(camsim::LoginMode::Result1);
    ZOVRA_FaceTempConfig config = RawConfig();
    push = ZOVRA_StartFaceAndTemperaturePush(login, &config, OnResult, OnMask, &recorder);
    ASSERT_GE(push, 1);
    // Three statuses can only come from repeated attempts, so this shows that a refused login is
    // retried.
    ASSERT_TRUE(WaitFor([&] { return recorder.MaskStatusCount() >= 3; }, 4000));
    for (const MaskCall& call : recorder.Masks()) EXPECT_EQ(call.data, kLoginFailed);
    sim.SetLoginMode(camsim::LoginMode::Accept);
    ASSERT_TRUE(mask.WaitForStreams(1, 4000));
    ASSERT_TRUE(faces.WaitForStreams(1, 4000)) << "the face reader retries after 1 s";
    mask.SendMessage("x");
    EXPECT_TRUE(WaitFor([&] { return recorder.Masks().back().data == "x"; }, 4000));
}

// ---- faults on each stream: the reader drops the connection where it must, connects again
// and the push keeps working

struct FaultCase {
    const char* name;
    char stream;  // 'f' face positions, 't' thermal, 'm' mask
    std::vector<uint8_t> bytes;
    // False where the reader discards the packet but keeps the connection; true where it drops the
    // connection and opens a new one.
    bool reconnects;
};

// Makes a header whose announced payload is never sent, so a reader has to judge the length from
// the header alone.
std::vector<uint8_t> Header(uint8_t type, uint32_t length) {
    std::vector<uint8_t> header(12);
    zovra::WriteInfHeader(header.data(), type, length);
    return header;
}

std::vector<FaultCase> FaultCases() {
    // Fourteen bytes, longer than a 12-byte header, so the reader gets a complete header with the
    // wrong opening letters and is not left waiting for more.
    const std::vector<uint8_t> garbage = {'X', 'Y', 'Z', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // The oversized lengths exceed each limit by one byte: 4,194,293 + 12 = 4,194,305 for face and
    // thermal, while the mask case fills all 4,194,304 and leaves no room for the NUL. 0xFFFFFFFF
    // + 12 would wrap to 11 in 32-bit arithmetic, so it catches a limit check done that way. A
    // face count of 33 or a thermal payload of 50,000 bytes is skipped without a reconnect.
    return {
        {"FaceCount33", 'f', camsim::BuildFaceFramePacket({kFace}, 33), false},
        {"FacePayload519", 'f', camsim::BuildFacePacketOfSize(519), true},
        {"FacePayload521", 'f', camsim::BuildFacePacketOfSize(521), true},
        {"FaceWrongType", 'f', zovra::BuildInfPacket(55, "\0\0\0\0", 4), true},
        {"FaceGarbage", 'f', garbage, true},
        {"FaceOversized", 'f', Header(54, (4u << 20) - 11), true},
        {"FaceHugeLength", 'f', Header(54, 0xFFFFFFF0u), true},
        {"ThermalOversized", 't', Header(67, (4u << 20) - 11), true},
        {"ThermalHugeLength", 't', Header(67, 0xFFFFFFFFu), true},
        {"ThermalWrongType", 't', zovra::BuildInfPacket(69, "ab", 2), true},
        {"ThermalGarbage", 't', garbage, true},
        {"ThermalOddSizeSkipped", 't', camsim::BuildThermalPacket(std::vector<uint8_t>(50000, 1)), false},
        {"MaskOversized", 'm', Header(69, (4u << 20) - 12), true},
        {"MaskWrongType", 'm', zovra::BuildInfPacket(67, "ab", 2), true},
        {"MaskGarbage", 'm', garbage, true},
    };
}

class FacePushFaultTest : public FacePushTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FacePushFaultTest, ReaderSurvivesAndPushKeepsWorking) {
    const FaultCase& c = GetParam();
    StartPush();
    StreamThermal(camsim::WireFrameForMatrix(MatrixWithSpot(256, 192, 0.2f), 1));
    // A temperature is seen before the fault is sent, so a failure afterwards can be put down to
    // the fault.
    ASSERT_TRUE(FrameUntil([](const ZOVRA_FaceTempResult& r) { return r.Entries[0].Temperature != 0; }));
    // The casts give the three service types a common base, which the conditional operator needs
    // to yield one reference.
    camsim::StreamService& service = c.stream == 'f' ? static_cast<camsim::StreamService&>(faces)
                                     : c.stream == 't' ? static_cast<camsim::StreamService&>(thermal)
                                                       : static_cast<camsim::StreamService&>(mask);
    const size_t results = recorder.ResultCount();
    service.Send(c.bytes);
    if (c.reconnects) {
        EXPECT_TRUE(service.WaitForStreams(2, 8000));
    } else {
        ASSERT_TRUE(service.WaitScriptDone(4000));
        // Once the bytes are out, the reader gets time to drop the connection; still seeing a
        // single stream then means that it chose not to.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(service.Streams(), 1);
    }
    if (c.stream == 'f') {
        // No other face frames are sent between the count and this check, so any extra result
        // would have come from the faulty packet.
        EXPECT_EQ(recorder.ResultCount(), results) << "a refused frame reaches nobody";
    }
    if (c.stream == 'm') {
        EXPECT_TRUE(WaitFor([&] { return recorder.MaskStatusCount() >= 1; }, 4000));
        EXPECT_EQ(recorder.Masks().back().data, kStreamFailed);
    }
    // Results with temperatures again (the thermal stream may have to deliver a frame first).
    EXPECT_TRUE(FrameUntil([](const ZOVRA_FaceTempResult& r) { return r.Entries[0].Temperature != 0; }, 8000));
    EXPECT_EQ(recorder.Last().Entries[0].Temperature, Celsius(kSpot));
}

INSTANTIATE_TEST_SUITE_P(Faults, FacePushFaultTest, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

TEST_F(FacePushTest, ReadersReconnectAfterTheCameraClosesEveryStream) {
    StartPush();
    StreamThermal(camsim::WireFrameForMatrix(MatrixWithSpot(256, 192, 0.2f), 1));
    ASSERT_TRUE(FrameUntil([](const ZOVRA_FaceTempResult& r) { return r.Entries[0].Temperature != 0; }));
    // The thermal generator is still set, so frames resume on the new stream and the last check
    // can see a temperature again.
    faces.CloseStream();
    thermal.CloseStream();
    mask.CloseStream();
    EXPECT_TRUE(faces.WaitForStreams(2, 6000));
    EXPECT_TRUE(thermal.WaitForStreams(2, 6000));
    EXPECT_TRUE(mask.WaitForStreams(2, 6000));
    EXPECT_TRUE(FrameUntil([](const ZOVRA_FaceTempResult& r) { return r.Entries[0].Temperature != 0; }));
}

// ---- stop is bounded whatever state the readers are in

enum class StopState { Streaming, MidPacket, SilentLogin, CameraGone, SilentStreams };

class FacePushStopTest : public FacePushTest, public ::testing::WithParamInterface<StopState> {};

TEST_P(FacePushStopTest, StopReturnsPromptly) {
    const StopState state = GetParam();
    // Set after the fixture's own login has succeeded, so only the readers are left waiting for a
    // reply.
    if (state == StopState::SilentLogin) sim.SetLoginMode(camsim::LoginMode::NoReply);
    ZOVRA_FaceTempConfig config = RawConfig();
    push = ZOVRA_StartFaceAndTemperaturePush(login, &config, OnResult, OnMask, &recorder);
    ASSERT_GE(push, 1);
    if (state != StopState::SilentLogin) {
        ASSERT_TRUE(faces.WaitForStreams(1, 6000));
        ASSERT_TRUE(thermal.WaitForStreams(1, 6000));
    }
    switch (state) {
        case StopState::Streaming:
            StreamThermal(camsim::WireFrameForMatrix(MatrixWithSpot(256, 192, 0.2f), 1));
            faces.SetGenerator([] { return camsim::BuildFaceFramePacket({kFace}); }, 20);
            ASSERT_TRUE(WaitFor([&] { return recorder.ResultCount() > 5; }, 4000));
            break;
        case StopState::MidPacket: {
            std::vector<uint8_t> partial = camsim::BuildFaceFramePacket({kFace});
            partial.resize(100);
            faces.Send(partial);
            std::vector<uint8_t> partialThermal = Header(67, 98304);
            // The header announces 98,304 bytes but only 4,988 follow it, which leaves the reader
            // in the middle of a packet when the stop comes.
            partialThermal.resize(5000, 1);
            thermal.Send(partialThermal);
            ASSERT_TRUE(faces.WaitScriptDone(4000));
            break;
        }
        case StopState::SilentLogin:
            // The fixture's login plus one from each reader: with four received, all three readers
            // are waiting for an answer.
            ASSERT_TRUE(WaitFor([&] { return sim.ReceivedOfType(zovra::kInfLoginRequest).size() >= 4; }, 4000));
            break;
        case StopState::CameraGone:
            sim.Stop();
            // Gives the readers time to notice that the camera is gone, so the stop meets them
            // while they are failing or retrying.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            break;
        case StopState::SilentStreams:
            faces.SetSilent(true);
            thermal.SetSilent(true);
            mask.SetSilent(true);
            // Long enough for the readers to settle into waiting for data, yet under the 3 s after
            // which a silent thermal stream reconnects.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            break;
    }
    const size_t results = recorder.ResultCount();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZOVRA_StopFaceAndTemperaturePush(push));
    push = -1;
    EXPECT_LT(SecondsSince(start), 1.5);
    // Checked for this state only, since a streaming push may rightly deliver more results between
    // the count and the stop.
    if (state == StopState::MidPacket) {
        EXPECT_EQ(recorder.ResultCount(), results) << "no partial frame delivered";
    }
}

INSTANTIATE_TEST_SUITE_P(States, FacePushStopTest,
                         ::testing::Values(StopState::Streaming, StopState::MidPacket, StopState::SilentLogin,
                                           StopState::CameraGone, StopState::SilentStreams));

// Readers sitting in their readability waits wake at the stop, so stops do not add up.
TEST_F(FacePushTest, StoppingSeveralSilentPushesInTurnIsPrompt) {
    constexpr int kPushes = 4;
    faces.SetSilent(true);
    thermal.SetSilent(true);
    mask.SetSilent(true);
    ZOVRA_FaceTempConfig config = RawConfig();
    std::vector<int32_t> pushes;
    for (int i = 0; i < kPushes; ++i) {
        // The pushes share one login and one recorder. Their handles stay out of the fixture's
        // push member, so the test has to stop each of them itself.
        pushes.push_back(ZOVRA_StartFaceAndTemperaturePush(login, &config, OnResult, OnMask, &recorder));
        ASSERT_GE(pushes.back(), 1);
    }
    ASSERT_TRUE(faces.WaitForStreams(kPushes, 8000));
    ASSERT_TRUE(thermal.WaitForStreams(kPushes, 8000));
    ASSERT_TRUE(mask.WaitForStreams(kPushes, 8000));
    const auto start = std::chrono::steady_clock::now();
    for (int32_t handle : pushes) EXPECT_TRUE(ZOVRA_StopFaceAndTemperaturePush(handle));
    // The same 1.5 s that a single stop is allowed. If each stop sat out a wait of 0.4 s, four in
    // turn would take 1.6 s and fail.
    EXPECT_LT(SecondsSince(start), 1.5);
}

TEST_F(FacePushTest, CleanupStopsARunningPush) {
    StartPush();
    faces.SetGenerator([] { return camsim::BuildFaceFramePacket({kFace}); }, 20);
    ASSERT_TRUE(WaitFor([&] { return recorder.ResultCount() > 3; }, 4000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZOVRA_Cleanup());
    EXPECT_LT(SecondsSince(start), 1.5);
    // ZOVRA_Cleanup has already ended the push, so TearDown must not stop it again.
    push = -1;
    const size_t results = recorder.ResultCount();
    // Ten generator intervals of 20 ms, enough for a surviving reader to show itself by raising
    // the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recorder.ResultCount(), results);
    ZOVRA_Init();
}

}  // namespace
