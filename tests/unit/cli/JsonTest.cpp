/*
 * Checks the JSON reader and the string quoter by running documents through ParseJson and
 * inspecting the resulting value tree or the error text. Tests that expect success stop at a
 * failed parse, since their next checks read the value, while the refusal table goes on with its
 * other rows. The last test hands the quoter's output back to the parser, so the two have to agree
 * on escaping.
 */
#include "cli/Json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cli::JsonValue;

TEST(JsonTest, ParsesEveryKindOfValue) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(cli::ParseJson(R"( {"a": [1, -2.5e1, "x", true, false, null, {}], "b": {"c": []}} )", &v, &error))
        << error;
    ASSERT_EQ(v.type, JsonValue::Type::Object);
    const JsonValue* a = v.Find("a");
    ASSERT_NE(a, nullptr);
    // Fatal, because the checks below index up to items[6].
    ASSERT_EQ(a->items.size(), 7u);
    EXPECT_EQ(a->items[0].text, "1");
    EXPECT_EQ(a->items[1].number, -25.0);
    EXPECT_EQ(a->items[1].text, "-2.5e1") << "the literal is kept as written";
    EXPECT_EQ(a->items[2].text, "x");
    EXPECT_TRUE(a->items[3].boolean);
    EXPECT_EQ(a->items[4].type, JsonValue::Type::Bool);
    EXPECT_FALSE(a->items[4].boolean);
    EXPECT_EQ(a->items[5].type, JsonValue::Type::Null);
    EXPECT_EQ(a->items[6].type, JsonValue::Type::Object);
    // Find gives a null pointer for an absent name, so "b" has to be asserted before the chained
    // lookup below dereferences it.
    ASSERT_NE(v.Find("b"), nullptr);
    EXPECT_EQ(v.Find("b")->Find("c")->type, JsonValue::Type::Array);
    EXPECT_EQ(v.Find("missing"), nullptr);
}

TEST(JsonTest, DecodesStringEscapes) {
    struct Case {
        const char* document;
        std::string text;
    };
    // Expected texts are UTF-8. The surrogate pair joins as 0x10000 + (0x3D << 10) + 0x200 =
    // U+1F600, which takes the four bytes F0 9F 98 80; bytes that are already UTF-8 pass through
    // unchanged.
    const Case cases[] = {
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {"\"raw \xE4\xB8\xAD bytes\"", "raw \xE4\xB8\xAD bytes"},
        {R"("")", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        JsonValue v;
        std::string error;
        ASSERT_TRUE(cli::ParseJson(c.document, &v, &error)) << error;
        EXPECT_EQ(v.type, JsonValue::Type::String);
        EXPECT_EQ(v.text, c.text);
    }
}

TEST(JsonTest, RefusesMalformedDocumentsNamingTheOffset) {
    struct Case {
        // A std::string rather than a pointer, because the nesting row builds its text at run time
        // and the temporary would be gone before the loop reads it.
        std::string document;
        const char* message;
    };
    // Each message is a fragment searched for in the error. Two rows also pin the offset: 0 for
    // the empty document, and 2 for "1 2", where the second value starts. The surrogate row fails
    // because 0x0041 is outside the low half's range, DC00 to DFFF.
    const Case cases[] = {
        {"", "unexpected end at offset 0"},
        {"   ", "unexpected end"},
        {"[1, 2", "unterminated array"},
        {"[1 2]", "expected ',' or ']'"},
        {R"({"a" 1})", "expected ':'"},
        {R"({"a": 1,})", "expected a member name"},
        {R"({a: 1})", "expected a member name"},
        {R"({"a": 1)", "unterminated object"},
        {R"("abc)", "unterminated string"},
        {"\"a\\", "unterminated string"},
        {"\"a\nb\"", "control character in a string"},
        {R"("\x")", "unknown escape"},
        {R"("\u12")", "short \\u escape"},
        {R"("\u12G4")", "bad \\u escape"},
        {R"("\ud83d\u0041")", "bad surrogate pair"},
        {"tru", "unknown literal"},
        {"nul", "unknown literal"},
        {"-", "expected a value"},
        {"1.2.3", "malformed number"},
        {"1 2", "unexpected text after the document at offset 2"},
        {"@", "expected a value"},
        {std::string(100, '['), "nested too deeply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        JsonValue v;
        std::string error;
        EXPECT_FALSE(cli::ParseJson(c.document, &v, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // Holds for all rows, including those whose fragment leaves the offset out.
        EXPECT_NE(error.find("at offset"), std::string::npos) << error;
    }
}

TEST(JsonTest, QuoteEscapesWhatJsonNeedsAndReadsBack) {
    EXPECT_EQ(cli::JsonQuote("plain"), "\"plain\"");
    EXPECT_EQ(cli::JsonQuote("a\"b\\c\n\r\t"), R"("a\"b\\c\n\r\t")");
    EXPECT_EQ(cli::JsonQuote(std::string("\x01\x1f", 2)), R"("\u0001\u001f")");
    // The explicit length 10 (3 + 1 + 6) keeps the zero byte and what follows it; built from the
    // bare literal, the string would end after "nul". For these samples only the text read back
    // counts, not which escape the quoter picks.
    const std::string samples[] = {"", "x", std::string("nul\0inside", 10), "\xE4\xB8\xAD\x7F", "\b\f/"};
    for (const std::string& text : samples) {
        SCOPED_TRACE(text);
        JsonValue v;
        std::string error;
        ASSERT_TRUE(cli::ParseJson(cli::JsonQuote(text), &v, &error)) << error;
        EXPECT_EQ(v.text, text);
    }
}

}  // namespace
