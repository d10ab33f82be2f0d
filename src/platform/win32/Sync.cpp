// Waitable objects on Win32: auto-reset events, semaphores, WSA events of the event-select model,
// and WaitForMultipleObjects. A Waitable's PollFd is its handle, kept in 32 bits as every kernel
// handle may be.
#include "platform/Sync.h"

#include <winsock2.h>
#include <windows.h>

#include <chrono>

#include "platform/Socket.h"
#include "platform/win32/SocketState.h"

namespace zovra::platform {

using win32::ToSocket;

namespace {

using Clock = std::chrono::steady_clock;

HANDLE ToHandle(int value) { return LongToHandle(value); }
int FromHandle(HANDLE handle) { return handle == nullptr ? -1 : HandleToLong(handle); }

DWORD Remaining(bool limited, Clock::time_point deadline) {
    if (!limited) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(left);
}

}  // namespace

int WaitAny(Waitable* const* objects, int count, int timeoutMs) {
    if (objects == nullptr || count <= 0 || count > MAXIMUM_WAIT_OBJECTS) return kWaitFailed;
    for (int i = 0; i < count; ++i) {
        if (objects[i] == nullptr || !objects[i]->Valid()) return kWaitFailed;
    }
    const bool limited = timeoutMs >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    int owners[MAXIMUM_WAIT_OBJECTS];
    for (;;) {
        // Nothing wanted (a socket whose close was reported): left out of the wait.
        DWORD used = 0;
        for (int i = 0; i < count; ++i) {
            if (objects[i]->PollEvents() == 0) continue;
            handles[used] = ToHandle(objects[i]->PollFd());
            owners[used++] = i;
        }
        const DWORD wait = Remaining(limited, deadline);
        if (used == 0) {
            if (!limited) return kWaitFailed;  // would wait for ever on nothing
            Sleep(wait);
            return kWaitTimeout;
        }
        // The lowest signalled handle is the one reported; an auto-reset object is consumed by it.
        const DWORD rc = WaitForMultipleObjects(used, handles, FALSE, wait);
        if (rc == WAIT_TIMEOUT) return kWaitTimeout;
        if (rc >= WAIT_OBJECT_0 + used) return kWaitFailed;
        const int index = owners[rc - WAIT_OBJECT_0];
        if (objects[index]->TryAcquire(1)) return index;
        // Signalled with nothing of interest (a socket notification outside the selection):
        // keep waiting for the rest of the time.
        if (limited && Remaining(true, deadline) == 0) return kWaitTimeout;
    }
}

int WaitAny(std::initializer_list<Waitable*> objects, int timeoutMs) {
    return WaitAny(objects.begin(), static_cast<int>(objects.size()), timeoutMs);
}

// ---- Event

Event::Event(bool initiallySet) : fd_(FromHandle(CreateEventW(nullptr, FALSE, initiallySet ? TRUE : FALSE, nullptr))) {}

Event::~Event() {
    if (fd_ >= 0) CloseHandle(ToHandle(fd_));
}

void Event::Set() {
    if (fd_ >= 0) SetEvent(ToHandle(fd_));
}

void Event::Reset() {
    if (fd_ >= 0) ResetEvent(ToHandle(fd_));
}

bool Event::Wait(int timeoutMs) {
    if (fd_ < 0) return false;
    return WaitForSingleObject(ToHandle(fd_), timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) ==
           WAIT_OBJECT_0;
}

short Event::PollEvents() const { return 1; }

// The satisfied wait already reset it.
bool Event::TryAcquire(short) { return true; }

// ---- Semaphore

Semaphore::Semaphore(int32_t initial, int32_t maximum) : maximum_(maximum) {
    if (maximum <= 0 || initial < 0 || initial > maximum) return;
    fd_ = FromHandle(CreateSemaphoreW(nullptr, initial, maximum, nullptr));
    if (fd_ >= 0) count_ = initial;
}

Semaphore::~Semaphore() {
    if (fd_ >= 0) CloseHandle(ToHandle(fd_));
}

bool Semaphore::Release(int32_t count) {
    if (fd_ < 0 || count <= 0) return false;
    // Refused, count unchanged, when it would pass the maximum.
    return ReleaseSemaphore(ToHandle(fd_), count, nullptr) != 0;
}

bool Semaphore::Wait(int timeoutMs) {
    if (fd_ < 0) return false;
    return WaitForSingleObject(ToHandle(fd_), timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) ==
           WAIT_OBJECT_0;
}

short Semaphore::PollEvents() const { return 1; }

bool Semaphore::TryAcquire(short) { return true; }

// ---- SocketEvent

SocketEvent::~SocketEvent() { Clear(); }

void SocketEvent::Select(const Socket& socket, uint32_t mask) {
    if (socket_ >= 0 && socket_ != socket.Native()) Clear();
    if (fd_ < 0) fd_ = FromHandle(WSACreateEvent());
    if (fd_ < 0 || !socket.IsOpen()) return;
    socket_ = socket.Native();
    mask_ = mask;
    int type = 0;
    int typeLen = sizeof type;
    datagram_ = getsockopt(ToSocket(socket_), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &typeLen) == 0 &&
                type == SOCK_DGRAM;
    connectPending_ = (mask & kNetConnect) != 0;
    closeReported_ = false;
    closeHeld_ = false;
    pending_ = NetEvents{};
    long events = 0;
    if (mask & kNetConnect) events |= FD_CONNECT;
    if (mask & kNetRead) events |= FD_READ;
    if (mask & (kNetRead | kNetClose)) events |= FD_CLOSE;
    ResetEvent(ToHandle(fd_));
    win32::SetSelected(socket_, true);
    WSAEventSelect(ToSocket(socket_), ToHandle(fd_), events);
    // A connect that finished before the selection may never be posted: look once at the first wait.
    if (connectPending_) SetEvent(ToHandle(fd_));
}

void SocketEvent::Clear() {
    if (socket_ >= 0) {
        WSAEventSelect(ToSocket(socket_), nullptr, 0);
        win32::SetSelected(socket_, false);
    }
    if (fd_ >= 0) WSACloseEvent(ToHandle(fd_));
    fd_ = -1;
    socket_ = -1;
    mask_ = 0;
    datagram_ = false;
    connectPending_ = false;
    closeReported_ = false;
    closeHeld_ = false;
    pending_ = NetEvents{};
}

NetEvents SocketEvent::Enumerate() {
    const NetEvents result = pending_;
    pending_ = NetEvents{};
    return result;
}

short SocketEvent::PollEvents() const { return fd_ < 0 || closeReported_ ? 0 : 1; }

bool SocketEvent::TryAcquire(short) {
    if (fd_ < 0 || socket_ < 0 || closeReported_) return false;
    WSANETWORKEVENTS network{};
    // Also resets the event.
    if (WSAEnumNetworkEvents(ToSocket(socket_), ToHandle(fd_), &network) != 0) return false;
    bool recorded = false;
    if (connectPending_) {
        int error = -1;
        if (network.lNetworkEvents & FD_CONNECT) {
            error = network.iErrorCode[FD_CONNECT_BIT];
        } else {
            sockaddr_storage peer{};
            int peerLen = sizeof peer;
            if (getpeername(ToSocket(socket_), reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) {
                error = 0;
            } else {
                int soError = 0;
                int len = sizeof soError;
                if (getsockopt(ToSocket(socket_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) == 0 &&
                    soError != 0) {
                    error = soError;
                }
            }
        }
        if (error >= 0) {
            connectPending_ = false;
            pending_.events |= kNetConnect;
            pending_.connectError = error;
            if (error != 0) {
                // A failed connect ends the selection: no read or close follows it.
                closeReported_ = true;
                return true;
            }
            recorded = true;
        }
    }
    if (network.lNetworkEvents & FD_READ) {
        if (mask_ & kNetRead) {
            pending_.events |= kNetRead;
            recorded = true;
        }
    }
    if (network.lNetworkEvents & FD_CLOSE) {
        closeHeld_ = true;
        heldCloseError_ = network.iErrorCode[FD_CLOSE_BIT];
    }
    if (closeHeld_) {
        // Winsock reports the close while data may still be unread: data first, then the close.
        u_long unread = 0;
        ioctlsocket(ToSocket(socket_), FIONREAD, &unread);
        if (unread > 0 && (mask_ & kNetRead)) {
            pending_.events |= kNetRead;
            SetEvent(ToHandle(fd_));  // look again at the next wait
            return true;
        }
        closeHeld_ = false;
        closeReported_ = true;
        if (mask_ & kNetClose) {
            pending_.events |= kNetClose;
            pending_.closeError = heldCloseError_;
            recorded = true;
        }
    }
    return recorded;
}

bool SocketEvent::TryAcquireDatagram(short) { return false; }

}  // namespace zovra::platform
