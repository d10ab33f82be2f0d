// Reader of the face-position stream: connects to the camera's INF port, logs in with the reader
// credentials, requests the stream and hands every frame to its callback; reconnects after a
// pause until stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "face/CComThread.h"
#include "face/FacePositionFrame.h"

namespace zovra {

namespace platform {
class Socket;
}

// frame lives on the reader's stack and is valid only during the call; reserved is always 0.
using FacePositionCallback = void (*)(FacePositionFrame* frame, uint32_t reserved, void* user);

constexpr size_t kFacePacketBufferSize = 4u << 20;

class GetFDPosClass final : public CComThread {
public:
    GetFDPosClass() = default;
    ~GetFDPosClass() override;

    // Stops a running thread first, stores the arguments and starts the reader at once.
    bool Start(const char* address, uint32_t port, FacePositionCallback callback, void* user);

protected:
    uint32_t Run() override;

private:
    bool Login(platform::Socket& socket);
    void ReceiveFrames(platform::Socket& socket);

    std::string address_;
    uint32_t port_ = 0;
    FacePositionCallback callback_ = nullptr;
    void* user_ = nullptr;
};

}  // namespace zovra
