// HttpSession against camsim's HTTP service over loopback: the request as sent, the reply queries,
// the body in pieces, refused input, credentials, time-outs and the stop check.
#include "platform/HttpSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "camsim/CameraSim.h"
#include "camsim/HttpService.h"
#include "platform/Thread.h"
#include "support/LighttpdPeer.h"
#include "support/WineLimits.h"
#include "unit/platform/Loopback.h"

namespace zovra::platform {
namespace {

using camsim::Connection;
using camsim::HttpRequest;
using camsim::HttpService;
using test::SecondsSince;

// A new simulator and service for each test, so the recorded requests and the connection count
// belong to that test alone. Tests add their routes after the simulator has started.
class HttpSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The service is attached before Start, and the URLs are built from the address and port
        // that the two objects report.
        http_.Attach(sim_);
        ASSERT_TRUE(sim_.Start());
    }
    std::string Url(const std::string& target) const {
        return "http://" + sim_.Address() + ":" + std::to_string(http_.Port()) + target;
    }
    camsim::CameraSim sim_;
    HttpService http_{8080};
};

// i * 7 alone repeats every 256 bytes; i / 251 shifts the values as it goes on, so a lost or
// repeated block changes the content. Index 0 gives 0, while index 256 gives (1792 + 1) & 0xFF =
// 1.
std::string Pattern(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return body;
}

TEST_F(HttpSessionTest, SendsAgentHeadersAndVersionAsSetAndReadsTheReply) {
    const std::string body = Pattern(300 * 1024);  // several times the session's pause limit
    http_.Route("/file", [&](const HttpRequest&, Connection& c) {
        // The spaces around the value and the capitals in the name are there for the lookup below,
        // which must trim the one and ignore the other.
        HttpService::Reply(c, "200 OK", "application/octet-stream", body, "X-Camera:  one \r\n");
    });
    HttpSession session;
    ASSERT_TRUE(session.SetAgent("GetTest"));
    ASSERT_TRUE(session.SetHeader("Range: bytes=1-"));
    ASSERT_TRUE(session.SetHeader("range:bytes=10000000-"));  // replaces the first by name
    ASSERT_TRUE(session.SetHeader("Accept-Language: zh-CN"));
    session.SetHttp10(true);
    ASSERT_EQ(session.Open(Url("/file?a=1&b=2")), HttpResult::Ok);
    EXPECT_EQ(session.Status(), 200);
    EXPECT_EQ(session.ContentLength(), static_cast<int64_t>(body.size()));
    EXPECT_EQ(session.Header("x-camera"), "one");
    EXPECT_FALSE(session.HasHeader("X-Missing"));

    std::string got;
    char piece[1024];
    int n = 0;
    // Read gives a positive count for a piece, 0 at the end of the body and -1 on failure, so the
    // value that ends the loop must be checked too.
    while ((n = session.Read(piece, sizeof piece)) > 0) {
        ASSERT_LE(n, 1024);
        got.append(piece, static_cast<size_t>(n));
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(session.LastResult(), HttpResult::Ok);
    // Compared as a bool, so a mismatch doesn't print two bodies of 300 KiB.
    EXPECT_TRUE(got == body);

    auto requests = http_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& request = requests[0];
    EXPECT_EQ(request.target, "/file?a=1&b=2");
    EXPECT_EQ(request.version, "HTTP/1.0");
    EXPECT_EQ(request.Header("User-Agent"), "GetTest");
    EXPECT_EQ(request.Header("Range"), "bytes=10000000-");
    EXPECT_EQ(request.Header("Accept-Language"), "zh-CN");
    // The session adds no Accept header of its own.
    EXPECT_FALSE(request.HasHeader("Accept"));
    int ranges = 0;
    // Both spellings are counted, since the request must carry a single range header whichever of
    // the two names it keeps.
    for (const std::string& line : request.HeaderLines()) ranges += line.rfind("range", 0) == 0 || line.rfind("Range", 0) == 0;
    EXPECT_EQ(ranges, 1);
}

TEST_F(HttpSessionTest, ControlCharactersAreRefusedBeforeAnythingIsSent) {
    http_.Route("/x", [](const HttpRequest&, Connection& c) { HttpService::Reply(c, "200 OK", "text/plain", "x"); });
    HttpSession session;
    // A line end inside a value would start a new header line in the request. The setters refuse
    // the whole value and don't trim it, and they also turn down a tab and a header without a
    // colon.
    EXPECT_FALSE(session.SetAgent("Agent\r\n"));
    EXPECT_FALSE(session.SetHeader("Accept: */*\r\n"));
    EXPECT_FALSE(session.SetHeader("X-A: 1\r\nX-B: 2"));
    EXPECT_FALSE(session.SetHeader("X-Tab:\tvalue"));
    EXPECT_FALSE(session.SetHeader("no colon"));
    EXPECT_FALSE(session.SetCredentials("user\r\nX-Injected: 1", "pw"));
    for (const char* url : {"/x\r\nX-Injected: 1", "/x\n", "/x\x7f", "/x\x01"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(session.Open(Url(url)), HttpResult::BadInput);
        // Without a successful Open there is nothing to read, and the answer is -1 even for an
        // empty buffer.
        EXPECT_EQ(session.Read(nullptr, 0), -1);
    }
    // The URL is checked before connecting, so the four refused Opens made no connection at all.
    EXPECT_EQ(sim_.AcceptedConnections(), 0);
}

TEST_F(HttpSessionTest, BasicChallengeIsAnsweredWithTheCredentials) {
    http_.Route("/secret", [](const HttpRequest& request, Connection& c) {
        // Basic credentials are split at the first colon, so a password may hold one itself.
        if (!request.BasicAuthorised("admin", "pa:ss")) {
            HttpService::ReplyUnauthorised(c);
            return;
        }
        HttpService::Reply(c, "200 OK", "text/plain", "granted");
    });
    struct Case {
        const char* user;
        const char* password;
        int status;
    } cases[] = {{"admin", "pa:ss", 200}, {"admin", "wrong", 401}, {"", "", 401}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + std::string("/") + c.password);
        HttpSession session;
        // An empty user and password are accepted here, yet they don't satisfy the server and the
        // reply stays 401.
        ASSERT_TRUE(session.SetCredentials(c.user, c.password));
        // Open reports whether a reply arrived, not what it says: a 401 is still Ok, and callers
        // must look at Status.
        ASSERT_EQ(session.Open(Url("/secret")), HttpResult::Ok);
        EXPECT_EQ(session.Status(), c.status);
        // Zero-filled and longer than the 7 bytes expected, so the text is terminated for the
        // string comparison.
        char text[16] = {};
        if (c.status == 200) {
            EXPECT_EQ(session.Read(text, sizeof text), 7);
            EXPECT_STREQ(text, "granted");
        }
    }
}

TEST_F(HttpSessionTest, ReplyQueriesWithoutLengthAndWithAShortBody) {
    // With no length given, the body ends where the connection closes, so closing is a normal end
    // here.
    http_.Route("/nolength", [](const HttpRequest&, Connection& c) {
        std::string text = "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\nbody without length";
        c.Send(text.data(), text.size());
    });
    // Promises 100 bytes and sends 40, so here the same closing is an error.
    http_.Route("/short", [](const HttpRequest&, Connection& c) {
        std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + std::string(40, 'a');
        c.Send(text.data(), text.size());
    });
    http_.Route("/notanumber", [](const HttpRequest&, Connection& c) {
        std::string text = "HTTP/1.0 404 Not Found\r\nContent-Length: x12\r\n\r\n";
        c.Send(text.data(), text.size());
    });
    {
        HttpSession session;
        ASSERT_EQ(session.Open(Url("/nolength")), HttpResult::Ok);
        EXPECT_EQ(session.ContentLength(), -1);
        std::string got;
        // The body has 19 bytes, so a buffer of 8 needs at least three reads.
        char piece[8];
        int n = 0;
        while ((n = session.Read(piece, sizeof piece)) > 0) got.append(piece, static_cast<size_t>(n));
        EXPECT_EQ(n, 0);
        EXPECT_EQ(got, "body without length");
    }
    {
        HttpSession session;
        ASSERT_EQ(session.Open(Url("/short")), HttpResult::Ok);
        EXPECT_EQ(session.ContentLength(), 100);
        char piece[200];
        int total = 0;
        int n = 0;
        while ((n = session.Read(piece, sizeof piece)) > 0) total += n;
        // The 40 bytes that did arrive are handed out first; the error comes with the read after
        // them.
        EXPECT_EQ(total, 40);
        EXPECT_EQ(n, -1);
        EXPECT_EQ(session.LastResult(), HttpResult::ReadFailed);
    }
    {
        HttpSession session;
        ASSERT_EQ(session.Open(Url("/notanumber")), HttpResult::Ok);
        EXPECT_EQ(session.Status(), 404);
        // A length that isn't a number is reported as -1, just like a missing one.
        EXPECT_EQ(session.ContentLength(), -1);
    }
}

TEST_F(HttpSessionTest, NoListenerIsAConnectFailure) {
    HttpSession session;
    // Keeps the test short on a system that doesn't refuse the connection at once. A refusal must
    // be told apart from TimedOut.
    session.SetTimeout(2000);
    const std::string url = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
    EXPECT_EQ(session.Open(url), HttpResult::ConnectFailed);
}

TEST_F(HttpSessionTest, TimeOutBoundsASilentServer) {
    http_.Route("/silent", [](const HttpRequest&, Connection& c) { camsim::HoldConnection(c); });
    // Sends the head and 3 bytes of 1000, then holds the connection, so Open succeeds and the wait
    // falls into Read.
    http_.Route("/stall", [](const HttpRequest&, Connection& c) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc";
        c.Send(head.data(), head.size());
        camsim::HoldConnection(c);
    });
    HttpSession session;
    session.SetTimeout(500);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.Open(Url("/silent")), HttpResult::TimedOut);
    // The lower bound shows that the failure came from waiting and not from an early error.
    EXPECT_GE(SecondsSince(start), 0.4);
    EXPECT_LT(SecondsSince(start), 4.0);

    ASSERT_EQ(session.Open(Url("/stall")), HttpResult::Ok);
    char piece[64];
    // Read hands out the 3 bytes it has and doesn't wait to fill the 64.
    EXPECT_EQ(session.Read(piece, sizeof piece), 3);
    // Measured anew: the time-out applies to this read, not to the session as a whole.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.Read(piece, sizeof piece), -1);
    EXPECT_EQ(session.LastResult(), HttpResult::TimedOut);
    EXPECT_GE(SecondsSince(start), 0.4);
    EXPECT_LT(SecondsSince(start), 4.0);
}

// Without a time-out a slow camera is waited for as long as it takes; only the stop check ends it.
TEST_F(HttpSessionTest, StopCheckEndsAStalledTransferThatHasNoTimeOut) {
    // Must come before Open: where a blocked read can't be aborted, the loop below would not
    // return.
    const std::string why = testsupport::WineLacks("a way to abort a WinINet read blocked without a time-out");
    if (!why.empty()) GTEST_SKIP() << why;
    http_.Route("/stall", [](const HttpRequest&, Connection& c) {
        std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 5000000\r\n\r\n" + std::string(5000, 'z');
        c.Send(head.data(), head.size());
        camsim::HoldConnection(c);
    });
    // Atomic because the stopper thread writes it while the session's check reads it. It is
    // declared before the session, so it outlives the check that refers to it.
    std::atomic<bool> stop{false};
    HttpSession session;
    session.SetStopCheck([&stop] { return stop.load(); });
    ASSERT_EQ(session.Open(Url("/stall")), HttpResult::Ok);
    char piece[2047];
    int total = 0;
    int n = 0;
    std::thread stopper([&stop] {
        // The 5000 bytes arrive well before this, so the stop meets a Read that is blocked with no
        // data coming.
        SleepMs(1500);
        stop = true;
    });
    auto start = std::chrono::steady_clock::now();
    while ((n = session.Read(piece, sizeof piece)) > 0) total += n;
    double waited = SecondsSince(start);
    // Joined ahead of the checks, since destroying a thread that is still joinable ends the whole
    // program.
    stopper.join();
    // Stopping loses nothing that had already arrived.
    EXPECT_EQ(total, 5000);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(session.LastResult(), HttpResult::Stopped);
    EXPECT_GE(waited, 1.2);  // it did wait for the camera
    EXPECT_LT(waited, 4.0);  // and the stop ended the wait within about a second
}

// A real server's challenges: Basic and Digest answered from the credentials, and a caller's own
// Basic header giving way to Digest where the server asks for it.
TEST(HttpSessionServerTest, AnswersBasicAndDigestChallengesOfARealServer) {
    if (!testsupport::LighttpdPeer::Available()) GTEST_SKIP() << "lighttpd is not installed";
    testsupport::LighttpdPeer web;
    web.AddFile("basic/file.bin", "basic body");
    web.AddFile("digest/file.bin", "digest body");
    web.RequireAuth("/basic/", "basic", "admin", "s3cret");
    web.RequireAuth("/digest/", "digest", "admin", "s3cret");
    ASSERT_TRUE(web.Start("127.0.0.1")) << web.ErrorLog();
    // Where ownBasicHeader is set, the caller's header comes on top of the session's credentials.
    // The header's password is right in each such row, so the 401 in the last row shows that for
    // Digest the credentials decide and the header doesn't.
    struct Case {
        const char* path;
        const char* password;
        bool ownBasicHeader;
        int status;
        const char* body;
    } cases[] = {
        {"/basic/file.bin", "s3cret", false, 200, "basic body"},
        {"/digest/file.bin", "s3cret", false, 200, "digest body"},
        {"/digest/file.bin", "s3cret", true, 200, "digest body"},
        {"/basic/file.bin", "s3cret", true, 200, "basic body"},
        {"/digest/file.bin", "wrong", false, 401, nullptr},
        {"/digest/file.bin", "wrong", true, 401, nullptr},
    };
    const std::string noDigest = testsupport::WineLacks(testsupport::kWineDigest);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.password + (c.ownBasicHeader ? " own header" : ""));
        // Leaves out the Digest rows and keeps the Basic ones running; the skip is reported after
        // the loop.
        if (std::string(c.path).rfind("/digest/", 0) == 0 && !noDigest.empty()) continue;
        HttpSession session;
        session.SetTimeout(3000);
        ASSERT_TRUE(session.SetCredentials("admin", c.password));
        // "admin:s3cret"
        if (c.ownBasicHeader) {
            ASSERT_TRUE(session.SetHeader("Authorization: Basic YWRtaW46czNjcmV0"));
        }
        ASSERT_EQ(session.Open(web.Url(c.path)), HttpResult::Ok);
        EXPECT_EQ(session.Status(), c.status);
        // The refused rows have no expected body, as the text of the error page is the server's
        // own.
        if (c.body != nullptr) {
            char text[64] = {};
            // One byte is held back so that the zero at the end survives. The bodies are short
            // enough to be expected from a single Read.
            EXPECT_EQ(session.Read(text, sizeof text - 1), static_cast<int>(std::strlen(c.body)));
            EXPECT_STREQ(text, c.body);
            // The length is asked for after the body has been read, so it must remain available.
            EXPECT_EQ(session.ContentLength(), static_cast<int64_t>(std::strlen(c.body)));
        }
    }
    // Placed last so that the Basic rows have been checked; a failure among them still counts as a
    // failure despite the skip.
    if (!noDigest.empty()) GTEST_SKIP() << "the Digest cases: " << noDigest;
}

}  // namespace
}  // namespace zovra::platform
