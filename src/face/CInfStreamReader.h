// The cycle shared by the mask and temperature readers: connect, log in with empty credentials,
// request the stream, read until it ends, report one status text, pause 1 ms, start again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "face/CComThread.h"

namespace zovra {

namespace platform {
class Socket;
}

// Status texts of the two readers, GBK bytes as the camera's clients have always shown them.
// "连接失败!\n": connection not set up or not established within 3000 ms, or stopped meanwhile.
inline constexpr char kStatusConnectFailed[] = "\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC!\n";
// "登录失败!\n": the login failed.
inline constexpr char kStatusLoginFailed[] = "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC!\n";
// "请求视频失败!\n": the stream request could not be sent, or the stream ended (also by a stop).
inline constexpr char kStatusStreamFailed[] = "\xC7\xEB\xC7\xF3\xCA\xD3\xC6\xB5\xCA\xA7\xB0\xDC!\n";
static_assert(sizeof kStatusConnectFailed - 1 == 10 && sizeof kStatusLoginFailed - 1 == 10 &&
              sizeof kStatusStreamFailed - 1 == 14, "status texts keep their byte counts");

constexpr int32_t kStreamStatusCode = -1000;
constexpr size_t kStreamPacketBufferSize = 4u << 20;

class CInfStreamReader : public CComThread {
protected:
    // Sends the stream request and reads until the stream ends, for whatever reason.
    virtual void Receive(platform::Socket& socket) = 0;
    virtual void ReportStatus(const char* text, int32_t length) = 0;

    // Stores the connection target and starts the thread.
    bool StartReader(const char* address, uint32_t port);
    uint32_t Run() final;

private:
    bool Login(platform::Socket& socket);

    std::string address_;
    uint32_t port_ = 0;
};

}  // namespace zovra
