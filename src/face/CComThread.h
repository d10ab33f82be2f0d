// Base of the face pipeline's stream readers: one thread, its running flag, and the bounded waits
// the readers share (pauses that a Stop cuts short, the connect wait). A stop wakes a reader
// without an event object of its own: pauses wait on a condition, and socket waits end because
// the stop shuts the reader's connection down.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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
    // Running), -1 failure. A stop ends the wait at once when socket is the reader's connection
    // (SetConnection), otherwise within ms.
    int WaitReadable(const platform::Socket& socket, int ms) const;

protected:
    // The reader loop; returns 0 when it ends.
    virtual uint32_t Run() = 0;
    // Called by RequestStop once running is cleared and the waits are woken: a reader blocked in
    // a call the wake cannot end (a blocking receive) ends it here.
    virtual void OnStopRequested() {}

    // The reader's open connection, which a stop shuts down (ending waits and blocking receives
    // on it at once); nullptr before the socket is closed. Set it only on an open socket and check
    // Running after: a stop that came first found nothing to shut down.
    void SetConnection(platform::Socket* socket);

    // Stops a thread that exists, sets running and starts a new thread at Run. false, with
    // running cleared, when no thread could be created.
    bool StartThread();
    // Waits ms unless stopped first; false once the reader is stopped.
    bool Pause(int ms);
    // Waits for a started non-blocking connect, in 200 ms slices while running (a stop ends a
    // slice at once when socket is the connection), for at most totalMs. A connect the camera
    // refuses, or one that failed before it got under way, keeps the
    // wait to its end, so such a camera is tried at the same pace as a silent one. true only for
    // an established connection.
    bool WaitConnection(platform::Socket& socket, int totalMs);

private:
    std::atomic<bool> running_{false};
    // wakeLock_ guards connection_ and orders a stop before a pause's look at running_.
    std::mutex wakeLock_;
    std::condition_variable wake_;
    platform::Socket* connection_ = nullptr;
    platform::Thread thread_;
    bool hasThread_ = false;
    const void* owner_ = nullptr;
};

}  // namespace zovra
