// Base of the face pipeline's stream readers: one thread, its running flag, and the bounded waits
// the readers share (pauses that a Stop cuts short, the connect wait).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Sync.h"
#include "platform/Thread.h"

namespace zovra {

namespace platform {
class Socket;
}

class CComThread {
public:
    CComThread() = default;
    // Derived readers call Stop first in their own destructors (Run must not outlive them).
    virtual ~CComThread();
    CComThread(const CComThread&) = delete;
    CComThread& operator=(const CComThread&) = delete;

    // Clears running, wakes the reader from its pauses and waits for its thread to end; after
    // it returns the reader's callback is no longer called. Does nothing without a thread. Must
    // not be called from the reader's own thread (its callback).
    void Stop();
    // The first half of Stop, without the wait: lets an owner end several readers at once.
    void RequestStop();
    bool Running() const { return running_.load(); }
    // The object the application stops to end this reader (the push that holds it); its thread
    // carries the marking (WorkerScope) that refuses such a stop from a callback. Before the start.
    void SetOwner(const void* owner) { owner_ = owner; }
    bool HasThread() const { return hasThread_; }
    // Waits for socket to become readable: 1 readable, 0 time-out or stopped (callers check
    // Running), -1 failure. A stop ends the wait at once.
    int WaitReadable(const platform::Socket& socket, int ms) const;

protected:
    // The reader loop; returns 0 when it ends.
    virtual uint32_t Run() = 0;
    // Called by RequestStop once running is cleared and the waits are woken: a reader blocked in
    // a call the wake cannot end (a blocking receive) ends it here.
    virtual void OnStopRequested() {}

    // Stops a thread that exists, sets running and starts a new thread at Run. false, with
    // running cleared, when no thread could be created.
    bool StartThread();
    // Waits ms unless stopped first; false once the reader is stopped.
    bool Pause(int ms);
    // Waits for a started non-blocking connect, in 200 ms slices while running (a stop ends a
    // slice at once), for at most
    // totalMs. A connect the camera refuses, or one that failed before it got under way, keeps the
    // wait to its end, so such a camera is tried at the same pace as a silent one. true only for
    // an established connection.
    bool WaitConnection(platform::Socket& socket, int totalMs);

private:
    std::atomic<bool> running_{false};
    platform::Event wake_;
    platform::Thread thread_;
    bool hasThread_ = false;
    const void* owner_ = nullptr;
};

}  // namespace zovra
