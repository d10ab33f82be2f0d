// The cycle shared by the mask and temperature readers: connect, log in with empty credentials,
// request the stream, read until it ends, report one status text, pause 1 ms, start again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/InfPacket.h"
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
    // What a reader asks for and reads: the request with its 4-byte payload (kind first, then
    // zeros), the packet type of the stream, and how many bytes of the packet buffer a payload
    // must leave free behind it.
    struct StreamKind {
        uint8_t requestType;
        uint8_t kind;
        uint8_t packetType;
        size_t reserve;
    };
    virtual StreamKind Kind() const = 0;
    // One packet of the stream's type, header included, in a buffer of bufferSize bytes; at
    // least Kind().reserve bytes after the payload are free for the reader's use.
    virtual void OnPacket(uint8_t* buffer, size_t bufferSize, const InfHeader& header) = 0;
    virtual void ReportStatus(const char* text, int32_t length) = 0;

    // Stores the connection target and starts the thread.
    bool StartReader(const char* address, uint32_t port);
    uint32_t Run() final;

private:
    bool Login(platform::Socket& socket);
    // Sends the stream request and reads until the stream ends, for whatever reason.
    void Receive(platform::Socket& socket);

    std::string address_;
    uint32_t port_ = 0;
};

}  // namespace zovra
