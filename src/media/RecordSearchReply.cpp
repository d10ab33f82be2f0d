// Record-search reply reader on tinyxml2, walking elements the way the camera's format nests them.
#include "media/RecordSearchReply.h"

#include <tinyxml2.h>

#include <cctype>
#include <cstring>

namespace zovra {

namespace {

// Text of the first child element named value inside the first child element named field.
const char* FieldText(const tinyxml2::XMLElement& clip, const char* field, const char* value) {
    // Only the first child named field is looked at; a missing element or one without text gives
    // null, which the callers accept.
    const tinyxml2::XMLElement* holder = clip.FirstChildElement(field);
    if (holder == nullptr) return nullptr;
    const tinyxml2::XMLElement* text = holder->FirstChildElement(value);
    return text != nullptr ? text->GetText() : nullptr;
}

}  // namespace

int32_t ParseClipInteger(const char* text) {
    if (text == nullptr) return 0;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        // Holding the value at 2147483648, one above INT32_MAX, keeps the next multiplication
        // within 64 bits however many digits follow, and still lets "-2147483648" come out
        // exactly.
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
    }
    if (negative) return static_cast<int32_t>(-value);
    // A positive 2147483648 or more becomes 2147483647.
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

std::vector<ZOVRA_VideoClipInfo> ParseRecordSearchReply(const char* xml, size_t length) {
    std::vector<ZOVRA_VideoClipInfo> records;
    if (xml == nullptr || length == 0) return records;
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // The length is passed on, so xml need not end in a zero byte.
    if (document.Parse(xml, length) != tinyxml2::XML_SUCCESS) return records;
    const tinyxml2::XMLElement* search = document.FirstChildElement("RecordSearch");
    if (search == nullptr) return records;
    for (const tinyxml2::XMLElement* clip = search->FirstChildElement("VideoClip"); clip != nullptr;
         clip = clip->NextSiblingElement("VideoClip")) {
        // Value-initialised, so a clip lacking some fields is still added, with those fields zero.
        ZOVRA_VideoClipInfo info{};
        if (const char* name = FieldText(*clip, "SessionName", "string")) {
            // At most one byte less than the array is copied, and the zeroed last byte ends the
            // name. The cut counts bytes, so it can fall inside a multi-byte character.
            std::memcpy(info.SessionName, name, strnlen(name, sizeof info.SessionName - 1));
        }
        info.StartTime = ParseClipInteger(FieldText(*clip, "StartTime", "int"));
        info.EndTime = ParseClipInteger(FieldText(*clip, "EndTime", "int"));
        info.Type = ParseClipInteger(FieldText(*clip, "Type", "int"));
        records.push_back(info);
    }
    return records;
}

}  // namespace zovra
