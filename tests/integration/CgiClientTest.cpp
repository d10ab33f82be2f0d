// Device CGI client against camsim's CGI service over loopback.
#include <chrono>
#include <memory>
#include <string>

#include "camsim/CgiService.h"
#include "media/CCgiRequest.h"
#include "support/LibraryFixture.h"

using testsupport::SecondsSince;
using zovra::CCgiRequest;

namespace {

std::string HttpOk(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string Doc(const std::string& groups, const std::string& code = "200", const std::string& eol = "\r\n") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + eol + "<config version=\"1.0\">" + eol + "<head/>" + eol +
           "<result code=\"" + code + "\"></result>" + eol + groups + "</config>" + eol;
}

}  // namespace

class CgiClient : public testsupport::LibraryFixture {
protected:
    void SetUp() override {
        cgi.Attach(sim);
        LibraryFixture::SetUp();
    }
    std::string Url(const std::string& group) const { return "http://" + sim.Address() + "/cgi/sys_get?Group=" + group; }
    std::unique_ptr<CCgiRequest> Request(const std::string& group, const char* user = camsim::CgiService::kDefaultUser,
                                         const char* password = camsim::CgiService::kDefaultPassword) {
        return std::make_unique<CCgiRequest>(sim.Address().c_str(), Url(group).c_str(), user, password, 80);
    }
    camsim::CgiService cgi;
};

TEST_F(CgiClient, ReadsBothGroupsWithTheExactRequestBytes) {
    cgi.SetStructVersion(2);
    cgi.SetVideoOffset(-7, 162);
    auto structure = Request("StructureInfo");
    ASSERT_TRUE(structure->Execute());
    std::string value = "stale";
    ASSERT_TRUE(structure->GetValue("StruVersion", value));
    EXPECT_EQ(value, "2");
    EXPECT_FALSE(structure->GetValue("OffsetY", value));
    EXPECT_EQ(value, "");
    EXPECT_EQ(std::string(structure->Reply()).rfind("<?xml version=", 0), 0u);  // only the XML part is kept

    const std::string url = "http://" + sim.Address() + "/cgi/major_crop_get?Channel=1&Group=VideoOffsetInfo";
    CCgiRequest offsets(sim.Address().c_str(), url.c_str(), camsim::CgiService::kDefaultUser,
                        camsim::CgiService::kDefaultPassword, 80);
    ASSERT_TRUE(offsets.Execute());
    ASSERT_TRUE(offsets.GetValue("OffsetX", value));
    EXPECT_EQ(value, "-7");
    ASSERT_TRUE(offsets.GetValue("OffsetY", value));
    EXPECT_EQ(value, "162");

    auto requests = cgi.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], structure->RequestText());
    EXPECT_EQ(requests[1], offsets.RequestText());
    EXPECT_NE(requests[1].find("Authorization: Basic UU9SVEVMTUFYVV83MzkxOlFPUlRFTE1BWFVfNzM5MQ==\r\n"),
              std::string::npos);
}

TEST_F(CgiClient, AuthorizationIsChecked) {
    EXPECT_FALSE(Request("StructureInfo", "admin", "wrong")->Execute());
    cgi.SetCredentials("admin", "");
    EXPECT_FALSE(Request("StructureInfo")->Execute());
    auto request = Request("StructureInfo", "admin", "");
    ASSERT_TRUE(request->Execute());
    std::string value;
    EXPECT_TRUE(request->GetValue("StruVersion", value));
    EXPECT_EQ(cgi.Requests().size(), 3u);
}

TEST_F(CgiClient, ScriptedReplies) {
    const std::string group = "<G><K><value>1</value></K></G>";
    // A valid reply of exactly 4095 bytes still fits; one byte more cuts its last byte.
    auto exactly = [&](size_t total) {
        // Content-Length grows with the pad, so search the pad length that gives the total.
        for (size_t pad = 0; pad < total; ++pad) {
            // No line end after the root, so the cut takes its closing '>'.
            std::string reply = HttpOk(Doc(group + std::string(pad, ' '), "200", ""));
            if (reply.size() == total) return reply;
        }
        return std::string();
    };
    struct Case {
        const char* what;
        std::string reply;
        bool ok;
        bool found;     // GetValue("K") when ok
        std::string k;
    } cases[] = {
        {"plain", HttpOk(Doc(group)), true, true, "1"},
        {"line feeds only", HttpOk(Doc(group, "200", "\n")), true, true, "1"},
        {"4095 bytes", exactly(4095), true, true, "1"},
        {"4096 bytes: cut", exactly(4096), false, false, ""},
        {"oversized", HttpOk(Doc(group + "<!--" + std::string(6000, 'x') + "-->")), false, false, ""},
        {"HTTP 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" + Doc(group), false, false, ""},
        {"result 500 in the XML", HttpOk(Doc(group, "500")), false, false, ""},
        {"no XML declaration", HttpOk(Doc(group).substr(Doc(group).find("<config"))), false, false, ""},
        {"malformed", HttpOk(Doc("<G><K><value>1</K></G>")), false, false, ""},
        {"entry without value element", HttpOk(Doc("<G><K>1</K></G>")), false, false, ""},
        {"no group", HttpOk(Doc("")), true, false, ""},
        {"same key in two groups", HttpOk(Doc("<A><K><value>first</value></K></A><B><K><value>second</value></K></B>")),
         true, true, "first"},
        {"empty value", HttpOk(Doc("<G><K><value></value></K></G>")), true, true, ""},
        {"garbage", std::string("\x01\x02\x03 200 OK <result code=\"200\"> <?xml version= \xff\xfe"), false, false, ""},
        {"no root", HttpOk("<?xml version=\"1.0\"?><!-- <result code=\"200\"> -->"), false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.reply.empty());
        cgi.SetRawReply("G", c.reply);
        auto request = Request("G");
        EXPECT_EQ(request->Execute(), c.ok);
        if (c.ok) {
            std::string value = "stale";
            EXPECT_EQ(request->GetValue("K", value), c.found);
            EXPECT_EQ(value, c.k);
        }
    }
}

TEST_F(CgiClient, KeptAliveReplyEndsAfterOneSecondOfSilence) {
    cgi.SetKeepOpen(true);
    auto start = std::chrono::steady_clock::now();
    auto request = Request("StructureInfo");
    ASSERT_TRUE(request->Execute());
    double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 0.9);
    EXPECT_LE(seconds, 4.0);
    std::string value;
    EXPECT_TRUE(request->GetValue("StruVersion", value));
}

TEST_F(CgiClient, SilentCameraFailsWithinTheTimeOut) {
    cgi.SetSilent(true);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Request("StructureInfo")->Execute());
    double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 0.9);
    EXPECT_LE(seconds, 4.0);
}

TEST_F(CgiClient, NoConnectionOrUnusableTextsFail) {
    // Nothing listens on port 81 of the camera's address: refused at once.
    auto start = std::chrono::steady_clock::now();
    CCgiRequest refused(sim.Address().c_str(), Url("StructureInfo").c_str(), "u", "p", 81);
    EXPECT_FALSE(refused.Execute());
    EXPECT_LE(SecondsSince(start), 2.0);

    // A host name is not resolved.
    CCgiRequest named("localhost", Url("StructureInfo").c_str(), "u", "p", 80);
    EXPECT_FALSE(named.Execute());

    // CR LF in the url would add headers of the caller's choosing: refused, nothing sent.
    const std::string injected = Url("StructureInfo") + " HTTP/1.1\r\nX-Injected: 1\r\n";
    CCgiRequest crlf(sim.Address().c_str(), injected.c_str(), camsim::CgiService::kDefaultUser,
                     camsim::CgiService::kDefaultPassword, 80);
    EXPECT_FALSE(crlf.Execute());
    EXPECT_TRUE(cgi.Requests().empty());
}
