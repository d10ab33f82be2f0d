// camsim alarm-output capture.
#include "camsim/AlarmOutputCapture.h"

#include <chrono>

namespace camsim {

using zovra::platform::Socket;

// Collects UDP datagrams on a thread of its own and lets other threads wait for them. Start binds
// the socket and launches Loop, which appends each datagram with its sender to a list under the
// lock and wakes WaitFor; Received returns a copy of that list. Stop sets a flag that Loop sees at
// its next turn, joins the thread and only then closes the socket, so Loop does not lose it in
// mid-call.
bool AlarmOutputCapture::Start(uint32_t cameraIp, uint16_t port) {
    socket_ = Socket::CreateUdp(zovra::platform::SocketScope::Unmanaged);
    if (!socket_.IsOpen()) return false;
    socket_.SetReuseAddress(true);
    if (!socket_.Bind(cameraIp, port)) return false;
    thread_ = std::thread([this] { Loop(); });
    return true;
}

void AlarmOutputCapture::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
    socket_.Close();
}

void AlarmOutputCapture::Loop() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) return;
        }
        // The 50 ms limit bounds how long Stop waits, since setting the flag does not wake this
        // call.
        if (zovra::platform::WaitReadable(socket_, 50) != 1) continue;
        Datagram datagram;
        datagram.bytes.resize(2048);
        const int got = socket_.RecvFrom(datagram.bytes.data(), datagram.bytes.size(), &datagram.fromIp,
                                         &datagram.fromPort);
        // Only errors are skipped: a datagram of 0 bytes is recorded as an empty one.
        if (got < 0) continue;
        datagram.bytes.resize(static_cast<size_t>(got));
        {
            std::lock_guard<std::mutex> guard(lock_);
            received_.push_back(std::move(datagram));
        }
        changed_.notify_all();
    }
}

std::vector<AlarmOutputCapture::Datagram> AlarmOutputCapture::Received() const {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

bool AlarmOutputCapture::WaitFor(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return received_.size() >= count; });
}

}  // namespace camsim
