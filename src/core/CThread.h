// Base of every long-running worker: a thread created suspended, a stop event and flag, and a
// message queue with a counting semaphore.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

#include "platform/Sync.h"
#include "platform/Thread.h"

namespace zovra {

struct ThreadMessage {
    uintptr_t code = 0;
    void* data = nullptr;      // owned by the queue while queued, then by whoever took it
    uintptr_t length = 0;      // only the low 32 bits count
    uintptr_t extra = 0;
};

class CThread {
public:
    CThread();
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Resumes the suspended thread; returns the previous suspend count (0 without a thread).
    int Start();
    // Sets the stop flag, signals the stop event, lets a never-started thread run its entry and
    // waits for the thread to end. Must not be called from the worker itself. Returns 0.
    int Stop();

    // Queues a private copy of message (and of its data block); front != 0 queues it first.
    int PutMessage(const ThreadMessage* message, int front);
    // Takes the oldest message without waiting; the caller frees its data with FreeMessageData.
    int TakeMessage(ThreadMessage* message);
    static void FreeMessageData(void* data);

    bool HasThread() const { return thread_.Exists(); }
    uint32_t ThreadId() const { return threadId_; }
    // True when called on this worker's own thread (from one of its callbacks).
    bool IsWorkerThread() const { return thread_.IsCurrent(); }
    // The object the application stops to end this worker, when that is not the worker itself
    // (a session's PTZ and serial workers belong to the session). Set before Start. The worker's
    // thread carries the marking (WorkerScope), so a stop of either from a callback is refused.
    void SetOwner(const void* owner) { owner_ = owner; }

protected:
    virtual int Init() { return 1; }
    virtual void OnInitFailed() {}
    virtual void Run() {}
    // Called by Stop on the stopping thread once the stop flag and event are set: a worker that
    // waits in a call the stop event cannot end (a blocking receive) ends that wait here.
    virtual void OnStopRequested() {}

    bool StopRequested() const { return stopFlag_.load() != 0; }

    // One wait of a connection worker, at most silenceMs, on the stop event and socketEvent, or
    // with no connection (socketEvent not valid) on spare, an event never signalled, so that the
    // wait is the silence time-out. Events: *events holds what the socket reported.
    enum class ConnectionWake { Stop, Silence, NoConnection, Events };
    ConnectionWake WaitConnection(platform::SocketEvent& socketEvent, platform::Event& spare, int silenceMs,
                                  platform::NetEvents* events);
    platform::Event& StopEvent() { return stopEvent_; }
    platform::Semaphore& MessageSemaphore() { return messageSemaphore_; }

private:
    void Entry();

    std::atomic<int32_t> stopFlag_{0};
    std::mutex queueLock_;
    platform::Semaphore messageSemaphore_{0, 65535};
    std::list<ThreadMessage> messages_;
    platform::Event stopEvent_;
    platform::Thread thread_;
    uint32_t threadId_ = 0;
    bool stopped_ = false;
    const void* owner_ = nullptr;
};

}  // namespace zovra
