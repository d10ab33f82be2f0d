// Worker thread base.
#include "core/CThread.h"

#include "core/WorkerScope.h"

#include <cstring>
#include <new>

namespace zovra {

CThread::CThread() {
    if (!stopEvent_.Valid()) return;
    // The lambda runs only after a resume, by which time the derived object must be fully built,
    // because Entry calls its virtual methods.
    if (thread_.Create([this] { Entry(); })) threadId_ = thread_.Id();
}

CThread::~CThread() {
    // Derived overrides are already gone here, so a derived class calls Stop in its own
    // destructor; this call then returns early.
    Stop();
    for (ThreadMessage& message : messages_) FreeMessageData(message.data);
    messages_.clear();
}

void CThread::Entry() {
    // The most derived object: the pointer a handle table holds for a worker stored by itself.
    const WorkerScope scope(dynamic_cast<const void*>(this), owner_);
    // Nonzero from Init means success, and the scope above already covers it and OnInitFailed.
    if (Init() != 0) {
        Run();
    } else {
        OnInitFailed();
    }
}

int CThread::Start() {
    if (!thread_.Exists() || stopped_) return 0;
    return thread_.Resume();
}

int CThread::Stop() {
    if (!stopEvent_.Valid() || !thread_.Exists() || stopped_) return 0;
    stopFlag_.exchange(1);
    stopEvent_.Set();
    OnStopRequested();
    if (thread_.IsCurrent()) return 0;  // a worker cannot wait for itself
    // Resume returns the previous suspend count: a never-started thread gives 1, then 0, while a
    // running one gives 0 at once. Without this, Join would wait forever on a suspended thread.
    while (thread_.Resume() != 0) {
    }
    thread_.Join();
    stopped_ = true;
    threadId_ = 0;
    return 0;
}

int CThread::PutMessage(const ThreadMessage* message, int front) {
    if (message == nullptr) return 0;
    ThreadMessage copy = *message;
    const uint32_t length = static_cast<uint32_t>(message->length);
    copy.data = nullptr;
    // Zero length queues a null data pointer; a length with null data queues a zeroed block of
    // that size.
    if (length != 0) {
        auto* block = new (std::nothrow) uint8_t[length];
        if (block == nullptr) return 0;
        if (message->data != nullptr) {
            std::memcpy(block, message->data, length);
        } else {
            std::memset(block, 0, length);
        }
        copy.data = block;
    }
    // Allocation and copying are done before the lock, so it covers just the list and the
    // semaphore.
    std::lock_guard<std::mutex> guard(queueLock_);
    if (front != 0) {
        messages_.push_front(copy);
    } else {
        messages_.push_back(copy);
    }
    // One count per message, used up by the worker's wait and not by TakeMessage, which can
    // therefore find the queue empty after a wake-up.
    messageSemaphore_.Release(1);
    return 1;
}

int CThread::TakeMessage(ThreadMessage* message) {
    if (message == nullptr) return 0;
    std::lock_guard<std::mutex> guard(queueLock_);
    if (messages_.empty()) return 0;
    *message = messages_.front();
    messages_.pop_front();
    return 1;
}

void CThread::FreeMessageData(void* data) { delete[] static_cast<uint8_t*>(data); }

CThread::ConnectionWake CThread::WaitConnection(platform::SocketEvent& socketEvent, platform::Event& spare,
                                                int silenceMs, platform::NetEvents* events) {
    const bool connected = socketEvent.Valid();
    platform::Waitable* watched = connected ? static_cast<platform::Waitable*>(&socketEvent) : &spare;
    int woke = platform::WaitAny({&stopEvent_, watched}, silenceMs);
    if (woke == 0) return ConnectionWake::Stop;
    if (woke == platform::kWaitFailed) {
        // Nothing valid to wait on: keep the same rhythm rather than spin.
        if (stopEvent_.Wait(silenceMs) || StopRequested()) return ConnectionWake::Stop;
        woke = platform::kWaitTimeout;
    }
    if (woke == platform::kWaitTimeout) return ConnectionWake::Silence;
    // A wake on the spare event carries no socket news, so *events stays untouched.
    if (!connected) return ConnectionWake::NoConnection;
    *events = socketEvent.Enumerate();
    return ConnectionWake::Events;
}

}  // namespace zovra
