// CCgiRequest: builds the CGI GET, checks the camera's reply and flattens its XML.
#include "media/CCgiRequest.h"

#include <cstring>
#include <string_view>

namespace zovra {

namespace {

// The request line and Host header carry these texts unchanged, so a CR or LF in them would
// let a caller's text add headers of its own.
bool HasControlCharacter(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace

CCgiRequest::CCgiRequest(const char* host, const char* url, const char* user, const char* password, uint32_t port)
    : host_(host != nullptr ? host : ""),
      url_(url != nullptr ? url : ""),
      user_(user != nullptr ? user : ""),
      password_(password != nullptr ? password : ""),
      port_(port) {}

std::string CCgiRequest::RequestText() const {
    const std::string credentials = user_ + ":" + password_;
    std::string text;
    text.reserve(320 + url_.size() + host_.size() + credentials.size() * 2);
    text += "GET ";
    text += url_;
    text += " HTTP/1.1\r\n";
    text += "Accept: */*\r\n";
    text += "Accept-Language: zh-cn\r\n";
    text += "Accept-Encoding: gzip, deflate\r\n";
    text += "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)\r\n";
    text += "Host: ";
    text += host_;
    text += "\r\n";
    text += "Connection: Keep-Alive\r\n";
    text += "Authorization: Basic ";
    text += Base64Encode(reinterpret_cast<const uint8_t*>(credentials.data()), credentials.size());
    text += "\r\n\r\n";
    return text;
}

bool CCgiRequest::Execute() {
    if (HasControlCharacter(host_) || HasControlCharacter(url_)) return false;
    const std::string request = RequestText();
    std::memset(reply_, 0, sizeof reply_);
    CTcpExchange exchange(host_.c_str(), port_, kCgiTimeoutMs, kCgiTimeoutMs);
    if (!exchange.Exchange(request.c_str(), reply_, static_cast<int>(sizeof reply_))) return false;

    const std::string_view text(reply_);
    if (text.find(" 200 OK") == std::string_view::npos) return false;
    if (text.find("<result code=\"200\">") == std::string_view::npos) return false;
    const size_t xmlAt = text.find("<?xml version=");
    if (xmlAt == std::string_view::npos) return false;

    const size_t xmlLength = text.size() - xmlAt;
    std::memmove(reply_, reply_ + xmlAt, xmlLength);
    std::memset(reply_ + xmlLength, 0, sizeof reply_ - xmlLength);

    std::string xml;
    xml.reserve(xmlLength * 2);
    for (size_t i = 0; i < xmlLength; ++i) {
        if (reply_[i] == '\n') xml += '\r';
        xml += reply_[i];
    }
    return ParseCgiReply(xml.c_str(), values_) == kCgiParseOk;
}

bool CCgiRequest::GetValue(const char* key, std::string& value) const {
    value.clear();
    if (key == nullptr) return false;
    // lower_bound, not find: only it is sure to give the first of several equal keys.
    auto found = values_.lower_bound(key);
    if (found == values_.end() || found->first != key) return false;
    value = found->second;
    return true;
}

}  // namespace zovra
