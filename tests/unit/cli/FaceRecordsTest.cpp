/*
 * Checks how face records are read from JSON and CSV text, turned into the fixed-size info
 * structure and read back from wire bytes. The parsers fill a list of records and, on failure, an
 * error text, which the tests match by a fragment so that the rest of the wording can change.
 * Accepted records go through one shared field-by-field comparison. Two tests close the circle:
 * one lays out the wire bytes by hand from a converted record and decodes them, the other writes a
 * record as JSON and parses it again.
 */
#include "cli/FaceRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using cli::FaceRecordText;

// Uses EXPECT and not ASSERT, so one run reports every field that differs.
void ExpectRecord(const FaceRecordText& r, uint32_t id, const std::string& details, uint32_t p1, uint32_t p2,
                  uint32_t p3, const std::string& extra) {
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.details, details);
    EXPECT_EQ(r.param1, p1);
    EXPECT_EQ(r.param2, p2);
    EXPECT_EQ(r.param3, p3);
    EXPECT_EQ(r.extra, extra);
}

TEST(FaceRecordsTest, JsonDocumentsInTheirThreeShapes) {
    // The same record as a bare object, in an array and under "records". The last one lists its
    // keys in reverse, so order must not matter. 4294967295 is the largest value a 32-bit field
    // can hold and must survive without loss.
    const char* documents[] = {
        R"({"id": 7, "details": "Ann \"A\"", "param1": 1, "param2": 2, "param3": 4294967295, "extra": "x"})",
        R"([{"id": 7, "details": "Ann \"A\"", "param1": 1, "param2": 2, "param3": 4294967295, "extra": "x"}])",
        R"({"records": [{"extra": "x", "param3": 4294967295, "param2": 2, "param1": 1, "details": "Ann \"A\"",
                         "id": 7}]})",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        std::vector<FaceRecordText> records;
        std::string error;
        ASSERT_TRUE(cli::ParseRecordsJson(document, &records, &error)) << error;
        ASSERT_EQ(records.size(), 1u);
        ExpectRecord(records[0], 7, "Ann \"A\"", 1, 2, 4294967295u, "x");
    }
    std::vector<FaceRecordText> records;
    std::string error;
    // Only the id is required. Missing numbers become 0 and missing texts become empty.
    ASSERT_TRUE(cli::ParseRecordsJson(R"([{"id": 1}, {"id": 2, "details": ""}])", &records, &error)) << error;
    ASSERT_EQ(records.size(), 2u);
    ExpectRecord(records[0], 1, "", 0, 0, 0, "");
    EXPECT_EQ(records[1].id, 2u);
}

TEST(FaceRecordsTest, JsonRecordsWithBadFieldsAreRefused) {
    struct Case {
        const char* document;
        const char* message;
    };
    // Numbers must be written as plain digits: 1e3 is refused although it equals 1000. 4294967296
    // is one above the 32-bit limit, and the twenty-digit value does not fit in 64 bits either, so
    // a parser that wraps around would be caught. Records in an array are numbered from 1 in
    // messages, so the faulty second element is "record 2".
    const Case cases[] = {
        {R"({"details": "no id"})", "the record has no \"id\""},
        {R"({"id": -1})", "\"id\" must be a whole number"},
        {R"({"id": 1.5})", "\"id\" must be a whole number"},
        {R"({"id": 1e3})", "\"id\" must be a whole number"},
        {R"({"id": 4294967296})", "\"id\" must be a whole number"},
        {R"({"id": 99999999999999999999})", "\"id\" must be a whole number"},
        {R"({"id": "7"})", "\"id\" must be a whole number"},
        {R"({"id": 1, "param2": true})", "\"param2\" must be a whole number"},
        {R"({"id": 1, "details": 5})", "\"details\" must be a string"},
        {R"({"id": 1, "extra": null})", "\"extra\" must be a string"},
        {R"([{"id": 1}, 5])", "record 2: a record must be a JSON object"},
        {R"([{"id": 1}, {"id": 2, "param1": "x"}])", "record 2: \"param1\""},
        {R"({"records": 5})", "expected a record, an array of records"},
        {R"("text")", "expected a record, an array of records"},
        {R"({"id": 1)", "unterminated object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        std::vector<FaceRecordText> records;
        std::string error;
        EXPECT_FALSE(cli::ParseRecordsJson(c.document, &records, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(FaceRecordsTest, CsvWithQuotingAnyColumnOrderAndLineEndings) {
    std::vector<FaceRecordText> records;
    std::string error;
    // The blank line is skipped and makes no record. In the second record the quotes protect a
    // comma and a line break, a doubled quote stands for one quote, and the three empty number
    // fields become 0. Line endings are mixed, and the last row has none at all.
    const std::string csv =
        "extra,id,details,param1,param2,param3\r\n"
        "e1,1,plain,10,20,30\r\n"
        "\r\n"
        "\"e,2\",2,\"Smith, \"\"Jo\"\"\nline two\",,,\n"
        "\"\",3,\"\",0,4294967295,5";
    ASSERT_TRUE(cli::ParseRecordsCsv(csv, &records, &error)) << error;
    ASSERT_EQ(records.size(), 3u);
    ExpectRecord(records[0], 1, "plain", 10, 20, 30, "e1");
    ExpectRecord(records[1], 2, "Smith, \"Jo\"\nline two", 0, 0, 0, "e,2");
    ExpectRecord(records[2], 3, "", 0, 4294967295u, 5, "");

    // Emptied first so that the size check below counts only the second document's records.
    records.clear();
    ASSERT_TRUE(cli::ParseRecordsCsv("id\n4\n5\n", &records, &error)) << error;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].id, 5u);
}

TEST(FaceRecordsTest, CsvMistakesAreRefusedNotGuessed) {
    struct Case {
        const char* document;
        const char* message;
    };
    // Rows are counted with the header as row 1, so the bad value in "id\n1\n2x\n" is in row 3. An
    // empty id is refused, unlike the empty parameters accepted above, and spaces, signs and hex
    // are not tolerated in numbers. A null message marks the one document that must be accepted: a
    // header without rows is valid and gives no records.
    const Case cases[] = {
        {"", "the CSV file is empty"},
        {"\n\n", "the CSV file is empty"},
        {"details\nx\n", "no \"id\" column"},
        {"id,name\n1,x\n", "unknown CSV column \"name\""},
        {"id,details\n\"1,x\n", "unterminated quoted field from line 2"},
        {"id,details\n,x\n", "CSV row 2: \"id\" must be a whole number"},
        {"id,details\n", nullptr},
        {"id\n-1\n", "\"id\" must be a whole number"},
        {"id\n 1\n", "\"id\" must be a whole number"},
        {"id\n4294967296\n", "\"id\" must be a whole number"},
        {"id,param1\n1,0x10\n", "\"param1\" must be a whole number"},
        {"id\n1\n2x\n", "CSV row 3: \"id\""},
        // A details text with an unquoted comma would otherwise lose its second half.
        {"id,details\n1,Smith, John\n", "CSV row 2 has 3 fields, the header 2"},
        {"id,details,id\n1,x,2\n", "CSV column \"id\" appears twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        std::vector<FaceRecordText> records;
        std::string error;
        const bool ok = cli::ParseRecordsCsv(c.document, &records, &error);
        // This branch must come before the find() below, which may not be given a null pointer.
        if (c.message == nullptr) {
            EXPECT_TRUE(ok) << error;
            EXPECT_TRUE(records.empty());
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(FaceRecordsTest, InfoFieldsAreBoundedAndRoundTripThroughTheWireForm) {
    struct Case {
        size_t details;
        size_t extra;
        bool fits;
    };
    // 160 and 64 bytes are the exact limits, and one byte more in either text is refused. At the
    // limit a text fills its field, leaving no room for a closing NUL.
    for (const Case& c : {Case{0, 0, true}, Case{160, 64, true}, Case{161, 0, false}, Case{0, 65, false}}) {
        SCOPED_TRACE(testing::Message() << c.details << " / " << c.extra);
        FaceRecordText record;
        record.id = 0x01020304;
        record.details = std::string(c.details, 'd');
        record.param1 = 5;
        record.param2 = 0xFFFFFFFFu;
        record.param3 = 7;
        record.extra = std::string(c.extra, 'e');
        ZOVRA_FDInfo info{};
        std::string error;
        ASSERT_EQ(cli::ToInfo(record, &info, &error), c.fits) << error;
        if (!c.fits) {
            // Both refused cases expect the details limit in the message, including the one where
            // only extra is too long.
            EXPECT_NE(error.find("160 bytes"), std::string::npos);
            continue;
        }
        EXPECT_EQ(info.faceId, record.id);
        EXPECT_EQ(info.param2, record.param2);
        // The wire form of the same record: numbers big-endian, texts NUL-padded.
        uint8_t wire[240] = {};
        // Writes the highest byte first: for 0x01020304 the shifts 24, 16, 8 and 0 give 1, 2, 3,
        // 4.
        auto be32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) wire[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
        };
        // The layout is the id at 0, details at 4 to 163, the three numbers at 164, 168 and 172,
        // and extra at 176 to 239, which adds up to 4 + 160 + 12 + 64 = 240 bytes.
        be32(0, info.faceId);
        std::memcpy(wire + 4, info.details, sizeof info.details);
        be32(164, info.param1);
        be32(168, info.param2);
        be32(172, info.param3);
        std::memcpy(wire + 176, info.extra, sizeof info.extra);
        // With 64 bytes of extra the text ends at the last byte of the array, so decoding has to
        // stop at the field width and cannot rely on finding a NUL.
        const FaceRecordText back = cli::FromWire(wire);
        ExpectRecord(back, record.id, record.details, record.param1, record.param2, record.param3, record.extra);
    }
}

TEST(FaceRecordsTest, RecordJsonReadsBackAsTheSameRecord) {
    FaceRecordText record;
    record.id = 42;
    // String temporaries, not literals: GCC 12 at -O3 warns falsely (-Wrestrict) on assigning one.
    record.details = std::string("quote \" backslash \\ newline \n tab \t");
    record.param1 = 1;
    record.param2 = 2;
    record.param3 = 3;
    // A control character with no short JSON escape, unlike the newline and tab in details, so the
    // writer needs the numeric form for it.
    record.extra = std::string(1, '\x01');
    std::vector<FaceRecordText> records;
    std::string error;
    // Parsing the writer's own output shows that each escape it produces is one the parser turns
    // back into the same byte.
    ASSERT_TRUE(cli::ParseRecordsJson(cli::RecordJson(record), &records, &error)) << error;
    ASSERT_EQ(records.size(), 1u);
    ExpectRecord(records[0], 42, record.details, 1, 2, 3, record.extra);
}

}  // namespace
