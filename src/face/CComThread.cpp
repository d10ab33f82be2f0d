// Reader thread base.
#include "face/CComThread.h"

#include <algorithm>

#include "core/WorkerScope.h"
#include "platform/Socket.h"
#include "platform/SocketPeer.h"
#include "platform/SocketWait.h"

namespace zovra {

CComThread::~CComThread() { Stop(); }

void CComThread::RequestStop() {
    if (!hasThread_) return;
    running_.store(false);
    wake_.Set();
    OnStopRequested();
}

void CComThread::Stop() {
    if (!hasThread_) return;
    RequestStop();
    thread_.Join();
    hasThread_ = false;
}

bool CComThread::StartThread() {
    Stop();
    wake_.Reset();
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
    if (!Running()) return false;
    wake_.Wait(ms);
    return Running();
}

int CComThread::WaitReadable(const platform::Socket& socket, int ms) const {
    switch (platform::WaitReadableOrEvent(socket, wake_, ms)) {
        case platform::kSocketWaitReady: return 1;
        case platform::kSocketWaitFailed: return -1;
        default: return 0;  // wake_ is set only by a stop
    }
}

bool CComThread::WaitConnection(platform::Socket& socket, int totalMs) {
    const uint64_t start = platform::MonotonicMs();
    while (Running()) {
        const uint64_t elapsed = platform::MonotonicMs() - start;
        if (elapsed >= static_cast<uint64_t>(totalMs)) return false;
        const int slice = static_cast<int>(std::min<uint64_t>(200, static_cast<uint64_t>(totalMs) - elapsed));
        const int ready = platform::WaitWritableOrEvent(socket, wake_, slice);
        if (ready == platform::kSocketWaitEvent) continue;  // stopped: the loop condition ends it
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
