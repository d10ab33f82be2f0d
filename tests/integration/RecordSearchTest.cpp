// Record search against camsim's web server and a real one (lighttpd, Digest), over loopback.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "camsim/HttpService.h"
#include "camsim/RecordSearchService.h"
#include "support/LibraryFixture.h"
#include "support/LighttpdPeer.h"
#include "support/WineLimits.h"

using camsim::RecordSearchService;
using testsupport::SecondsSince;
using Clip = camsim::RecordSearchService::Clip;

namespace {

// Runs record searches against web servers and checks the request sent, the clips parsed from the
// XML reply and the life of the search handles. Two simulated web services are attached to the
// camera, on ports 80 and 8081, and each test sets what they answer. A search fetches its whole
// reply before the call returns its handle; the clips are then read one by one through that
// handle. A failed or unusable reply still yields a valid handle, just one without records, so
// tests check the handle and the clip count separately. The last test swaps the simulated service
// for lighttpd.
class RecordSearch : public testsupport::LibraryFixture {
protected:
    void SetUp() override {
        http.Attach(sim);
        other.Attach(sim);
        LibraryFixture::SetUp();
        // The session's user and password are reused for the web requests, so they have to match
        // what the record service expects.
        login = Login(RecordSearchService::kDefaultUser, RecordSearchService::kDefaultPassword);
        ASSERT_GT(login, 0);
    }
    // The defaults give a window wide enough for the clips used here, with time-out and port left
    // at 0 for the library to fill in.
    int32_t Find(int32_t start = 0, int32_t end = 2000000000, uint32_t timeout = 0, uint32_t port = 0) {
        ZOVRA_RecordSearchCond condition{start, end, timeout, port};
        return ZOVRA_FindFile(login, &condition);
    }
    // Reads until the first nonzero result. An unknown handle gives an empty list as well, which
    // is why callers that care check the handle themselves. The search is not closed here.
    std::vector<ZOVRA_VideoClipInfo> All(int32_t handle) {
        std::vector<ZOVRA_VideoClipInfo> clips;
        ZOVRA_VideoClipInfo clip;
        while (ZOVRA_FindNextFile(handle, &clip) == 0) clips.push_back(clip);
        return clips;
    }
    // The body stays set in the service after the search. The check on the handle is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    std::vector<ZOVRA_VideoClipInfo> Search(const std::string& body) {
        records.SetRawBody(body);
        int32_t handle = Find();
        EXPECT_GT(handle, 0);
        return All(handle);
    }
    camsim::HttpService http{80};
    // Each record service is built on the web service declared just before it, so the order of
    // these members matters.
    RecordSearchService records{http};
    camsim::HttpService other{8081};
    RecordSearchService otherRecords{other};
    int32_t login = -1;
};

TEST_F(RecordSearch, AsksForTheWindowAndHandsOutEveryClipInOrder) {
    // The name field has room for 63 bytes and a terminator. One name fills it exactly and the
    // other, at 66 bytes, is three too long.
    const std::string name63(63, 'n');
    records.SetClips({
        {"first & <one>", "1", "-50", "100"},
        {name63, "2", "200", "300"},
        {name63 + "XYZ", "-3", "400", "500"},
        {"late", "4", "900000", "900100"},  // outside the window: the camera leaves it out
    });
    const int32_t handle = Find(-100, 600);
    ASSERT_GT(handle, 0);

    auto requests = http.RequestsFor(RecordSearchService::kPath);
    ASSERT_FALSE(requests.empty());
    // Negative times go into the query as plain signed decimals.
    EXPECT_EQ(requests.back().target, "/cgi/record_get?Channel=1&Group=RecordSearch&StartTime=-100&EndTime=600");
    EXPECT_EQ(requests.back().Header("User-Agent"), "HttpPost");
    EXPECT_TRUE(requests.back().BasicAuthorised("admin", "admin"));

    auto clips = All(handle);
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_STREQ(clips[0].SessionName, "first & <one>");
    EXPECT_EQ(clips[0].Type, 1);
    EXPECT_EQ(clips[0].StartTime, -50);
    EXPECT_EQ(clips[0].EndTime, 100);
    EXPECT_EQ(std::string(clips[1].SessionName), name63);  // exactly 63 bytes stand whole
    EXPECT_EQ(std::string(clips[2].SessionName), name63);  // longer ones are cut there
    EXPECT_EQ(clips[2].Type, -3);
    for (const auto& clip : clips) {
        // The struct that All passes in is not cleared beforehand, so the terminator and the zero
        // reserved bytes have to be written by the library.
        EXPECT_EQ(clip.SessionName[63], '\0');
        for (uint8_t byte : clip.reserved) EXPECT_EQ(byte, 0);
    }
    // Past the last record, and as often as asked.
    ZOVRA_VideoClipInfo clip;
    EXPECT_EQ(ZOVRA_FindNextFile(handle, &clip), -1);
    EXPECT_EQ(ZOVRA_FindNextFile(handle, &clip), -1);
    EXPECT_TRUE(ZOVRA_FindClose(handle));
}

TEST_F(RecordSearch, PortStandsInTheUrlAndTimeOutDefaultsTo3000) {
    otherRecords.SetClips({{"on 8081", "0", "1", "2"}});
    auto clips = All(Find(0, 10, 0, 8081));
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_STREQ(clips[0].SessionName, "on 8081");
    ASSERT_FALSE(other.RequestsFor(RecordSearchService::kPath).empty());
    // Nothing reached port 80, so the port in the condition replaces the default one.
    EXPECT_TRUE(http.Requests().empty());

    // A camera that never answers: the search ends at its time-out with a handle and no records.
    http.Route(RecordSearchService::kPath, [](const camsim::HttpRequest&, camsim::Connection& c) {
        camsim::HoldConnection(c);
    });
    struct Case {
        uint32_t timeout;
        double atLeast, below;
    } cases[] = {{0, 2.5, 8.0}, {600, 0.4, 2.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        auto start = std::chrono::steady_clock::now();
        const int32_t handle = Find(0, 10, c.timeout, 0);
        const double took = SecondsSince(start);
        EXPECT_GT(handle, 0);
        EXPECT_TRUE(All(handle).empty());
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.below);
    }
}

TEST_F(RecordSearch, RepliesThatHoldNoUsableClipsGiveAnEmptyHandle) {
    // A complete, valid clip, so that in each case the surroundings alone decide whether it
    // counts.
    const std::string clip =
        "<VideoClip><SessionName><string>a</string></SessionName><Type><int>1</int></Type>"
        "<StartTime><int>10</int></StartTime><EndTime><int>20</int></EndTime></VideoClip>";
    struct Case {
        const char* what;
        std::string body;
        size_t clips;
    } cases[] = {
        {"no clip", "<?xml version=\"1.0\"?><RecordSearch></RecordSearch>", 0},
        {"another root", "<Other>" + clip + "</Other>", 0},
        {"clips one level too deep", "<RecordSearch><List>" + clip + "</List></RecordSearch>", 0},
        {"truncated", "<RecordSearch>" + clip + clip.substr(0, 40), 0},
        {"not XML", "HTTP garbage <<<>>> &&&", 0},
        {"mismatched tags", "<RecordSearch>" + clip + "</Other>", 0},
        {"other elements between clips", "<RecordSearch><Count>2</Count>" + clip + "<x/>" + clip + "</RecordSearch>", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Search(c.body).size(), c.clips);
    }
}

TEST_F(RecordSearch, FieldsAreReadWhereverTheyStandAndMissingOnesReadAsZero) {
    // Four clips: fields out of order, fields missing or wrongly wrapped, numbers with odd text or
    // out of range, and a name with character entities.
    auto clips = Search(
        "<RecordSearch>"
        "<VideoClip><EndTime><int>20</int></EndTime><Type><int>7</int></Type>"
        "<SessionName><string>reordered</string></SessionName><StartTime><int>10</int></StartTime></VideoClip>"
        "<VideoClip><SessionName><string>no times</string></SessionName><Type><int>x12</int></Type>"
        "<StartTime><value>5</value></StartTime></VideoClip>"
        "<VideoClip><SessionName><b>bold</b></SessionName><Type><int>  +42abc</int></Type>"
        "<StartTime><int>99999999999</int></StartTime><EndTime><int>-99999999999</int></EndTime></VideoClip>"
        "<VideoClip><SessionName><string>a&amp;b&#65;</string></SessionName></VideoClip>"
        "</RecordSearch>");
    // A clip with missing or unreadable fields is kept, not dropped.
    ASSERT_EQ(clips.size(), 4u);
    EXPECT_STREQ(clips[0].SessionName, "reordered");
    EXPECT_EQ(clips[0].Type, 7);
    EXPECT_EQ(clips[0].StartTime, 10);
    EXPECT_EQ(clips[0].EndTime, 20);
    EXPECT_STREQ(clips[1].SessionName, "no times");
    EXPECT_EQ(clips[1].Type, 0);       // not a number
    EXPECT_EQ(clips[1].StartTime, 0);  // no "int" element
    EXPECT_EQ(clips[1].EndTime, 0);    // no element at all
    // The text stands in a "b" element where "string" is expected, so the name stays empty.
    EXPECT_STREQ(clips[2].SessionName, "");
    // Leading blanks and a plus sign are accepted, and reading stops at the first letter.
    EXPECT_EQ(clips[2].Type, 42);
    // Values beyond 32 bits are held at the nearest limit instead of wrapping round.
    EXPECT_EQ(clips[2].StartTime, INT32_MAX);
    EXPECT_EQ(clips[2].EndTime, INT32_MIN);
    EXPECT_STREQ(clips[3].SessionName, "a&bA");
}

TEST_F(RecordSearch, FailedFetchesGiveAHandleWithNoRecords) {
    const std::string document = RecordSearchService::Document({{"clip", "1", "1", "2"}});
    // Padded with blanks to an exact body size: below the limit it is read, at it refused.
    auto padded = [&](size_t size) { return document + std::string(size - document.size(), ' '); };
    EXPECT_EQ(Search(padded(1999999)).size(), 1u);
    EXPECT_EQ(Search(padded(2000000)).size(), 0u);
    records.SetRawBody("");

    struct Case {
        const char* what;
        std::string reply;
    } cases[] = {
        {"server error", camsim::HttpService::Response("500 Internal Server Error", "text/xml", document)},
        {"status 2000", "HTTP/1.1 2000 OK\r\nContent-Length: " + std::to_string(document.size()) + "\r\n\r\n" + document},
        {"closed at once", "\x01"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + document},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        records.SetRawReply(c.reply);
        const int32_t handle = Find();
        EXPECT_GT(handle, 0);
        EXPECT_TRUE(All(handle).empty());
    }
    records.SetRawReply("");
    // The service now wants another password than the one the session logged in with.
    records.SetCredentials("admin", "other");
    EXPECT_TRUE(All(Find()).empty());
    // One check at the end covers every search above, including the reads that returned -1.
    EXPECT_EQ(ZOVRA_GetLastError(), 0u);  // none of these sets a code
}

TEST_F(RecordSearch, HandlesAndTheirFailureCodes) {
    records.SetClips({{"a", "1", "1", "2"}, {"b", "1", "3", "4"}});
    const int32_t first = Find();
    const int32_t second = Find();
    ASSERT_GT(first, 0);
    EXPECT_EQ(second, first + 1);
    ZOVRA_VideoClipInfo clip;
    ASSERT_EQ(ZOVRA_FindNextFile(first, &clip), 0);
    EXPECT_STREQ(clip.SessionName, "a");
    // Each search has its own cursor.
    ASSERT_EQ(ZOVRA_FindNextFile(second, &clip), 0);
    EXPECT_STREQ(clip.SessionName, "a");
    // A null output is refused without moving the cursor: the next read still returns "b".
    EXPECT_EQ(ZOVRA_FindNextFile(first, nullptr), -1);
    ASSERT_EQ(ZOVRA_FindNextFile(first, &clip), 0);
    EXPECT_STREQ(clip.SessionName, "b");

    EXPECT_TRUE(ZOVRA_FindClose(first));
    EXPECT_EQ(ZOVRA_FindNextFile(first, &clip), -1);
    // Closing a handle a second time succeeds, whereas one that was not handed out is refused
    // below.
    EXPECT_TRUE(ZOVRA_FindClose(first));
    EXPECT_FALSE(ZOVRA_FindClose(second + 100));
    EXPECT_EQ(ZOVRA_FindNextFile(second + 100, &clip), -1);

    // The records stay after the session is gone.
    ASSERT_TRUE(ZOVRA_Logout(login));
    // The second search had read one clip before the logout and carries on from there.
    ASSERT_EQ(ZOVRA_FindNextFile(second, &clip), 0);
    EXPECT_STREQ(clip.SessionName, "b");

    ZOVRA_RecordSearchCond condition{0, 1, 0, 0};
    EXPECT_EQ(ZOVRA_FindFile(login, &condition), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_HANDLE));
    // A new login is used so that the missing condition is the one thing wrong with the call.
    EXPECT_EQ(ZOVRA_FindFile(Login(), nullptr), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_INVALID_PARAM));

    ASSERT_TRUE(ZOVRA_Cleanup());  // releases the open search
    EXPECT_EQ(ZOVRA_FindFile(1, &condition), -1);
    EXPECT_EQ(ZOVRA_GetLastError(), static_cast<uint32_t>(ZOVRA_ERR_NOT_INIT));
    EXPECT_EQ(ZOVRA_FindNextFile(second, &clip), -1);
    // After the clean-up the handle is unknown, so closing it fails, unlike the repeated close
    // above.
    EXPECT_FALSE(ZOVRA_FindClose(second));
    ASSERT_TRUE(ZOVRA_Init());
    login = Login();
    // Handles keep counting across a clean-up.
    EXPECT_GT(Find(), second);
}

// A real web server that asks for Digest: the session's credentials answer it.
TEST_F(RecordSearch, ReadsTheReplyOfARealServerThatAsksForDigest) {
    if (!testsupport::LighttpdPeer::Available()) GTEST_SKIP() << "lighttpd is not installed";
    // The returned text is the reason for skipping; an empty one means the test can go on.
    if (const std::string why = testsupport::WineLacks(testsupport::kWineDigest); !why.empty()) GTEST_SKIP() << why;
    testsupport::LighttpdPeer web;
    // Served as a plain file, so the query string has no effect on it and the server does not
    // filter by time.
    web.AddFile("cgi/record_get", RecordSearchService::Document({{"digest-clip", "5", "100", "200"}}));
    // The same user and password as the fixture's login, which the library must use to answer the
    // challenge.
    web.RequireAuth("/cgi/", "digest", "admin", "admin");
    ASSERT_TRUE(web.Start(sim.Address())) << web.ErrorLog();
    // The port is whichever one the server reports, so it has to be passed in the condition.
    auto clips = All(Find(0, 1000, 3000, web.Port()));
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_STREQ(clips[0].SessionName, "digest-clip");
    EXPECT_EQ(clips[0].Type, 5);

    // Other credentials: refused by the server, so no records.
    const int32_t wrongLogin = ZOVRA_Login(sim.Address().c_str(), sim.InfPort(), "admin", "wrong", 0);
    // The simulated camera accepts this login despite the wrong password, so the refusal comes
    // from the web server alone.
    ASSERT_GT(wrongLogin, 0);
    ZOVRA_RecordSearchCond condition{0, 1000, 3000, web.Port()};
    EXPECT_TRUE(All(ZOVRA_FindFile(wrongLogin, &condition)).empty());
}

}  // namespace
