// The camera's current picture: one JPEG over HTTP at "/jpgmulreq/1/image.jpg?key=0&lq=0", fetched
// into a caller's buffer. Used by ZOVRA_CapturePicture and by the JPEG view's worker.
#pragma once

#include <cstdint>
#include <functional>

namespace zovra {

// FetchPicture results below 0.
constexpr int32_t kPictureConnectFailed = -1002;  // opening the connection failed
constexpr int32_t kPictureRequestFailed = -1003;  // opening the request failed (also a URL or header refused)
constexpr int32_t kPictureSendFailed = -1004;     // sending the request failed, or no reply head arrived
constexpr int32_t kPictureNoLength = -1005;       // no Content-Length, or one below 1
constexpr int32_t kPictureTooLarge = -1006;       // the buffer is smaller than Content-Length; buffer untouched
constexpr int32_t kPictureShort = -1007;          // the body ended before Content-Length bytes
constexpr int32_t kPictureSetupFailed = -1008;    // the HTTP client could not be set up

constexpr const char* kPicturePath = "/jpgmulreq/1/image.jpg?key=0&lq=0";
// Time-out used when the caller gives none (0 or negative).
constexpr int32_t kPictureDefaultTimeoutMs = 3000;

// Fetches the picture from address:port (port's low 16 bits) with Basic authorization (and the
// session's credentials for a Digest challenge), every connection step bounded by timeoutMs and
// the whole fetch by kHttpOverallTimeouts times it. Returns the byte count stored (=
// Content-Length, never more than bufferSize) or a code above. The HTTP status is not examined.
// stop, when given, is polled while waiting and ends the fetch (as a send failure or a short
// body), as the overall deadline does. A null buffer is refused with kPictureTooLarge.
int32_t FetchPicture(const char* address, uint32_t port, uint8_t* buffer, uint32_t bufferSize, int32_t timeoutMs,
                     const char* user, const char* password, const std::function<bool()>& stop = {});

}  // namespace zovra
