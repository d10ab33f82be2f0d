// Face record files of the CLI.
#include "cli/FaceRecords.h"

#include <cstring>

namespace cli {

namespace {

// Turns face records between JSON or CSV text, the FaceRecordText struct, ZOVRA_FDInfo and the
// 240-byte wire form. Both document parsers fill one FaceRecordText at a time and append it to the
// caller's list; ToInfo then checks the text lengths, which the parsers leave alone. FromWire and
// RecordJson go the opposite way, from wire bytes to a line of JSON. The functions share no state,
// and those that can fail return false with a message in error.
bool ParseU32(const std::string& text, uint32_t* out) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Ten digits at most keep the sum within 64 bits, so the range is tested once at the end:
    // "4294967295" passes and "4294967296" is refused here.
    if (value > 0xFFFFFFFFu) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// Returns true for a missing optional field and leaves out as it was, so the caller's default
// stands. A field that is present must be valid even when it is optional.
bool NumberField(const JsonValue& object, const char* name, bool required, uint32_t* out, std::string* error) {
    const JsonValue* v = object.Find(name);
    if (v == nullptr) {
        if (required) *error = std::string("the record has no \"") + name + "\"";
        return !required;
    }
    // Parses the literal as written instead of the double, so "1.0", "1e3" and "-1" are refused
    // although they are JSON numbers.
    if (v->type != JsonValue::Type::Number || !ParseU32(v->text, out)) {
        *error = std::string("\"") + name + "\" must be a whole number from 0 to 4294967295";
        return false;
    }
    return true;
}

// An absent text counts as success and leaves out unchanged. Length isn't checked here; ToInfo
// does that.
bool TextField(const JsonValue& object, const char* name, std::string* out, std::string* error) {
    const JsonValue* v = object.Find(name);
    if (v == nullptr) return true;
    if (v->type != JsonValue::Type::String) {
        *error = std::string("\"") + name + "\" must be a string";
        return false;
    }
    *out = v->text;
    return true;
}

// The length is bounded by size because a text that fills its field has no terminating NUL.
std::string FieldText(const uint8_t* field, size_t size) {
    return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
}

// Each byte is widened to uint32_t before the shift, since a byte of 0x80 or more shifted by 24
// would not fit a signed int. Bytes 00 00 01 2C give 300.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Splits CSV text into rows of fields (RFC 4180 quoting).
bool SplitCsv(const std::string& text, std::vector<std::vector<std::string>>* rows, std::string* error) {
    std::vector<std::string> row;
    std::string field;
    // fieldStarted tells a quote that opens a field from one inside it: in ab"c the quote is kept
    // as plain text.
    bool quoted = false, fieldStarted = false;
    size_t line = 1;
    size_t quoteLine = 1;  // where the open quoted field began, for the error
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // A doubled quote must be tested before a closing one, or "a""b" would end after the
            // a. The extra ++i skips the second quote of the pair.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n') ++line;
                field.push_back(c);
            }
            // Inside quotes, commas and line breaks are field text, so the separator tests below
            // must not see them.
            continue;
        }
        if (c == '"' && !fieldStarted) {
            quoted = fieldStarted = true;
            quoteLine = line;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
            fieldStarted = false;
        } else if (c == '\n' || c == '\r') {
            // Takes CR LF as one line end; a lone CR also ends a row.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            row.push_back(field);
            field.clear();
            fieldStarted = false;
            // A blank line yields one empty field and is dropped. A line holding just a comma
            // yields two empty fields and is kept.
            if (!(row.size() == 1 && row[0].empty())) rows->push_back(row);
            row.clear();
            ++line;
        } else {
            field.push_back(c);
            fieldStarted = true;
        }
    }
    if (quoted) {
        *error = "unterminated quoted field from line " + std::to_string(quoteLine);
        return false;
    }
    // Stores a last row that has no line end. After a final line end this adds one empty field,
    // which the next test drops.
    row.push_back(field);
    if (!(row.size() == 1 && row[0].empty())) rows->push_back(row);
    return true;
}

}  // namespace

bool RecordFromJson(const JsonValue& value, FaceRecordText* out, std::string* error) {
    if (value.type != JsonValue::Type::Object) {
        *error = "a record must be a JSON object";
        return false;
    }
    // Filled in a local, so out keeps its old content when any field fails. The || chain stops at
    // the first failure, and error holds that field's message.
    FaceRecordText record;
    if (!NumberField(value, "id", true, &record.id, error) || !NumberField(value, "param1", false, &record.param1, error) ||
        !NumberField(value, "param2", false, &record.param2, error) ||
        !NumberField(value, "param3", false, &record.param3, error) ||
        !TextField(value, "details", &record.details, error) || !TextField(value, "extra", &record.extra, error)) {
        return false;
    }
    *out = record;
    return true;
}

// Appends to out without clearing it, and records read before a bad one stay in it when false is
// returned.
bool ParseRecordsJson(const std::string& document, std::vector<FaceRecordText>* out, std::string* error) {
    JsonValue root;
    if (!ParseJson(document, &root, error)) return false;
    const JsonValue* list = &root;
    // list points into root and is valid as long as root lives. An object without a "records"
    // member is itself taken as the record.
    if (root.type == JsonValue::Type::Object && root.Find("records") != nullptr) list = root.Find("records");
    if (list->type == JsonValue::Type::Object) {
        FaceRecordText record;
        if (!RecordFromJson(*list, &record, error)) return false;
        out->push_back(record);
        return true;
    }
    if (list->type != JsonValue::Type::Array) {
        *error = "expected a record, an array of records or {\"records\": [...]}";
        return false;
    }
    for (size_t i = 0; i < list->items.size(); ++i) {
        FaceRecordText record;
        if (!RecordFromJson(list->items[i], &record, error)) {
            *error = "record " + std::to_string(i + 1) + ": " + *error;
            return false;
        }
        out->push_back(record);
    }
    return true;
}

bool ParseRecordsCsv(const std::string& document, std::vector<FaceRecordText>* out, std::string* error) {
    std::vector<std::vector<std::string>> rows;
    if (!SplitCsv(document, &rows, error)) return false;
    if (rows.empty()) {
        *error = "the CSV file is empty";
        return false;
    }
    // The position in this table is the field number used for column, cell and numbers below, so
    // the four must keep the same order.
    const char* names[] = {"id", "details", "param1", "param2", "param3", "extra"};
    // Holds the position of each field in the header, -1 when absent. The header "param1,id" gives
    // column[2] = 0 and column[0] = 1.
    int column[6] = {-1, -1, -1, -1, -1, -1};
    for (size_t c = 0; c < rows[0].size(); ++c) {
        bool known = false;
        for (int n = 0; n < 6; ++n) {
            if (rows[0][c] != names[n]) continue;
            if (column[n] >= 0) {
                *error = "CSV column \"" + rows[0][c] + "\" appears twice";
                return false;
            }
            column[n] = static_cast<int>(c);
            known = true;
        }
        if (!known) {
            *error = "unknown CSV column \"" + rows[0][c] + "\" (known: id, details, param1, param2, param3, extra)";
            return false;
        }
    }
    if (column[0] < 0) {
        *error = "the CSV header has no \"id\" column";
        return false;
    }
    for (size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        // More fields than columns is most often an unquoted comma in a text: refused rather
        // than dropping the rest of the text.
        if (row.size() > rows[0].size()) {
            *error = "CSV row " + std::to_string(r + 1) + " has " + std::to_string(row.size()) + " fields, the header " +
                     std::to_string(rows[0].size()) + " (quote texts that hold a comma)";
            return false;
        }
        // An absent column and a row shorter than the header both read as an empty text.
        auto cell = [&](int n) -> std::string {
            return column[n] >= 0 && static_cast<size_t>(column[n]) < row.size() ? row[static_cast<size_t>(column[n])] : "";
        };
        FaceRecordText record;
        // Entry 1 is null because details is a text; the loop below skips that number.
        uint32_t* numbers[] = {&record.id, nullptr, &record.param1, &record.param2, &record.param3};
        for (int n : {0, 2, 3, 4}) {
            std::string text = cell(n);
            // An empty optional number keeps its default of 0. An empty id goes on to ParseU32,
            // which refuses it.
            if (n != 0 && text.empty()) continue;
            if (!ParseU32(text, numbers[n])) {
                *error = "CSV row " + std::to_string(r + 1) + ": \"" + names[n] + "\" must be a whole number";
                return false;
            }
        }
        record.details = cell(1);
        record.extra = cell(5);
        out->push_back(record);
    }
    return true;
}

bool ToInfo(const FaceRecordText& record, ZOVRA_FDInfo* out, std::string* error) {
    ZOVRA_FDInfo info{};
    // A text that exactly fills its field is accepted and then has no NUL after it. The check must
    // come before the memcpy calls, which copy the whole text.
    if (record.details.size() > sizeof info.details || record.extra.size() > sizeof info.extra) {
        *error = "details are limited to 160 bytes and extra to 64 bytes";
        return false;
    }
    info.faceId = record.id;
    std::memcpy(info.details, record.details.data(), record.details.size());
    info.param1 = record.param1;
    info.param2 = record.param2;
    info.param3 = record.param3;
    std::memcpy(info.extra, record.extra.data(), record.extra.size());
    *out = info;
    return true;
}

// The caller must supply 240 readable bytes: id at 0, details at 4, the three numbers from 164,
// and extra at 176 up to 240.
FaceRecordText FromWire(const uint8_t* record) {
    FaceRecordText text;
    text.id = Be32(record);
    text.details = FieldText(record + 4, 160);
    text.param1 = Be32(record + 164);
    text.param2 = Be32(record + 168);
    text.param3 = Be32(record + 172);
    text.extra = FieldText(record + 176, 64);
    return text;
}

// Uses the same keys that RecordFromJson reads, so the result can be parsed back into the same
// record.
std::string RecordJson(const FaceRecordText& record) {
    return "{\"id\": " + std::to_string(record.id) + ", \"details\": " + JsonQuote(record.details) +
           ", \"param1\": " + std::to_string(record.param1) + ", \"param2\": " + std::to_string(record.param2) +
           ", \"param3\": " + std::to_string(record.param3) + ", \"extra\": " + JsonQuote(record.extra) + "}";
}

}  // namespace cli
