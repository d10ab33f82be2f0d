// ParseCgiReply: flattens a camera's CGI reply document into key/value texts.
#include <cctype>
#include <climits>

#include <tinyxml2.h>

#include "media/CCgiRequest.h"

namespace zovra {

namespace {

// Leading white space, optional sign, digits; no digits reads as 0; saturates instead of
// overflowing on absurdly long numbers.
long long ReadDecimal(const char* text) {
    if (text == nullptr) return 0;
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    long long value = 0;
    while (*text >= '0' && *text <= '9') {
        if (value < LLONG_MAX / 10) value = value * 10 + (*text - '0');
        ++text;
    }
    return negative ? -value : value;
}

}  // namespace

int ParseCgiReply(const char* xml, CgiValues& values) {
    if (xml == nullptr) return kCgiParseError;
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(xml) != tinyxml2::XML_SUCCESS) return kCgiParseError;

    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    if (root == nullptr) return kCgiBadShape;
    // The camera places one element of its own before the result; its name varies by model.
    const tinyxml2::XMLElement* first = root->FirstChildElement();
    if (first == nullptr) return kCgiBadShape;
    const tinyxml2::XMLElement* result = first->NextSiblingElement();
    if (result == nullptr) return kCgiBadShape;
    const tinyxml2::XMLAttribute* code = result->FirstAttribute();
    if (code == nullptr) return kCgiBadShape;
    if (ReadDecimal(code->Value()) != 200) return kCgiBadResult;

    for (const tinyxml2::XMLElement* group = result->NextSiblingElement(); group != nullptr;
         group = group->NextSiblingElement()) {
        for (const tinyxml2::XMLElement* entry = group->FirstChildElement(); entry != nullptr;
             entry = entry->NextSiblingElement()) {
            const tinyxml2::XMLElement* valueElement = entry->FirstChildElement();
            if (valueElement == nullptr) return kCgiNoValue;
            const tinyxml2::XMLNode* firstNode = valueElement->FirstChild();
            const char* text = (firstNode != nullptr && firstNode->ToText() != nullptr) ? firstNode->Value() : "";
            // multimap::emplace stores an equal key after those already there, so lookups see the first.
            values.emplace(entry->Name(), text != nullptr ? text : "");
        }
    }
    return kCgiParseOk;
}

}  // namespace zovra
