// Audio-send channel.
#include "audio/CAudioSender.h"

#include <cstring>
#include <new>

#include "audio/AudioChannel.h"
#include "core/LastError.h"

namespace zovra {

CAudioSender::CAudioSender(std::string address, uint32_t port, std::string user, std::string password)
    : address_(std::move(address)),
      user_(std::move(user)),
      password_(std::move(password)),
      port_(port),
      receive_(new (std::nothrow) uint8_t[kBufferSize]()),
      packet_(new (std::nothrow) uint8_t[kBufferSize]()) {}

bool CAudioSender::Open() {
    platform::Socket socket;
    if (!OpenAudioChannel(socket, address_, port_, user_, password_, receive_.get())) return false;
    std::lock_guard<std::mutex> guard(socketLock_);
    socket_ = std::move(socket);
    return true;
}

bool CAudioSender::Reconnect() {
    {
        std::lock_guard<std::mutex> guard(socketLock_);
        if (aborted_) return false;
        socket_.Close();
    }
    platform::Socket socket;
    if (!ConnectAudioChannel(socket, address_.c_str(), port_)) {
        SetLastError(ZOVRA_ERR_SOCKET);
        return false;
    }
    // The camera keeps the talk it granted: only the login is repeated, and its answer is not looked at.
    LoginAudioChannel(socket, user_.c_str(), password_.c_str(), receive_.get());
    std::lock_guard<std::mutex> guard(socketLock_);
    if (aborted_) return false;
    socket_ = std::move(socket);
    return true;
}

bool CAudioSender::PeerClosed() {
    if (!socket_.IsOpen()) return true;
    if (platform::WaitReadable(socket_, 0) != 1) return false;
    // The camera sends nothing after the talk reply; stray bytes are read and dropped.
    return socket_.Recv(receive_.get(), kBufferSize) <= 0;
}

int32_t CAudioSender::Send(const uint8_t* data, uint32_t length) {
    if (length > kMaxSendBytes || (data == nullptr && length > 0)) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return -1;
    }
    if (length > 0) std::memcpy(packet_.get() + kAudioPacketHeadSize, data, length);
    WriteAudioPacketHead(packet_.get(), sampleRate_, sequence_++, length, AudioTimeStamp(platform::NowUtc()));
    const size_t size = kAudioPacketHeadSize + length;
    // TCP takes the first send after the camera closed without complaint and loses it; a close
    // already seen goes straight to the reconnect instead. A packet counts as sent only whole: a
    // send that a stop or a time-out cut short tore the stream, and the new connection gets it again.
    if (!PeerClosed() && socket_.SendAll(packet_.get(), size)) return 1;
    if (!Reconnect()) return -1;
    return socket_.SendAll(packet_.get(), size) ? 1 : -1;
}

void CAudioSender::Abort() {
    std::lock_guard<std::mutex> guard(socketLock_);
    aborted_ = true;
    if (socket_.IsOpen()) socket_.Shutdown();
}

}  // namespace zovra
