// The JPEG view: a worker that fetches the camera's current picture again and again and draws
// each one into the application's window, stretched to fit. When the window's display connection
// breaks, the worker reports ZOVRA_EXCEPTION_DISPLAY_LOST once and ends; Stop then only joins it.
#pragma once

#include <cstdint>
#include <string>

#include "core/CThread.h"

namespace zovra {

class CThreadJpegClient : public CThread {
public:
    static constexpr uint32_t kPictureBufferSize = 512000;
    static constexpr int kPauseMs = 100;
    static constexpr int32_t kFetchTimeoutMs = 3000;

    CThreadJpegClient(std::string address, uint32_t port, std::string user, std::string password, void* window);
    ~CThreadJpegClient() override;

    // The handles the fault report names; set before Start.
    void SetHandles(int32_t loginHandle, int32_t jpegHandle) {
        loginHandle_ = loginHandle;
        jpegHandle_ = jpegHandle;
    }

protected:
    void Run() override;

private:
    std::string address_;
    uint32_t port_;
    std::string user_;
    std::string password_;
    void* window_;
    int32_t loginHandle_ = -1;
    int32_t jpegHandle_ = -1;
};

}  // namespace zovra
