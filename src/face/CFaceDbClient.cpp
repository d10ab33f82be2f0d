// Face-database operations, the kept import connection and the face-event thread.
#include "face/CFaceDbClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "core/ByteOrder.h"
#include "core/InfConnect.h"
#include "core/InfPacket.h"
#include "core/LastError.h"
#include "core/WorkerScope.h"
#include "face/FaceDbReply.h"
#include "face/FaceDbWire.h"

namespace zovra {

namespace {

// Operations on a camera's face database run over TCP sockets, each of which connects and logs in
// before it carries a request. A one-shot call builds its request, opens its own socket, sends,
// reads a reply and lets a decoder turn the payload into the return value. The import connection
// instead keeps one logged-in socket between calls, so StartImport has to come before Import. The
// event thread has a third socket, on which it subscribes and passes events to the callback,
// reconnecting after each loss. CancelCalls reaches the first two kinds of socket through state
// guarded by callsLock_; StopServer handles the third under eventLock_.
constexpr size_t kSmallReply = 4096;
constexpr size_t kLargeReply = 4u << 20;
// The log-picture reply buffer: 1 MiB of picture room plus the 8-byte head.
constexpr size_t kLogPictureReply = (1u << 20) + 8;
// The unfinished tail of one read stays in this buffer until the next read completes it, so an
// event packet has to fit in these 4 MiB as a whole.
constexpr size_t kEventBuffer = 4u << 20;
// Pause after an event connection ends or fails. It is spent waiting on stopEvent_, so a stop cuts
// it short.
constexpr int kEventRetryMs = 1000;
// One second plus the 3000 us the camera's clients have always added to the connect wait.
constexpr int kEventConnectWaitMs = 1003;
// Also the longest the event thread waits on a quiet connection before it looks at running_ again.
constexpr int kEventReadWaitMs = 1000;
constexpr int kEventSocketTimeoutMs = 3000;
constexpr size_t kEventLoginBuffer = 4096;
// Offset of the result field in the 20-byte login reply.
constexpr size_t kLoginResultEnd = 18;

// Starting or stopping the face-event thread from its own callback would wait for itself.
int32_t RefusedFromOwnThread() {
    SetLastError(ZOVRA_ERR_INVALID_PARAM);
    return ZOVRA_FD_INVALID_PARAM;
}

// Sets the last error as well as returning the code. The operations call it from their bad_alloc
// handlers too, so a failed allocation comes back as a result code.
int32_t NoMemory() {
    SetLastError(ZOVRA_ERR_NO_MEMORY);
    return ZOVRA_FD_NO_MEMORY;
}

// Returns null instead of throwing. The bytes are uninitialised, so only what a read has filled in
// may be used.
std::unique_ptr<uint8_t[]> Allocate(size_t size) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]); }

bool SendWhole(platform::Socket& socket, const uint8_t* data, size_t size) {
    // One send call; a short send leaves the camera waiting for the rest, so it counts as failed.
    int sent = socket.Send(data, size);
    // The sign is tested first: a send result of -1 converted to size_t would be a huge number. An
    // empty message also counts as failed.
    return sent > 0 && static_cast<size_t>(sent) == size;
}

}  // namespace

// ---- sockets of the calls in flight

class CFaceDbClient::CallSocket {
public:
    // Registers the socket while it is still closed; CreateCallSocket opens it later. From then on
    // a cancel finds it in calls_ without any further step.
    explicit CallSocket(const CFaceDbClient& client) : client_(client) {
        std::lock_guard<std::mutex> guard(client_.callsLock_);
        client_.calls_.push_back(&socket_);
    }
    // Unregistering and closing happen under one hold of the lock, so CancelCalls never meets a
    // pointer to a destroyed socket.
    ~CallSocket() {
        std::lock_guard<std::mutex> guard(client_.callsLock_);
        std::erase(client_.calls_, &socket_);
        socket_.Close();
    }
    // calls_ holds the address of socket_, so the object has to stay where it was built.
    CallSocket(const CallSocket&) = delete;
    CallSocket& operator=(const CallSocket&) = delete;
    platform::Socket& Get() { return socket_; }

private:
    const CFaceDbClient& client_;
    platform::Socket socket_;
};

// The flag is tested and the socket created under one hold of callsLock_. Either the cancel came
// first and this returns false, or the socket exists by the time CancelCalls walks the list.
// Testing outside the lock would let a new socket slip past the shutdown.
bool CFaceDbClient::CreateCallSocket(platform::Socket& socket) const {
    std::lock_guard<std::mutex> guard(callsLock_);
    if (cancelled_.load()) return false;
    socket = platform::Socket::CreateTcp();
    return socket.IsOpen();
}

void CFaceDbClient::CloseCallSocket(platform::Socket& socket) const {
    std::lock_guard<std::mutex> guard(callsLock_);
    socket.Close();
}

// Only shuts the sockets down; closing stays with the call that owns each one. It does not take
// importLock_, because Import holds that for its whole exchange and the cancel would wait for the
// very call it is meant to end. Nothing sets cancelled_ back, so the client accepts no new
// connections afterwards.
void CFaceDbClient::CancelCalls() {
    std::lock_guard<std::mutex> guard(callsLock_);
    cancelled_ = true;
    for (platform::Socket* socket : calls_) socket->Shutdown();
    importSocket_.Shutdown();
}

// ---- one-exchange operations

int32_t CFaceDbClient::Open(platform::Socket& socket) const {
    // A cancelled client, a failed socket creation and a failed connect all give the same code.
    if (!CreateCallSocket(socket) || !ConnectFaceDb(socket, address_.c_str(), port_, ioTimeoutMs_, &cancelled_)) {
        return ZOVRA_FD_CONNECT;
    }
    // The face-database connections log in with an empty name, password and flag.
    auto login = BuildLoginRequest(nullptr, nullptr, 0);
    if (!SendWhole(socket, login.data(), login.size())) return ZOVRA_FD_LOGIN;
    uint8_t reply[kSmallReply];
    if (ReadInfPacket(socket, kInfLoginReply, reply, sizeof reply, Timeout()) != kInfReadOk) return ZOVRA_FD_LOGIN;
    // The length field does not count the header, so the header size is added before comparing
    // with 18. This test has to stay left of LoginReplyResult, which would otherwise read result
    // bytes that the reply never filled.
    if (kInfHeaderSize + load_be32(reply + 8) < kLoginResultEnd || LoginReplyResult(reply) != 0) {
        return ZOVRA_FD_LOGIN;
    }
    return 0;
}

// Returning 0 means only that a packet of the expected type arrived; the camera's own verdict is
// in the payload and still has to be decoded. The socket stays open after a failure, for the
// caller to deal with.
int32_t CFaceDbClient::Transact(platform::Socket& socket, const std::vector<uint8_t>& request, uint8_t* reply,
                                size_t replySize) const {
    if (!SendWhole(socket, request.data(), request.size())) return ZOVRA_FD_SEND;
    return ReadInfPacket(socket, kInfFaceDbReply, reply, replySize, Timeout());
}

// The reply buffer is allocated before the socket is opened, so a shortage of memory costs no
// connection. Each step runs only while result is 0, and the first failure code is what the caller
// gets. The decoder's return value becomes the return value of the operation, which lets decoders
// return counts as well as codes. The destructor of call closes the socket on each way out.
template <class Decode>
int32_t CFaceDbClient::Exchange(const std::vector<uint8_t>& request, size_t replySize, Decode&& decode) const {
    auto reply = Allocate(replySize);
    if (!reply) return NoMemory();
    CallSocket call(*this);
    int32_t result = Open(call.Get());
    if (result == 0) result = Transact(call.Get(), request, reply.get(), replySize);
    // ReadInfPacket has checked that the declared length fits the buffer.
    if (result == 0) result = decode(reply.get() + kInfHeaderSize, size_t{load_be32(reply.get() + 8)});
    return result;
}

// Shared by the commands that want nothing from the reply but its result code. resultAt is the
// offset of that code within the payload: 20 for the add, delete and update commands, 0 for
// SetFDRecInfo. A null body with size 0 sends a command without data.
int32_t CFaceDbClient::ResultOnly(uint8_t kind, uint8_t command, const uint8_t* body, size_t bodySize,
                                  size_t resultAt) const {
    try {
        auto request = BuildFaceDbRequest(kind, command, 0, {{body, bodySize}});
        return Exchange(request, kSmallReply,
                        [&](const uint8_t* payload, size_t length) { return DecodeResult(payload, length, resultAt); });
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

int32_t CFaceDbClient::AddOneFDInfo(const ZOVRA_FDInfo* info) const {
    if (info == nullptr) return ZOVRA_FD_INVALID_PARAM;
    uint8_t record[kFdInfoSize];
    EncodeFdInfo(*info, record);
    return ResultOnly(kFdKindDatabase, kFdAdd, record, sizeof record, 20);
}

// Delete sends a record of the same size as add does, filled from the id alone.
int32_t CFaceDbClient::DelOneFDInfo(uint32_t faceId) const {
    uint8_t record[kFdInfoSize];
    EncodeFdIdOnly(faceId, record);
    return ResultOnly(kFdKindDatabase, kFdDelete, record, sizeof record, 20);
}

int32_t CFaceDbClient::DelAllFDInfo() const { return ResultOnly(kFdKindDatabase, kFdDeleteAll, nullptr, 0, 20); }

int32_t CFaceDbClient::UpdateFDInfo(const ZOVRA_FDInfo* info) const {
    if (info == nullptr) return ZOVRA_FD_INVALID_PARAM;
    uint8_t record[kFdInfoSize];
    EncodeFdInfo(*info, record);
    return ResultOnly(kFdKindDatabase, kFdUpdate, record, sizeof record, 20);
}

int32_t CFaceDbClient::SetFDRecInfo(const ZOVRA_FDRecInfo* info) const {
    if (info == nullptr) return ZOVRA_FD_INVALID_PARAM;
    uint8_t body[kFdRecInfoSize];
    // The value goes first, most significant byte first, and the data follows at byte 4.
    // kFdRecInfoSize has to cover both.
    store_be32(body, info->value);
    std::memcpy(body + 4, info->data, sizeof info->data);
    return ResultOnly(kFdKindDatabase, kFdSetRecInfo, body, sizeof body, 0);
}

int32_t CFaceDbClient::GetFDInfoCount() const {
    try {
        auto request = BuildFaceDbRequest(kFdKindDatabase, kFdCount, 0);
        // The count and the failure codes share the one return value, as DecodeCount delivers it.
        return Exchange(request, kSmallReply, DecodeCount);
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

int32_t CFaceDbClient::GetFDInfo(uint32_t start, uint32_t count, uint32_t* recordCount, uint8_t* buffer,
                                 uint32_t bufferSize) const {
    // A null buffer is accepted when its size is 0, but recordCount is required in any case.
    if (recordCount == nullptr || (buffer == nullptr && bufferSize > 0)) return ZOVRA_FD_INVALID_PARAM;
    uint8_t body[kFdRecordQuerySize] = {};
    // Both words are sent most significant byte first, unlike those in LogQuery.
    store_be32(body, start);
    store_be32(body + 4, count);
    // Room for the whole caller's buffer behind the header and the 16-byte reply head.
    const size_t replySize = std::max(kLargeReply, size_t{bufferSize} + kInfHeaderSize + kFdInfoList.headSize);
    try {
        auto request = BuildFaceDbRequest(kFdKindDatabase, kFdRead, 0, {{body, sizeof body}});
        return Exchange(request, replySize, [&](const uint8_t* payload, size_t length) {
            return DecodeRecordList(payload, length, kFdInfoList, buffer, bufferSize, recordCount);
        });
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

int32_t CFaceDbClient::GetFDJpg(uint32_t faceId, uint8_t* buffer, int32_t bufferSize) const {
    // The size is signed, so negatives are refused before the cast to size_t below, where -1 would
    // become the largest possible size.
    if (bufferSize < 0 || (buffer == nullptr && bufferSize > 0)) return ZOVRA_FD_INVALID_PARAM;
    uint8_t record[kFdInfoSize];
    EncodeFdIdOnly(faceId, record);
    try {
        auto request = BuildFaceDbRequest(kFdKindPictures, kFdGetPicture, 0, {{record, sizeof record}});
        return Exchange(request, kLargeReply, [&](const uint8_t* payload, size_t length) {
            // The null last argument stands where GetCurFDInfoAndJpg passes its snap; both use the
            // same decoder.
            return DecodePicture(payload, length, buffer, static_cast<size_t>(bufferSize), nullptr);
        });
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

int32_t CFaceDbClient::GetCurFDInfoAndJpg(ZOVRA_FDSnapInfo* snap, uint8_t* buffer, int32_t bufferSize) const {
    if (snap == nullptr || bufferSize < 0 || (buffer == nullptr && bufferSize > 0)) return ZOVRA_FD_INVALID_PARAM;
    try {
        auto request = BuildFaceDbRequest(kFdKindPictures, kFdGetCurrent, 0);
        return Exchange(request, kLargeReply, [&](const uint8_t* payload, size_t length) {
            return DecodePicture(payload, length, buffer, static_cast<size_t>(bufferSize), snap);
        });
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

int32_t CFaceDbClient::GetFDSnapAndRecInfo(ZOVRA_FDSnapAndRecInfo* info) const {
    if (info == nullptr) return ZOVRA_FD_INVALID_PARAM;
    try {
        auto request = BuildFaceDbRequest(kFdKindDatabase, kFdGetRecInfo, 0);
        return Exchange(request, kSmallReply,
                        [&](const uint8_t* payload, size_t length) { return DecodeSnapAndRec(payload, length, info); });
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

// Common body of the two log calls. On success the record count replaces the decoder's 0, so a
// return of 0 means that no records were delivered.
int32_t CFaceDbClient::LogQuery(uint8_t command, uint32_t queryA, uint32_t queryB, uint8_t* buffer,
                                uint32_t bufferSize, size_t recordSize) const {
    if (buffer == nullptr && bufferSize > 0) return ZOVRA_FD_INVALID_PARAM;
    uint8_t body[kFdLogQuerySize] = {};
    // The camera reads the two query words least significant byte first.
    store_le32(body, queryA);
    store_le32(body + 4, queryB);
    const RecordListLayout layout{8, 2, recordSize};
    // Unlike GetFDInfo, this has no 4 MiB minimum: with a bufferSize of 1000 the reply may hold
    // its two heads and 1000 bytes, and a longer one already fails in the read. bufferSize is
    // widened before the addition so that a value near the 32-bit limit does not wrap where size_t
    // is 64 bits.
    const size_t replySize = kInfHeaderSize + layout.headSize + size_t{bufferSize};
    try {
        auto request = BuildFaceDbRequest(kFdKindDatabase, command, 0, {{body, sizeof body}});
        return Exchange(request, replySize, [&](const uint8_t* payload, size_t length) {
            uint32_t records = 0;
            int32_t result = DecodeRecordList(payload, length, layout, buffer, bufferSize, &records);
            return result != 0 ? result : static_cast<int32_t>(records);
        });
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

int32_t CFaceDbClient::GetFDLogInfo(uint32_t queryA, uint32_t queryB, uint8_t* buffer, uint32_t bufferSize) const {
    // The two log calls differ only in the command and in the record size used to split the reply.
    return LogQuery(kFdLog, queryA, queryB, buffer, bufferSize, kFdLogRecordSize);
}

int32_t CFaceDbClient::GetFDJpgLogInfo(uint32_t queryA, uint32_t queryB, uint8_t* buffer,
                                       uint32_t bufferSize) const {
    return LogQuery(kFdJpgLog, queryA, queryB, buffer, bufferSize, kFdJpgLogRecordSize);
}

int32_t CFaceDbClient::GetFDJpgLogInfoJpg(const char* name, uint8_t* buffer, uint32_t* size) const {
    // size is read here as the room in buffer, then handed to the decoder as a pointer, so it must
    // be set before the call.
    if (name == nullptr || size == nullptr || (buffer == nullptr && *size > 0)) return ZOVRA_FD_INVALID_PARAM;
    // The name field keeps a terminator; a longer name would silently ask for another picture.
    const size_t nameLength = strnlen(name, kFdLogNameSize);
    // strnlen returns kFdLogNameSize when it finds no terminator in that many bytes, so equality
    // already means too long. The longest accepted name is one byte shorter, and the zeroed body
    // supplies its terminator.
    if (nameLength >= kFdLogNameSize) return ZOVRA_FD_INVALID_PARAM;
    uint8_t body[kFdLogNameSize] = {};
    std::memcpy(body, name, nameLength);
    try {
        auto request = BuildFaceDbRequest(kFdKindPictures, kFdGetLogPicture, 0, {{body, sizeof body}});
        return Exchange(request, kLogPictureReply,
                        [&](const uint8_t* payload, size_t length) { return DecodeLogPicture(payload, length, buffer, size); });
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

// Runs two exchanges on one socket, which Exchange cannot do: first the request that opens an
// import, then the message with record and picture. It uses a socket of its own and not
// importSocket_, so it needs no importLock_ and can run beside the kept import connection.
int32_t CFaceDbClient::UpdateFDInfoAndJpg(const ZOVRA_FDInfo* info, const uint8_t* jpeg, int32_t jpegLength) const {
    if (info == nullptr || jpegLength < 0 || (jpeg == nullptr && jpegLength > 0)) return ZOVRA_FD_INVALID_PARAM;
    try {
        auto opening = BuildFaceDbRequest(kFdKindImport, kFdImport, 0);
        // Both messages are built before connecting, so a failed allocation leaves no half-done
        // import on the camera.
        auto message = BuildImportMessage(*info, jpeg, static_cast<uint32_t>(jpegLength));
        uint8_t reply[kSmallReply];
        CallSocket call(*this);
        int32_t result = Open(call.Get());
        if (result == 0) result = Transact(call.Get(), opening, reply, sizeof reply);
        // The camera has to accept the opening before the picture is sent. The reply buffer can be
        // reused because each result is decoded before the next read overwrites it.
        if (result == 0) result = DecodeResult(reply + kInfHeaderSize, load_be32(reply + 8), 20);
        if (result == 0) result = Transact(call.Get(), message, reply, sizeof reply);
        if (result == 0) result = DecodeResult(reply + kInfHeaderSize, load_be32(reply + 8), 20);
        return result;
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

// ---- the kept import connection

int32_t CFaceDbClient::StartImport() {
    // Held over the whole exchange, so that requests and replies on the shared stream stay paired
    // when several threads import.
    std::lock_guard<std::mutex> guard(importLock_);
    // An earlier import connection is given up first, even if the new one then fails.
    CloseCallSocket(importSocket_);
    try {
        auto opening = BuildFaceDbRequest(kFdKindImport, kFdImport, 0);
        // A connection made here stays the import connection whatever happens next; imports over
        // it then fail with a send or read code.
        int32_t result = Open(importSocket_);
        if (result != 0) return result;
        uint8_t reply[kSmallReply];
        result = Transact(importSocket_, opening, reply, sizeof reply);
        if (result != 0) return result;
        return DecodeResult(reply + kInfHeaderSize, load_be32(reply + 8), 20);
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

int32_t CFaceDbClient::Import(const ZOVRA_FDInfo* info, const uint8_t* jpeg, int32_t jpegLength) {
    std::lock_guard<std::mutex> guard(importLock_);
    // Tested before the arguments, so without a connection even bad arguments give the handle
    // code.
    if (!importSocket_.IsOpen()) return ZOVRA_FD_INVALID_HANDLE;
    if (info == nullptr || jpegLength < 0 || (jpeg == nullptr && jpegLength > 0)) return ZOVRA_FD_INVALID_PARAM;
    try {
        auto message = BuildImportMessage(*info, jpeg, static_cast<uint32_t>(jpegLength));
        uint8_t reply[kSmallReply];
        // A failure leaves the socket open; it is replaced by the next StartImport or closed by
        // StopImport.
        int32_t result = Transact(importSocket_, message, reply, sizeof reply);
        if (result != 0) return result;
        return DecodeResult(reply + kInfHeaderSize, load_be32(reply + 8), 20);
    } catch (const std::bad_alloc&) {
        return NoMemory();
    }
}

// Waits for a running StartImport or Import to finish, since both hold importLock_; CancelCalls is
// the way to end them early. Returns 1 whether or not a connection was open.
int32_t CFaceDbClient::StopImport() {
    std::lock_guard<std::mutex> guard(importLock_);
    CloseCallSocket(importSocket_);
    return 1;
}

// ---- the face-event thread

int32_t CFaceDbClient::StartServer(ZOVRA_FDEventCallback callback, void* user) {
    if (OnWorkerOf(this)) return RefusedFromOwnThread();
    std::lock_guard<std::mutex> guard(serverLock_);
    StopServerLocked();
    callback_ = callback;
    user_ = user;
    running_.store(true);
    if (!eventThread_.Create([this] {
            const WorkerScope scope(this, owner_);
            EventLoop();
        })) {
        running_.store(false);
        return ZOVRA_FD_THREAD;
    }
    eventThread_.Resume();
    return 0;
}

// Returns only after the event thread has ended, so no callback runs once it is back. A callback
// in progress is waited for. The result is 1 even if no thread was running.
int32_t CFaceDbClient::StopServer() {
    if (OnWorkerOf(this)) return RefusedFromOwnThread();
    std::lock_guard<std::mutex> guard(serverLock_);
    StopServerLocked();
    return 1;
}

void CFaceDbClient::StopServerLocked() {
    {
        // Only the event thread closes its socket; a shutdown here ends its blocking calls without
        // freeing a descriptor number that the thread could still use after it was reused.
        std::lock_guard<std::mutex> guard(eventLock_);
        running_.store(false);
        eventSocket_.Shutdown();
    }
    stopped_.notify_all();
    eventThread_.Join();
}

// Either stop may be called with nothing running, so repeating this does no harm. An import in
// progress is waited for unless CancelCalls has ended it first.
void CFaceDbClient::Shutdown() {
    StopServer();
    StopImport();
}

void CFaceDbClient::EventLoop() {
    std::unique_ptr<uint8_t[]> buffer;
    while (running_.load()) {
        if (!buffer) buffer = Allocate(kEventBuffer);
        if (buffer) EventConnection(buffer.get());
        std::unique_lock<std::mutex> guard(eventLock_);
        stopped_.wait_for(guard, std::chrono::milliseconds(kEventRetryMs), [this] { return !running_.load(); });
    }
}

// Covers one connection from creation to close. The session returns without saying why it ended,
// since EventLoop retries in each case until a stop.
void CFaceDbClient::EventConnection(uint8_t* buffer) {
    {
        std::lock_guard<std::mutex> guard(eventLock_);
        if (!running_.load()) return;
        eventSocket_ = platform::Socket::CreateTcp();
        if (!eventSocket_.IsOpen()) return;
    }
    // Runs without eventLock_; holding it here would keep StopServerLocked from shutting the
    // socket down while the session blocks.
    RunEventSession(eventSocket_, buffer);
    std::lock_guard<std::mutex> guard(eventLock_);
    eventSocket_.Shutdown();
    eventSocket_.Close();
}

// Reads in two stages: want is the header size at first, then grows to the whole reply once the
// length is known. It never asks for more than the reply, so bytes of a following packet stay in
// the socket for the event loop.
bool CFaceDbClient::EventLogin(platform::Socket& socket, uint8_t* buffer) {
    auto login = BuildLoginRequest(nullptr, nullptr, 0);
    if (!SendWhole(socket, login.data(), login.size())) return false;
    size_t have = 0;
    size_t want = kInfHeaderSize;
    while (have < want) {
        // Silence of one second ends the login, whereas the event loop later treats the same
        // silence as normal.
        if (!running_.load() || platform::WaitReadable(socket, kEventReadWaitMs) != 1) return false;
        int got = socket.Recv(buffer + have, want - have);
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
        // True once the header is complete; from then on want is larger, so the length is not
        // parsed again.
        if (have == kInfHeaderSize && want == kInfHeaderSize) {
            InfHeader header{};
            if (!ParseInfHeader(buffer, &header)) return false;
            // A reply that cannot hold the result field, or would overflow the login buffer, is
            // not a login reply; reading on would mistake its rest for events.
            if (header.length > kEventLoginBuffer - kInfHeaderSize || kInfHeaderSize + header.length < kLoginResultEnd) {
                return false;
            }
            want = kInfHeaderSize + header.length;
        }
    }
    return buffer[3] == kInfLoginReply && LoginReplyResult(buffer) == 0;
}

void CFaceDbClient::RunEventSession(platform::Socket& socket, uint8_t* buffer) {
    // Connect and reads must not block, so that the waits below set the time limits and running_
    // is looked at between them.
    if (!socket.SetNonBlocking(true)) return;
    socket.SetReuseAddress(true);
    socket.SetSendTimeout(kEventSocketTimeoutMs);
    socket.SetRecvTimeout(kEventSocketTimeoutMs);
    socket.SetKeepAlive(true, kEventSocketTimeoutMs, kEventSocketTimeoutMs);
    uint32_t ip = 0;
    if (!platform::ParseIpv4(address_.c_str(), &ip)) return;
    socket.StartConnect(ip, static_cast<uint16_t>(port_));
    if (!running_.load()) return;
    // Writable only says that the connect attempt has finished; PendingError tells whether it
    // succeeded.
    if (platform::WaitWritable(socket, kEventConnectWaitMs) != 1 || socket.PendingError() != 0) return;
    if (!EventLogin(socket, buffer)) return;
    for (;;) {
        if (!running_.load()) return;
        // A timeout here goes round again until the socket can take data or a stop arrives; only
        // an error gives up.
        int ready = platform::WaitWritable(socket, kEventConnectWaitMs);
        if (ready < 0) return;
        if (ready == 1) break;
    }
    auto subscribe = BuildFaceDbRequest(kFdKindPictures, kFdSubscribeEvents, 0);
    // No separate answer to the subscription is awaited; whatever the camera sends next goes to
    // the event scan.
    if (!SendWhole(socket, subscribe.data(), subscribe.size())) return;

    // Runs on the event thread, so a slow callback holds up reading. Without a callback, events
    // are still taken from the stream and dropped.
    const FaceEventSink sink = [this](const ZOVRA_FDSnapInfo& snap, const uint8_t* picture, uint32_t length) {
        if (callback_ != nullptr) callback_(&snap, picture, length, 0, user_);
    };
    const auto keepGoing = [this] { return running_.load(); };
    size_t have = 0;
    while (running_.load()) {
        int ready = platform::WaitReadable(socket, kEventReadWaitMs);
        if (ready < 0) return;
        if (ready == 0) continue;
        // New bytes go behind the partial packet kept from the last round, and only the remaining
        // room is offered.
        int got = socket.Recv(buffer + have, kEventBuffer - have);
        if (got <= 0) return;
        have += static_cast<size_t>(got);
        EventScan scan = ScanFaceEvents(buffer, have, kEventBuffer, sink, keepGoing);
        // Leaving drops the connection and the buffered bytes; EventLoop then reconnects and
        // reading starts afresh with have at 0.
        if (scan.failed) return;
        // What follows the last whole packet is the start of the next one.
        if (scan.consumed > 0) {
            // With have at 1000 and 700 bytes consumed, the last 300 move to the front and have
            // becomes 300. The two ranges can overlap, which memcpy would not allow.
            std::memmove(buffer, buffer + scan.consumed, have - scan.consumed);
            have -= scan.consumed;
        }
    }
}

}  // namespace zovra
