// Waitable objects: auto-reset events, counting semaphores, socket notification events and a wait
// on several of them at once (the WaitForMultipleObjects model).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>

namespace zovra::platform {

class Socket;

// Something WaitAny can wait for. Implementations expose one pollable descriptor and consume
// their signal when a wait is satisfied by them.
class Waitable {
public:
    virtual ~Waitable() = default;
    virtual int PollFd() const = 0;
    virtual short PollEvents() const = 0;
    // Called when poll reported revents on the descriptor; true when this object's wait is
    // satisfied (its signal is consumed for auto-reset objects).
    virtual bool TryAcquire(short revents) = 0;
    virtual bool Valid() const { return PollFd() >= 0; }
};

constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;

// Waits until one of the objects is signalled and returns its index (the lowest signalled one),
// kWaitTimeout after timeoutMs (negative = no limit), kWaitFailed for an invalid object.
int WaitAny(std::initializer_list<Waitable*> objects, int timeoutMs);
int WaitAny(Waitable* const* objects, int count, int timeoutMs);

// Auto-reset event: Set wakes one waiter, a satisfied wait resets it. Where the system object is
// a descriptor, one that is not set at construction gets it on first use (a Set, a wait, Valid),
// so events that are never used cost none.
class Event final : public Waitable {
public:
    explicit Event(bool initiallySet = false);
    ~Event() override;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool Valid() const override;
    void Set();
    void Reset();
    // true when signalled within timeoutMs (negative = no limit).
    bool Wait(int timeoutMs);

    int PollFd() const override;
    short PollEvents() const override;
    bool TryAcquire(short revents) override;

private:
    mutable std::atomic<int> fd_{-1};
};

// Counting semaphore with a maximum count. Like Event, one that starts at 0 gets its descriptor
// on first use where the system object is one.
class Semaphore final : public Waitable {
public:
    Semaphore(int32_t initial, int32_t maximum);
    ~Semaphore() override;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    bool Valid() const override;
    // false (count unchanged) when the count would pass the maximum.
    bool Release(int32_t count = 1);
    bool Wait(int timeoutMs);

    int PollFd() const override;
    short PollEvents() const override;
    bool TryAcquire(short revents) override;

private:
    mutable std::atomic<int> fd_{-1};
    int32_t maximum_;
    int32_t count_ = 0;
    std::mutex lock_;
};

// Network notifications of one socket (the event-select model): connect completion with its error,
// data to read, and close with its error. Read is reported while data is pending; connect and close
// are reported once each. On a datagram socket every pending datagram is a read (zero-length ones
// too) and close means the socket was shut down.
enum NetEvent : uint32_t {
    kNetConnect = 1,
    kNetRead = 2,
    kNetClose = 4,
    // With kNetRead: readiness is reported as kNetRead without first looking whether data or the
    // close is waiting (which costs a system call per wait). The owner's receive tells: 0 is the
    // close, a failure other than "would block" a broken connection; it must then end the
    // selection, since the socket stays ready.
    kNetReadUnchecked = 8,
};

struct NetEvents {
    uint32_t events = 0;
    int connectError = 0;
    int closeError = 0;
};

class SocketEvent final : public Waitable {
public:
    SocketEvent() = default;
    ~SocketEvent() override;
    // Starts watching socket for the events in mask (kNet* bits); replaces an earlier selection.
    // The socket must outlive the selection (Clear or destroy the SocketEvent first).
    void Select(const Socket& socket, uint32_t mask);
    void Clear();
    bool Valid() const override { return fd_ >= 0; }
    // Returns and resets what was recorded by the last satisfied wait (WSAEnumNetworkEvents).
    NetEvents Enumerate();

    int PollFd() const override { return fd_; }
    short PollEvents() const override;
    bool TryAcquire(short revents) override;

private:
    bool TryAcquireDatagram(short revents);

    int fd_ = -1;
    uint32_t mask_ = 0;
    bool datagram_ = false;
    bool connectPending_ = false;
    bool closeReported_ = false;
    NetEvents pending_;
    // Backends whose waitable object is not the socket itself (win32: a WSA event in fd_) keep the
    // socket here, and the error of a close the system reported before it was due.
    int socket_ = -1;
    mutable int closeError_ = 0;
};

}  // namespace zovra::platform
