// Reader thread base.
#include "face/CComThread.h"

#include <algorithm>
#include <chrono>

#include "core/WorkerScope.h"
#include "platform/Socket.h"
#include "platform/SocketPeer.h"

namespace zovra {

CComThread::~CComThread() { Stop(); }

void CComThread::RequestStop() {
    if (!hasThread_) return;
    running_.store(false);
    {
        std::lock_guard<std::mutex> guard(wakeLock_);
        if (connection_ != nullptr && connection_->IsOpen()) connection_->Shutdown();
    }
    wake_.notify_all();
    OnStopRequested();
}

void CComThread::SetConnection(platform::Socket* socket) {
    std::lock_guard<std::mutex> guard(wakeLock_);
    connection_ = socket;
}

void CComThread::Stop() {
    if (!hasThread_) return;
    RequestStop();
    thread_.Join();
    hasThread_ = false;
}

bool CComThread::StartThread() {
    Stop();
    running_.store(true);
    if (!thread_.Create([this] {
            const WorkerScope scope(this, owner_);
            Run();
        })) {
        running_.store(false);
        return false;
    }
    hasThread_ = true;
    thread_.Resume();
    return true;
}

bool CComThread::Pause(int ms) {
    std::unique_lock<std::mutex> guard(wakeLock_);
    wake_.wait_for(guard, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return !Running(); });
    return Running();
}

int CComThread::WaitReadable(const platform::Socket& socket, int ms) const {
    if (!Running()) return 0;
    const int ready = platform::WaitReadable(socket, ms);
    // A stop's shutdown makes the connection readable: that is the stop, not data.
    if (ready < 0) return -1;
    return ready > 0 && Running() ? 1 : 0;
}

bool CComThread::WaitConnection(platform::Socket& socket, int totalMs) {
    const uint64_t start = platform::MonotonicMs();
    while (Running()) {
        const uint64_t elapsed = platform::MonotonicMs() - start;
        if (elapsed >= static_cast<uint64_t>(totalMs)) return false;
        const int slice = static_cast<int>(std::min<uint64_t>(200, static_cast<uint64_t>(totalMs) - elapsed));
        const int ready = platform::WaitWritable(socket, slice);
        if (!Running()) return false;  // a stop's shutdown also ends the wait
        if (ready < 0) {
            Pause(slice);  // a failed wait counts as not writable; do not spin on it
            continue;
        }
        if (ready == 0) continue;
        // A connect that failed at once (no route) leaves a socket writable with no error and no peer.
        if (socket.PendingError() == 0 && platform::HasPeer(socket)) return true;
        // Refused or never under way: nothing more will happen on this socket; sit out the rest.
        const uint64_t spent = platform::MonotonicMs() - start;
        if (spent < static_cast<uint64_t>(totalMs)) Pause(static_cast<int>(static_cast<uint64_t>(totalMs) - spent));
        return false;
    }
    return false;
}

}  // namespace zovra
