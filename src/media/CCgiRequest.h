// Device CGI client: one authorised GET of a settings group over a fresh TCP connection, the XML
// reply flattened into named text values.
//
// Runs on the caller's thread and blocks it: up to 1 s to connect, then until the camera closes
// the connection, stays silent for 1 s, or the 4095-byte reply limit is reached (bounded overall
// by kCgiReplyDeadlineMs). Sets no last-error code.
//
//   CCgiRequest request(address, url, user, password, 80);
//   std::string text;
//   if (request.Execute() && request.GetValue("StruVersion", text)) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace zovra {

// Key -> value; keys compare byte by byte, equal keys are all kept in insertion order.
using CgiValues = std::multimap<std::string, std::string>;

// ParseCgiReply results.
constexpr int kCgiParseOk = 0;
constexpr int kCgiParseError = -1001;  // the XML does not parse
constexpr int kCgiBadResult = -1002;   // the result element's first attribute is not 200
constexpr int kCgiNoValue = -1003;     // an entry without a value element
constexpr int kCgiBadShape = -1004;    // no root, no first child, no result element or no attribute on it

constexpr size_t kCgiReplyCapacity = 4096;  // the reply buffer; at most 4095 bytes are read
constexpr uint32_t kCgiTimeoutMs = 1000;    // connect and I/O time-outs of Execute
// A camera trickling bytes just inside the I/O time-out cannot hold the caller longer than this.
constexpr uint32_t kCgiReplyDeadlineMs = 10000;

// RFC 4648 Base64, standard alphabet, padded, no line breaks.
std::string Base64Encode(const uint8_t* bytes, size_t count);

// Flattens a CGI reply document: root, one skipped element, the result element (first attribute
// must read 200), then groups of entries, each entry holding a value element. GetValue finds the
// first entry of a key; later ones are kept after it. Returns kCgiParseOk or a negative code
// above; values may hold the entries read before a failure.
int ParseCgiReply(const char* xml, CgiValues& values);

// One TCP request/reply exchange: connect within connectTimeoutMs (whole seconds), send the
// request, read until the peer closes, the I/O time-out passes without data, or the buffer holds
// capacity - 1 bytes. The reply is NUL-terminated. true also when no byte arrived.
class CTcpExchange {
public:
    CTcpExchange(const char* host, uint32_t port, uint32_t connectTimeoutMs, uint32_t ioTimeoutMs);
    bool Exchange(const char* request, char* reply, int capacity);

private:
    uint32_t port_;
    std::string host_;
    uint32_t connectTimeoutMs_;
    uint32_t ioTimeoutMs_;
};

class CCgiRequest {
public:
    // host: dotted IPv4 (no name lookup); url: absolute, put on the request line unchanged.
    // Null texts count as empty.
    CCgiRequest(const char* host, const char* url, const char* user, const char* password, uint32_t port);

    // true when the exchange, the reply checks (" 200 OK", "<result code=\"200\">", an XML
    // declaration) and the flattening all succeeded. A host or url holding CR, LF or other
    // control characters is refused (false) before anything is sent.
    bool Execute();
    // true and the first value under key; false and the empty text when there is none.
    bool GetValue(const char* key, std::string& value) const;

    // The request text Execute sends.
    std::string RequestText() const;
    // The reply as received; after the checks only its XML part. NUL-terminated.
    const char* Reply() const { return reply_; }
    const CgiValues& Values() const { return values_; }

private:
    std::string host_;
    std::string url_;
    std::string user_;
    std::string password_;
    uint32_t port_;
    char reply_[kCgiReplyCapacity] = {};
    CgiValues values_;
};

}  // namespace zovra
