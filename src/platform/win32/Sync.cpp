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

bool Event::Valid() const { return fd_ >= 0; }

int Event::PollFd() const { return fd_; }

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

bool Semaphore::Valid() const { return fd_ >= 0; }

int Semaphore::PollFd() const { return fd_; }

short Semaphore::PollEvents() const { return 1; }

bool Semaphore::TryAcquire(short) { return true; }

// ---- SocketEvent
//
// Winsock posts FD_READ once until the next receive and FD_CLOSE even while data is unread; the
// portable model is level-triggered with the close after the data. So each wait first looks at
// the socket itself (a one-byte peek) and signals the selection's event when there is something
// to report, and the record is taken from the peek, FD_CONNECT giving only the connect's result.
// With kNetReadUnchecked a close is reported as a read, again at every wait, for the owner's
// receive to tell.

namespace {

enum class Probe { Nothing, Data, Closed };

Probe PeekSocket(SOCKET s, bool datagram, int* error) {
    char byte;
    int n;
    if (datagram) {
        sockaddr_in from{};
        int fromLen = sizeof from;
        n = recvfrom(s, &byte, 1, MSG_PEEK, reinterpret_cast<sockaddr*>(&from), &fromLen);
    } else {
        n = recv(s, &byte, 1, MSG_PEEK);
    }
    *error = 0;
    if (n > 0 || (n == 0 && datagram)) return Probe::Data;
    if (n == 0) return Probe::Closed;
    const int code = WSAGetLastError();
    switch (code) {
        case WSAEWOULDBLOCK:
        case WSAENOTCONN:
        case WSAEINPROGRESS:
            return Probe::Nothing;
        case WSAEMSGSIZE:  // a datagram longer than the peek
            return Probe::Data;
        case WSAESHUTDOWN:
            return Probe::Closed;
        default:
            // A datagram socket has no peer to lose: an error of an earlier send is no close.
            if (datagram) return Probe::Nothing;
            *error = win32::ToErrno(code);
            return Probe::Closed;
    }
}

// The result of a connect under way: -1 still pending, 0 connected, else the error.
int ConnectState(SOCKET s) {
    sockaddr_storage peer{};
    int peerLen = sizeof peer;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) return 0;
    int error = 0;
    int len = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) == 0 && error != 0) {
        return win32::ToErrno(error);
    }
    return -1;
}

}  // namespace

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
    closeError_ = 0;
    pending_ = NetEvents{};
    long events = 0;
    if (mask & kNetConnect) events |= FD_CONNECT;
    if (mask & (kNetRead | kNetClose)) events |= FD_READ | FD_CLOSE;
    ResetEvent(ToHandle(fd_));
    WSAEventSelect(ToSocket(socket_), ToHandle(fd_), events);
    win32::SetSelectionEvent(socket_, ToHandle(fd_));
}

void SocketEvent::Clear() {
    if (socket_ >= 0) {
        WSAEventSelect(ToSocket(socket_), nullptr, 0);
        win32::SetSelectionEvent(socket_, nullptr);
    }
    if (fd_ >= 0) WSACloseEvent(ToHandle(fd_));
    fd_ = -1;
    socket_ = -1;
    mask_ = 0;
    datagram_ = false;
    connectPending_ = false;
    closeReported_ = false;
    pending_ = NetEvents{};
}

NetEvents SocketEvent::Enumerate() {
    const NetEvents result = pending_;
    pending_ = NetEvents{};
    return result;
}

short SocketEvent::PollEvents() const {
    if (fd_ < 0 || socket_ < 0 || closeReported_) return 0;
    const SOCKET s = ToSocket(socket_);
    bool report = false;
    if (connectPending_) {
        report = ConnectState(s) >= 0;
    } else if (mask_ & (kNetRead | kNetClose)) {
        int error = 0;
        const Probe probe = PeekSocket(s, datagram_, &error);
        // A reset's error is reported by the first receive only: keep it for the record.
        if (error != 0) closeError_ = error;
        report = probe == Probe::Closed || (probe == Probe::Data && (mask_ & kNetRead));
    }
    if (report) SetEvent(ToHandle(fd_));
    return 1;
}

bool SocketEvent::TryAcquire(short) {
    if (fd_ < 0 || socket_ < 0 || closeReported_) return false;
    const SOCKET s = ToSocket(socket_);
    WSANETWORKEVENTS network{};
    // Also resets the event.
    WSAEnumNetworkEvents(s, ToHandle(fd_), &network);
    bool recorded = false;
    if (connectPending_) {
        const int error = (network.lNetworkEvents & FD_CONNECT) ? win32::ToErrno(network.iErrorCode[FD_CONNECT_BIT])
                                                                : ConnectState(s);
        if (error < 0) return false;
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
    if ((mask_ & (kNetRead | kNetClose)) == 0) return recorded;
    // A reset shows in the peek as a plain end on some systems; FD_CLOSE carries its error.
    if ((network.lNetworkEvents & FD_CLOSE) && network.iErrorCode[FD_CLOSE_BIT] != 0) {
        closeError_ = win32::ToErrno(network.iErrorCode[FD_CLOSE_BIT]);
    }
    int error = 0;
    const Probe probe = PeekSocket(s, datagram_, &error);
    if ((mask_ & (kNetRead | kNetReadUnchecked)) == (kNetRead | kNetReadUnchecked) && probe != Probe::Nothing) {
        pending_.events |= kNetRead;
        return true;
    }
    if (probe == Probe::Data && (mask_ & kNetRead)) {
        pending_.events |= kNetRead;
        recorded = true;
    } else if (probe == Probe::Closed) {
        closeReported_ = true;
        if (mask_ & kNetClose) {
            pending_.events |= kNetClose;
            pending_.closeError = error != 0 ? error : closeError_;
            recorded = true;
        }
    }
    return recorded;
}

bool SocketEvent::TryAcquireDatagram(short) { return false; }

}  // namespace zovra::platform
