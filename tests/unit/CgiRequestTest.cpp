// Device CGI client without a network: Base64, the request text and the reply flattening.
#include <gtest/gtest.h>

#include <string>

#include "media/CCgiRequest.h"

using namespace zovra;

namespace {

// Checks the text side of the CGI client against fixed strings: Base64 output, the request built
// from the constructor arguments, and what the parser makes of reply documents. The parsing tests
// mostly wrap small groups in a complete document and compare the collected values as well as the
// returned code, because a failing reply can still leave entries behind.
std::string B64(const std::string& text) {
    return Base64Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A reply document of the shape cameras send, with the given groups after the result element.
std::string Doc(const std::string& groups, const std::string& result = "<result code=\"200\"/>") {
    // The result element comes second under the root, after head. Its place counts and not its
    // name: the cases below accept a status element there too.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config version=\"1.0\">\r\n<head/>\r\n" + result + "\r\n" +
           groups + "</config>\r\n";
}

}  // namespace

TEST(CgiBase64, Rfc4648Vectors) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"admin:12345", "YWRtaW46MTIzNDU="},
        {"admin:", "YWRtaW46"},  // empty password keeps the colon
        {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="},
    };
    // The last case is built with an explicit length of 4, so its zero byte counts as input; its
    // other bytes lie above 0x7f and would come out wrong if they were sign-extended.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(B64(c.in), c.out);
    }
    // Long credentials: one line, no breaks.
    std::string long_ = B64(std::string(100, 'x') + ":" + std::string(60, 'y'));
    // 100 + 1 + 60 = 161 bytes make 54 groups of three, the last one padded, and 54 x 4 = 216
    // characters.
    EXPECT_EQ(long_.size(), 216u);
    EXPECT_EQ(long_.find_first_of("\r\n"), std::string::npos);
    // A null pointer gives an empty result even with a length of 5, so the bytes are not read.
    EXPECT_EQ(Base64Encode(nullptr, 5), "");
}

TEST(CgiRequestText, ExactBytes) {
    CCgiRequest request("127.0.0.5", "http://127.0.0.5/cgi/sys_get?Group=StructureInfo", "admin", "12345", 80);
    // The URL goes into the request line just as it was passed. The text is compared whole, so
    // header order, spelling and the closing empty line all count.
    EXPECT_EQ(request.RequestText(),
              "GET http://127.0.0.5/cgi/sys_get?Group=StructureInfo HTTP/1.1\r\n"
              "Accept: */*\r\n"
              "Accept-Language: zh-cn\r\n"
              "Accept-Encoding: gzip, deflate\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)\r\n"
              "Host: 127.0.0.5\r\n"
              "Connection: Keep-Alive\r\n"
              "Authorization: Basic YWRtaW46MTIzNDU=\r\n\r\n");
    // This URL names no host, so the Host header can only come from the first argument.
    CCgiRequest empty("10.1.2.3", "/x", "admin", "", 8080);
    const std::string text = empty.RequestText();
    EXPECT_NE(text.find("Host: 10.1.2.3\r\n"), std::string::npos);  // no port in the Host header
    EXPECT_NE(text.find("Authorization: Basic YWRtaW46\r\n\r\n"), std::string::npos);
    // Null arguments act as empty strings: user and password shrink to the lone colon, whose
    // Base64 form is Og==.
    CCgiRequest nulls(nullptr, nullptr, nullptr, nullptr, 80);
    EXPECT_NE(nulls.RequestText().find("Authorization: Basic Og==\r\n"), std::string::npos);  // ":"
}

TEST(CgiParseReply, FlatteningAndCodes) {
    // Text that is not well-formed gives kCgiParseError, while a well-formed document lacking an
    // expected element or attribute gives kCgiBadShape. The result code is read as a leading
    // number, so " +200" and "200 OK" both pass, but the huge one must not pass through overflow.
    // Entries are stored as they are met: with B lacking a value element, A stays and C is not
    // reached. A bad result code leaves no values at all. The cut at 90 bytes falls inside the
    // result element, just after the digits 200.
    struct Case {
        const char* what;
        std::string xml;
        int code;
        CgiValues values;
    } cases[] = {
        {"two groups",
         Doc("<StructureInfo><StruVersion><value>2</value></StruVersion></StructureInfo>\r\n"
             "<VideoOffsetInfo><OffsetX><value>-4</value></OffsetX><OffsetY><value>130</value></OffsetY></VideoOffsetInfo>\r\n"),
         kCgiParseOk,
         {{"StruVersion", "2"}, {"OffsetX", "-4"}, {"OffsetY", "130"}}},
        {"no group at all", Doc(""), kCgiParseOk, {}},
        {"empty group", Doc("<G/>"), kCgiParseOk, {}},
        {"empty value element", Doc("<G><K><value/></K><L><value></value></L></G>"), kCgiParseOk, {{"K", ""}, {"L", ""}}},
        {"value element starting with an element", Doc("<G><K><value><b>1</b>2</value></K></G>"), kCgiParseOk, {{"K", ""}}},
        {"value element of any name, further children ignored", Doc("<G><K><v>7</v><w>8</w></K></G>"), kCgiParseOk,
         {{"K", "7"}}},
        {"entities and white space kept", Doc("<G><K><value> a&amp;b&lt;c </value></K></G>"), kCgiParseOk,
         {{"K", " a&b<c "}}},
        {"CDATA is text", Doc("<G><K><value><![CDATA[x<y]]></value></K></G>"), kCgiParseOk, {{"K", "x<y"}}},
        {"text directly in the entry", Doc("<G><K>5</K></G>"), kCgiNoValue, {}},
        {"second entry without value element",
         Doc("<G><A><value>1</value></A><B/><C><value>3</value></C></G>"), kCgiNoValue, {{"A", "1"}}},
        {"result code 500", Doc("<G><K><value>1</value></K></G>", "<result code=\"500\"/>"), kCgiBadResult, {}},
        {"result code without digits", Doc("", "<result code=\"OK\"/>"), kCgiBadResult, {}},
        {"result code with white space and sign", Doc("", "<result code=\" +200\"/>"), kCgiParseOk, {}},
        {"result code with trailing text", Doc("", "<result code=\"200 OK\"/>"), kCgiParseOk, {}},
        {"first attribute decides", Doc("", "<result x=\"1\" code=\"200\"/>"), kCgiBadResult, {}},
        {"result element of any name", Doc("", "<status code=\"200\"/>"), kCgiParseOk, {}},
        {"huge result code", Doc("", "<result code=\"99999999999999999999999200\"/>"), kCgiBadResult, {}},
        {"result without attribute", Doc("", "<result/>"), kCgiBadShape, {}},
        {"root only", "<?xml version=\"1.0\"?><config/>", kCgiBadShape, {}},
        {"no result element", "<?xml version=\"1.0\"?><config><head/></config>", kCgiBadShape, {}},
        {"no root element", "<?xml version=\"1.0\"?><!-- nothing -->", kCgiBadShape, {}},
        {"malformed", "<?xml version=\"1.0\"?><config><head></config>", kCgiParseError, {}},
        {"cut", Doc("<G><K><value>1</value></K></G>").substr(0, 90), kCgiParseError, {}},
        {"empty", "", kCgiParseError, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh container for each case keeps entries of an earlier one out of the comparison.
        CgiValues values;
        EXPECT_EQ(ParseCgiReply(c.xml.c_str(), values), c.code);
        EXPECT_EQ(values, c.values);
    }
    CgiValues values;
    EXPECT_EQ(ParseCgiReply(nullptr, values), kCgiParseError);
}

TEST(CgiParseReply, EqualKeysAreAllKeptInDocumentOrder) {
    CgiValues values;
    // K appears twice in one group and once in the next, so neither a repeat nor a new group may
    // replace an earlier entry.
    ASSERT_EQ(ParseCgiReply(Doc("<G1><K><value>first</value></K><K><value>second</value></K></G1>"
                                "<G2><K><value>third</value></K><A><value>a</value></A></G2>")
                                .c_str(),
                            values),
              kCgiParseOk);
    auto range = values.equal_range("K");
    std::vector<std::string> seen;
    for (auto it = range.first; it != range.second; ++it) seen.push_back(it->second);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(values.count("k"), 0u);  // keys are case-sensitive
}
