// Talk channel: one connection to the camera, one coder, and a worker that sends the PCM handed
// in as G.711 frames at the pace of the sample rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/CAudioCode.h"
#include "audio/CG711EncoAndDeco.h"
#include "core/CThread.h"
#include "platform/Socket.h"

namespace zovra {

class CThreadAudioEncode : public CThread {
public:
    static constexpr size_t kBufferSize = 1244160;

    CThreadAudioEncode(std::string address, uint32_t port, std::string user, std::string password);
    ~CThreadAudioEncode() override;

    // False when a buffer could not be allocated.
    bool Valid() const { return input_.size() == kBufferSize && frame_ != nullptr && packet_ != nullptr; }

    // On the caller's thread, before Start: creates the coder for frameSize (A-law for 640, else
    // mu-law or pass-through by coderMode), connects, logs in and asks for talk. Sets the codes of
    // the failing step.
    bool Open(uint32_t frameSize, uint16_t coderMode);

    // Appends PCM to the input; returns the bytes taken (fewer when the input fills up).
    uint32_t AppendPcm(const uint8_t* pcm, uint32_t bytes);
    // Bytes of PCM one frame takes: 640 for A-law, 512 otherwise.
    uint32_t FramePcmBytes() const { return framePcmBytes_; }

protected:
    void Run() override;

private:
    using Clock = std::chrono::steady_clock;

    // Sends the next frame when it is due; returns how long to wait before the next check.
    int Tick();
    void SendFrame(const int16_t* pcm);
    void SendPacket(const uint8_t* audio, uint32_t bytes);
    size_t InputCapacity() const;
    void CloseSocket();

    std::string address_;
    uint32_t port_;
    std::string user_;
    std::string password_;

    // Close and shutdown happen under socketLock_, so a stop can wake a send blocked on a camera
    // that stopped reading while the worker owns every other use of the socket.
    std::mutex socketLock_;
    platform::Socket socket_;

    std::unique_ptr<CAudioCode> audioCode_;
    std::unique_ptr<CG711EncoAndDeco> alaw_;
    uint32_t framePcmBytes_ = 0;
    uint32_t sequence_ = 0;

    // The receive buffer: login and talk replies, then the PCM input, a ring of inputSize_ bytes
    // from inputHead_ (it grows past kBufferSize only to hold 2 s at a high sample rate).
    std::mutex inputLock_;
    std::vector<uint8_t> input_;
    size_t inputHead_ = 0;
    size_t inputSize_ = 0;

    std::unique_ptr<uint8_t[]> frame_;   // encoded audio
    std::unique_ptr<uint8_t[]> packet_;  // outgoing packets
    std::vector<int16_t> framePcm_;      // one frame's samples, taken out of the input
    std::mutex sendLock_;                // held while a frame is encoded and sent

    // Pacing: the ideal send time of the next frame, anchor + frames x frame time at the anchor's
    // rate; frames are sent when it has come, so the schedule does not drift with the tick's lateness.
    bool scheduled_ = false;
    Clock::time_point anchor_{};
    uint32_t anchorRate_ = 0;
    uint64_t framesSinceAnchor_ = 0;
    Clock::time_point due_{};
};

}  // namespace zovra
