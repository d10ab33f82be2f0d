// Picture capture against camsim's snapshot service and a real web server (lighttpd, Basic and
// Digest), over loopback.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "camsim/HttpService.h"
#include "camsim/RecordSearchService.h"
#include "camsim/SnapshotService.h"
#include "media/PictureFetch.h"
#include "support/LibraryFixture.h"
#include "support/LighttpdPeer.h"
#include "support/ProcessResources.h"
#include "support/ResourceRounds.h"
#include "support/WineLimits.h"

using camsim::SnapshotService;
using testsupport::SecondsSince;

namespace {

// Held in 32 bits because one test adds 0x10000 to it: 8080 + 65536 = 73616, whose low 16 bits are
// 8080 again.
constexpr uint32_t kPort = 8080;

// The pattern repeats only every 256 bytes, since 13 is odd, so a piece that is lost or shifted
// shows up in the memcmp unless it moved by a multiple of 256. For example byte 2 is 2 * 13 + 5 =
// 31 and byte 20 is 265, stored as 9. The size must be at least 2, as the first two bytes are
// overwritten unconditionally.
std::string Picture(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + 5);
    // FF D8 is the JPEG start marker. Nothing after it is real JPEG data, so these bytes suit
    // transfer tests but cannot be decoded.
    bytes[0] = '\xFF';
    bytes[1] = '\xD8';
    return bytes;
}

class PictureCapture : public testsupport::LibraryFixture {
protected:
    // The HTTP service is attached before the base SetUp and the login comes after it. This login
    // is the single accepted connection that RefusalsBeforeAnyRequest later counts.
    void SetUp() override {
        http.Attach(sim);
        LibraryFixture::SetUp();
        login = Login(SnapshotService::kDefaultUser, SnapshotService::kDefaultPassword);
        ASSERT_GT(login, 0);
    }
    // Must stay declared above snapshots, which is constructed from it: members are built in the
    // order of their declaration and destroyed in reverse.
    camsim::HttpService http{kPort};
    SnapshotService snapshots{http};
    int32_t login = -1;
};

// Each row sets the service's mode and the buffer size the library is told. A positive result is
// the number of picture bytes stored; the failure codes are taken to be not positive, which is how
// the loop chooses its checks.
TEST_F(PictureCapture, EveryResultOfTheFetch) {
    const std::string picture = Picture(20000);
    snapshots.SetPicture(picture);
    struct Case {
        const char* what;
        SnapshotService::Mode mode;
        uint32_t bufferSize;
        int32_t result;
    } cases[] = {
        {"exact buffer", SnapshotService::Mode::Normal, 20000, 20000},
        {"larger buffer", SnapshotService::Mode::Normal, 512000, 20000},
        {"one byte short", SnapshotService::Mode::Normal, 19999, ZOVRA_PIC_TOO_LARGE},
        {"no length", SnapshotService::Mode::NoLength, 512000, ZOVRA_PIC_NO_LENGTH},
        {"short body", SnapshotService::Mode::ShortBody, 512000, ZOVRA_PIC_SHORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        snapshots.SetMode(c.mode);
        // Sixteen guard bytes lie past the size given to the library, so a write beyond the limit
        // is seen and does not corrupt the heap. In the first row 20016 bytes are allocated, 20000
        // are announced, and byte 20000 must still be 0xAB.
        std::vector<uint8_t> buffer(c.bufferSize + 16, 0xAB);
        EXPECT_EQ(ZOVRA_CapturePicture(login, buffer.data(), c.bufferSize, 3000, kPort), c.result);
        if (c.result > 0) {
            EXPECT_EQ(std::memcmp(buffer.data(), picture.data(), picture.size()), 0);
            EXPECT_EQ(buffer[picture.size()], 0xAB);  // nothing stored beyond the picture
        } else {
            // A short body may have left a partial picture, so only the bytes from 20000 on are
            // checked there. In the other failures the check starts at byte 0: a picture that is
            // too large or has no length must be refused before anything is stored.
            const size_t touched = c.mode == SnapshotService::Mode::ShortBody ? picture.size() : 0;
            for (size_t i = touched; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAB) << "byte " << i;
        }
    }
    EXPECT_EQ(ZOVRA_GetLastError(), 0u);  // the fetch's codes set none
}

TEST_F(PictureCapture, SilentOrAbsentCameraIsASendFailureWithinTheTimeOut) {
    snapshots.SetMode(SnapshotService::Mode::Silent);
    std::vector<uint8_t> buffer(1000);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZOVRA_CapturePicture(login, buffer.data(), 1000, 700, kPort), ZOVRA_PIC_SEND);
    // The lower limit shows that the call really waited; it lies under the 700 ms time-out to
    // leave room for timer differences.
    EXPECT_GE(SecondsSince(start), 0.5);
    EXPECT_LT(SecondsSince(start), 4.0);

    snapshots.SetMode(SnapshotService::Mode::Stall);  // head, a few bytes, then nothing
    std::vector<uint8_t> large(512000);
    start = std::chrono::steady_clock::now();
    // Here the head of the reply has arrived, so the result is PIC_SHORT, where the camera that
    // sent nothing gave PIC_SEND.
    EXPECT_EQ(ZOVRA_CapturePicture(login, large.data(), 512000, 700, kPort), ZOVRA_PIC_SHORT);
    EXPECT_LT(SecondsSince(start), 4.0);

    // Nothing listens on this port of the camera.
    EXPECT_EQ(ZOVRA_CapturePicture(login, buffer.data(), 1000, 700, kPort + 1), ZOVRA_PIC_SEND);
    // Only the low 16 bits of the port count.
    snapshots.SetMode(SnapshotService::Mode::Normal);
    // Port 73616 is cut to 8080, so the request reaches the service. No picture was set in this
    // test, hence the default picture's size.
    EXPECT_EQ(ZOVRA_CapturePicture(login, large.data(), 512000, 700, kPort + 0x10000),
              static_cast<int32_t>(SnapshotService::DefaultPicture().size()));
}

// Cameras that send a little inside each 500 ms time-out for half a minute or more: the picture
// fetch (its body a byte every 200 ms) and the record search (its head a header line every 440 ms)
// end at four time-outs (2 s) all the same.
camsim::HttpService::Handler Trickle(std::string head, std::string rest, int intervalMs) {
    // The texts are captured by value because the handler runs after Trickle has returned. If the
    // head cannot be sent, the dripping is not started.
    return [head, rest, intervalMs](const camsim::HttpRequest&, camsim::Connection& c) {
        if (c.Send(head.data(), head.size())) c.SendDripping({rest.begin(), rest.end()}, intervalMs);
    };
}

TEST_F(PictureCapture, ATricklingPictureEndsAtFourTimesTheTimeOut) {
    // 150 bytes at 200 ms each would take 30 s, and no gap reaches 500 ms, so a limit on single
    // waits would not end the fetch. At 2 s only about ten bytes have come, which makes the result
    // PIC_SHORT.
    http.Route("/jpgmulreq/1/image.jpg", Trickle("HTTP/1.0 200 OK\r\nContent-Length: 150\r\n\r\n", Picture(150), 200));
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> buffer(1000);
    EXPECT_EQ(ZOVRA_PIC_SHORT, ZOVRA_CapturePicture(login, buffer.data(), 1000, 500, kPort));
    EXPECT_GE(SecondsSince(start), 1.8);
    EXPECT_LT(SecondsSince(start), 3.5);
}

TEST_F(PictureCapture, ATricklingRecordSearchEndsAtFourTimesTheTimeOut) {
    const std::string why = testsupport::WineLacks(testsupport::kWineHttpAbort);
    if (!why.empty()) GTEST_SKIP() << why;
    std::string lines;
    // Each line is 11 bytes, so at 40 ms a byte it takes 440 ms, and all hundred take 44 s. None
    // is the blank line that ends a head, so the reply never gets as far as a body.
    for (int i = 0; i < 100; ++i) lines += "X-Wait: 1\r\n";
    http.Route("/cgi/record_get", Trickle("HTTP/1.1 200 OK\r\n", lines, 40));
    const auto start = std::chrono::steady_clock::now();
    ZOVRA_RecordSearchCond condition{0, 10, 500, kPort};
    const int32_t handle = ZOVRA_FindFile(login, &condition);
    EXPECT_GE(SecondsSince(start), 1.8);
    EXPECT_LT(SecondsSince(start), 3.5);
    ZOVRA_VideoClipInfo clip;
    // The handle itself is not judged; what matters is that no clip can be read through it.
    EXPECT_EQ(-1, ZOVRA_FindNextFile(handle, &clip));
}

TEST_F(PictureCapture, RequestCarriesTheCamerasHeadersWithoutLineBreaksInThem) {
    std::vector<uint8_t> buffer(512000);
    ASSERT_GT(ZOVRA_CapturePicture(login, buffer.data(), 512000, 3000, kPort), 0);
    auto requests = http.RequestsFor(SnapshotService::kPath);
    ASSERT_EQ(requests.size(), 1u);  // the Basic header is sent at once, no challenge needed
    const camsim::HttpRequest& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/jpgmulreq/1/image.jpg?key=0&lq=0");
    EXPECT_EQ(request.version, "HTTP/1.0");
    std::vector<std::string> expected = {
        "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0; QQBrowser/7.6.21109.400)",
        "Accept: text/html, application/xhtml+xml, */*",
        "Accept-Language: zh-CN",
        "Content-Type: multipart/form-data; boundary=---------------------------7de37494e0ab0",
        "Accept-Encoding: gzip, deflate",
        "Authorization: Basic YWRtaW46YWRtaW4=",  // admin:admin
    };
    std::vector<std::string> lines = request.HeaderLines();
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        EXPECT_FALSE(line.empty());
    }
    for (const std::string& header : expected) {
        int seen = 0;
        // The comparison adds 1 for each equal line, so a header that is sent twice fails the test
        // just as a missing one does.
        for (const std::string& line : lines) seen += line == header;
        EXPECT_EQ(seen, 1) << header;
    }
    // The head ends at the first blank line: no header spilled a line break into the request.
    EXPECT_EQ(request.head.find("\r\n\r\n"), request.head.size() - 4);
    EXPECT_EQ(request.head.find("\r\n\r\n\r\n"), std::string::npos);

    // Refused credentials: a 401 without body is a reply without a usable length.
    snapshots.SetCredentials("admin", "other");
    EXPECT_EQ(ZOVRA_CapturePicture(login, buffer.data(), 512000, 3000, kPort), ZOVRA_PIC_NO_LENGTH);
}

TEST_F(PictureCapture, RefusalsBeforeAnyRequest) {
    std::vector<uint8_t> buffer(1000);
    EXPECT_EQ(ZOVRA_CapturePicture(login, nullptr, 1000, 3000, kPort), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_PARAM));
    EXPECT_EQ(ZOVRA_CapturePicture(login + 100, buffer.data(), 1000, 3000, kPort), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_HANDLE));
    // Texts that would break the request apart never reach the camera.
    const std::string address = sim.Address();
    // FetchPicture is called directly so that a line break can be put into one argument at a time:
    // in the address it gives PIC_REQUEST, in the user name PIC_CONNECT.
    EXPECT_EQ(zovra::FetchPicture((address + "\r\nX-Injected: 1").c_str(), kPort, buffer.data(), 1000, 3000, "admin",
                                  "admin"),
              ZOVRA_PIC_REQUEST);
    EXPECT_EQ(zovra::FetchPicture(address.c_str(), kPort, buffer.data(), 1000, 3000, "admin\r\nX-Injected: 1", "admin"),
              ZOVRA_PIC_CONNECT);
    EXPECT_EQ(sim.AcceptedConnections(), 1);  // the login's own
    EXPECT_TRUE(http.Requests().empty());
    ASSERT_TRUE(ZOVRA_Cleanup());
    // After clean-up the call returns 0, not the -1 of the refusals above, so a caller has to read
    // the last error to learn the reason.
    EXPECT_EQ(ZOVRA_CapturePicture(login, buffer.data(), 1000, 3000, kPort), 0);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_NOT_INIT));
    ASSERT_TRUE(ZOVRA_Init());
}

TEST_F(PictureCapture, RealServerWithBasicAndWithDigest) {
    if (!testsupport::LighttpdPeer::Available()) GTEST_SKIP() << "lighttpd is not installed";
    const std::string picture = Picture(70000);
    struct Case {
        const char* method;
        const char* password;
        // Zero marks a row whose login must be refused; it is not the value expected from the
        // capture.
        int32_t result;
    } cases[] = {{"basic", "admin", 70000}, {"digest", "admin", 70000}, {"digest", "wrong", 0}};
    const std::string noDigest = testsupport::WineLacks(testsupport::kWineDigest);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.password);
        if (std::string(c.method) == "digest" && !noDigest.empty()) continue;
        testsupport::LighttpdPeer web;
        web.AddFile("jpgmulreq/1/image.jpg", picture);
        web.RequireAuth("/jpgmulreq/", c.method, "admin", "admin");
        // The web server listens on the simulated camera's address because the capture takes only
        // a port and goes to the address of the login.
        ASSERT_TRUE(web.Start(sim.Address())) << web.ErrorLog();
        // The capture has no credentials of its own, so every row logs in anew with its password.
        // That login must succeed even with the wrong one, so that the refusal comes from the web
        // server.
        const int32_t session = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", c.password, 0);
        ASSERT_GT(session, 0);
        std::vector<uint8_t> buffer(512000);
        const int32_t result = ZOVRA_CapturePicture(session, buffer.data(), 512000, 3000, web.Port());
        if (c.result > 0) {
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(std::memcmp(buffer.data(), picture.data(), picture.size()), 0);
        } else {
            // Refused: the status is not examined, so what comes back is the server's own
            // refusal page, never the picture.
            EXPECT_NE(result, static_cast<int32_t>(picture.size()));
            // The buffer starts as zeros and the picture with FF D8, so this also holds if nothing
            // was stored.
            EXPECT_NE(std::memcmp(buffer.data(), picture.data(), 16), 0);
        }
    }
    // Reported after the loop, so that the Basic case has run even where Digest is lacking.
    if (!noDigest.empty()) GTEST_SKIP() << "the Digest cases: " << noDigest;
}

// The HTTP client keeps no descriptor or thread once the searches and captures are over and the
// library is cleaned up. The first round lets the HTTP client's one-time set-up happen.
TEST(MediaHttpResources, NothingLeftAfterCleanup) {
    ZOVRA_NEED_LOW_PORTS();
    // Everything a round uses is created inside the lambda, so it is destroyed again before the
    // next round.
    testsupport::ExpectRoundsGiveEverythingBack([] {
        camsim::CameraSim sim;
        // Port 80 is served because the search condition below has zeros where the trickling
        // search gave its time-out and port.
        camsim::HttpService http{80};
        SnapshotService snapshots{http};
        camsim::RecordSearchService records{http};
        records.SetClips({{"a", "1", "1", "2"}});
        http.Attach(sim);
        ASSERT_TRUE(sim.Start());
        ASSERT_TRUE(ZOVRA_Init());
        const int32_t login = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "admin", 0);
        ASSERT_GT(login, 0);
        std::vector<uint8_t> buffer(512000);
        EXPECT_GT(ZOVRA_CapturePicture(login, buffer.data(), 512000, 3000, 80), 0);
        ZOVRA_RecordSearchCond condition{0, 10, 0, 0};
        const int32_t open = ZOVRA_FindFile(login, &condition);  // left open for the clean-up
        EXPECT_GT(open, 0);
        EXPECT_GT(ZOVRA_FindFile(login, &condition), 0);
        ASSERT_TRUE(ZOVRA_Cleanup());
        // camsim keeps the sockets of accepted connections until it stops, and they would
        // otherwise count as left over.
        sim.Stop();
    });
}

}  // namespace
