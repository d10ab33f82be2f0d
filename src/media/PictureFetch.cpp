// FetchPicture: the picture request with the headers cameras of this kind expect, and the checks
// of the announced length against the caller's buffer.
#include "media/PictureFetch.h"

#include <cstdio>
#include <string>

#include "media/CCgiRequest.h"
#include "media/HttpDeadline.h"
#include "platform/HttpSession.h"

namespace zovra {

namespace {

using platform::HttpResult;
using platform::HttpSession;

// The system client takes the agent and the headers with a closing CR LF; ours takes them without.
constexpr const char* kPictureAgent =
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0; QQBrowser/7.6.21109.400)";
constexpr const char* kPictureHeaders[] = {
    "Accept: text/html, application/xhtml+xml, */*",
    "Accept-Language: zh-CN",
    "Content-Type: multipart/form-data; boundary=---------------------------7de37494e0ab0",
    "Accept-Encoding: gzip, deflate",
};

}  // namespace

int32_t FetchPicture(const char* address, uint32_t port, uint8_t* buffer, uint32_t bufferSize, int32_t timeoutMs,
                     const char* user, const char* password, const std::function<bool()>& stop) {
    if (buffer == nullptr) return kPictureTooLarge;
    const std::string userText = user != nullptr ? user : "";
    const std::string passwordText = password != nullptr ? password : "";

    HttpSession http;
    if (!http.SetAgent(kPictureAgent)) return kPictureSetupFailed;
    const auto timeout = static_cast<uint32_t>(timeoutMs > 0 ? timeoutMs : kPictureDefaultTimeoutMs);
    http.SetTimeout(timeout);
    http.SetStopCheck(StopAtOverallDeadline(stop, timeout));
    if (!http.SetCredentials(userText, passwordText)) return kPictureConnectFailed;
    http.SetHttp10(true);

    for (const char* header : kPictureHeaders) {
        if (!http.SetHeader(header)) return kPictureRequestFailed;
    }
    const std::string pair = userText + ":" + passwordText;
    const std::string basic =
        "Authorization: Basic " + Base64Encode(reinterpret_cast<const uint8_t*>(pair.data()), pair.size());
    if (!http.SetHeader(basic)) return kPictureRequestFailed;

    const std::string host = address != nullptr ? address : "";
    char url[512];
    int length = std::snprintf(url, sizeof url, "http://%s:%u%s", host.c_str(), port & 0xFFFFu, kPicturePath);
    if (length < 0 || static_cast<size_t>(length) >= sizeof url) return kPictureRequestFailed;

    switch (http.Open(url)) {
        case HttpResult::Ok: break;
        case HttpResult::SetupFailed: return kPictureSetupFailed;
        case HttpResult::BadInput: return kPictureRequestFailed;
        default: return kPictureSendFailed;
    }

    const int64_t announced = http.ContentLength();
    if (announced < 1) return kPictureNoLength;
    // The count must also fit the result.
    if (announced > static_cast<int64_t>(bufferSize) || announced > INT32_MAX) return kPictureTooLarge;
    const auto total = static_cast<uint32_t>(announced);

    uint32_t stored = 0;
    while (stored < total) {
        int got = http.Read(buffer + stored, total - stored);
        if (got <= 0) break;
        stored += static_cast<uint32_t>(got);
    }
    http.Close();
    return stored < total ? kPictureShort : static_cast<int32_t>(total);
}

}  // namespace zovra
