// The face-database state of one device session: the one-exchange operations, the kept import
// connection and the face-event thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "platform/Thread.h"
#include "zovra.h"

namespace zovra {

class CFaceDbClient {
public:
    CFaceDbClient() = default;
    ~CFaceDbClient() { Shutdown(); }
    CFaceDbClient(const CFaceDbClient&) = delete;
    CFaceDbClient& operator=(const CFaceDbClient&) = delete;

    // Written by each successful login of the session.
    void SetCamera(const std::string& address, uint32_t port, uint32_t ioTimeoutMs) {
        address_ = address;
        port_ = port;
        ioTimeoutMs_ = ioTimeoutMs;
    }
    const std::string& Address() const { return address_; }
    uint32_t Port() const { return port_; }
    uint32_t IoTimeoutMs() const { return ioTimeoutMs_; }

    // One connection each: connect, log in, one request, one reply, close. They touch no state of
    // the client, so any number may run at once.
    int32_t AddOneFDInfo(const ZOVRA_FDInfo* info) const;
    int32_t DelOneFDInfo(uint32_t faceId) const;
    int32_t DelAllFDInfo() const;
    int32_t UpdateFDInfo(const ZOVRA_FDInfo* info) const;
    int32_t UpdateFDInfoAndJpg(const ZOVRA_FDInfo* info, const uint8_t* jpeg, int32_t jpegLength) const;
    int32_t GetFDInfoCount() const;
    int32_t GetFDInfo(uint32_t start, uint32_t count, uint32_t* recordCount, uint8_t* buffer,
                      uint32_t bufferSize) const;
    int32_t GetFDJpg(uint32_t faceId, uint8_t* buffer, int32_t bufferSize) const;
    int32_t GetCurFDInfoAndJpg(ZOVRA_FDSnapInfo* snap, uint8_t* buffer, int32_t bufferSize) const;
    int32_t SetFDRecInfo(const ZOVRA_FDRecInfo* info) const;
    int32_t GetFDSnapAndRecInfo(ZOVRA_FDSnapAndRecInfo* info) const;
    int32_t GetFDLogInfo(uint32_t queryA, uint32_t queryB, uint8_t* buffer, uint32_t bufferSize) const;
    int32_t GetFDJpgLogInfo(uint32_t queryA, uint32_t queryB, uint8_t* buffer, uint32_t bufferSize) const;
    int32_t GetFDJpgLogInfoJpg(const char* name, uint8_t* buffer, uint32_t* size) const;

    // The kept import connection.
    int32_t StartImport();
    int32_t Import(const ZOVRA_FDInfo* info, const uint8_t* jpeg, int32_t jpegLength);
    int32_t StopImport();

    // The face-event thread.
    int32_t StartServer(ZOVRA_FDEventCallback callback, void* user);
    int32_t StopServer();

    // Closes the import connection and ends the face-event thread; runs when the session ends.
    void Shutdown();

    // The object the face-event thread works for (the session): the thread carries it, so a stop
    // of either from the event callback is refused.
    void SetOwner(const void* owner) { owner_ = owner; }
    // Shuts down the sockets of every call in flight (the one-exchange operations and the import
    // connection), which then fail at once, and refuses calls from now on; for the session's end.
    void CancelCalls();

private:
    // A one-exchange operation's socket, reachable by CancelCalls while the call runs.
    class CallSocket;
    // Creates and closes a call's socket under callsLock_, so a cancel never shuts down a
    // descriptor number the socket no longer owns. Create fails once calls are cancelled.
    bool CreateCallSocket(platform::Socket& socket) const;
    void CloseCallSocket(platform::Socket& socket) const;

    // Connect and log in on socket: 0, ZOVRA_FD_CONNECT or ZOVRA_FD_LOGIN (the socket is left
    // open after a failed login; the caller decides).
    int32_t Open(platform::Socket& socket) const;
    // One request with its type-65 reply read into reply[0..replySize).
    int32_t Transact(platform::Socket& socket, const std::vector<uint8_t>& request, uint8_t* reply,
                     size_t replySize) const;
    int Timeout() const { return static_cast<int>(ioTimeoutMs_); }
    // The whole one-shot operation; decode runs on the reply's payload.
    template <class Decode>
    int32_t Exchange(const std::vector<uint8_t>& request, size_t replySize, Decode&& decode) const;
    int32_t ResultOnly(uint8_t kind, uint8_t command, const uint8_t* body, size_t bodySize, size_t resultAt) const;
    int32_t LogQuery(uint8_t command, uint32_t queryA, uint32_t queryB, uint8_t* buffer, uint32_t bufferSize,
                     size_t recordSize) const;

    void StopServerLocked();
    void EventLoop();
    void EventConnection(uint8_t* buffer);
    void RunEventSession(platform::Socket& socket, uint8_t* buffer);
    bool EventLogin(platform::Socket& socket, uint8_t* buffer);

    std::string address_;
    uint32_t port_ = 0;
    uint32_t ioTimeoutMs_ = 2000;

    mutable std::mutex callsLock_;
    mutable std::vector<platform::Socket*> calls_;
    std::atomic<bool> cancelled_{false};
    const void* owner_ = nullptr;

    std::mutex importLock_;
    platform::Socket importSocket_;

    // serverLock_ serialises start and stop; eventLock_ guards replacing and closing
    // eventSocket_, which only the event thread does, against the stopper's shutdown of it.
    std::mutex serverLock_;
    std::mutex eventLock_;
    ZOVRA_FDEventCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::atomic<bool> running_{false};
    // The pause between event connections; a stop ends it (running_ cleared under eventLock_).
    std::condition_variable stopped_;
    platform::Thread eventThread_;
    platform::Socket eventSocket_;
};

}  // namespace zovra
