// camsim core: listeners, connections, the INF login and packet recording.
#include "camsim/CameraSim.h"

#include <chrono>
#include <random>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"

using zovra::platform::Socket;
using zovra::platform::SocketScope;

namespace camsim {

namespace {
// Large enough for any stream the library sends; more is taken as garbage.
constexpr uint32_t kMaxPacketPayload = 16u << 20;
}

// Takes over the accepted socket and keeps a reference to the simulator, which must outlive it:
// reads and pauses check its stop flag, and ReadPacket records into it.
Connection::Connection(CameraSim& sim, Socket socket, int id, uint16_t localPort)
    : sim_(sim), socket_(std::move(socket)), id_(id), localPort_(localPort) {}

bool Connection::Send(const void* data, size_t size) {
    // The lock keeps packets sent by two threads from mixing in the stream, and makes Close wait
    // until a send in progress has returned.
    std::lock_guard<std::mutex> guard(sendLock_);
    if (closed_.load()) return false;
    return socket_.SendAll(data, size);
}

bool Connection::SendDripping(const std::vector<uint8_t>& bytes, int intervalMs) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The pause comes between bytes, not before the first. It is rounded up to whole naps: 25
        // ms becomes three naps of 10 ms.
        if (i > 0) {
            // Short naps, so the simulator's stop is not held up by a long pause.
            for (int slept = 0; slept < intervalMs; slept += 10) {
                if (!Alive()) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (!Send(&bytes[i], 1)) return false;
    }
    return true;
}

bool Connection::SendInf(uint8_t type, const std::vector<uint8_t>& payload) {
    return Send(zovra::BuildInfPacket(type, payload.data(), payload.size()));
}

// Gathers partial reads until size bytes are there. On false, out may be partly filled and the
// stream is no longer at a packet boundary.
bool Connection::ReadExact(void* out, size_t size) {
    auto* bytes = static_cast<uint8_t*>(out);
    size_t have = 0;
    while (have < size) {
        if (closed_.load() || sim_.Stopping()) return false;
        // The wait is cut into 100 ms turns so that a silent peer cannot hold up a close or a
        // stop.
        int ready = zovra::platform::WaitReadable(socket_, 100);
        if (ready < 0) return false;
        if (ready == 0) continue;
        int got = socket_.Recv(bytes + have, size - have);
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
    }
    return true;
}

// Reads a 12-byte header, then as many payload bytes as it announces. The length is checked before
// the buffer grows, so a garbage header cannot demand a huge allocation.
bool Connection::ReadPacket(Packet* packet) {
    uint8_t header[12];
    if (!ReadExact(header, sizeof header)) return false;
    zovra::InfHeader parsed{};
    if (!zovra::ParseInfHeader(header, &parsed) || parsed.length > kMaxPacketPayload) return false;
    packet->type = parsed.type;
    packet->connectionId = id_;
    packet->localPort = localPort_;
    packet->bytes.assign(header, header + 12);
    packet->bytes.resize(12 + parsed.length);
    if (parsed.length > 0 && !ReadExact(packet->bytes.data() + 12, parsed.length)) return false;
    // Only complete packets are recorded, and before they are answered: a test woken by the record
    // may run before the reply is sent.
    sim_.Record(*packet);
    return true;
}

void Connection::Close() {
    std::lock_guard<std::mutex> guard(sendLock_);
    // The exchange makes a second Close do nothing. The socket is shut down but not closed, as the
    // serving thread may still be reading from it.
    if (closed_.exchange(true)) return;
    socket_.Shutdown();
}

bool Connection::Alive() const { return !closed_.load() && !sim_.Stopping(); }

CameraSim::CameraSim() = default;

CameraSim::~CameraSim() { Stop(); }

void CameraSim::AddService(uint16_t port, ServiceHandler handler) { services_.emplace_back(port, std::move(handler)); }

// Keeps one handler for each type, the last one set. Serving threads look it up without a lock, so
// register before Start.
void CameraSim::OnInf(uint8_t type, InfHandler handler) { infHandlers_[type] = std::move(handler); }

// Binds all ports or none: a failure drops the listeners made so far, so Start can try the whole
// set at another address.
bool CameraSim::BindAll(uint32_t address) {
    listeners_.clear();
    auto bind = [&](uint16_t port, ServiceHandler service) {
        Socket socket = Socket::CreateTcp(SocketScope::Unmanaged);
        // Accepted connections inherit the listener's receive buffer, window scale included.
        if (connectionRecvBuffer_ > 0) socket.SetRecvBufferSize(connectionRecvBuffer_);
        // A camera that restarts gets its ports back while its old connections are still closing.
        socket.AllowQuickRebind();
        if (!socket.IsOpen() || !socket.Bind(address, port) || !socket.Listen(64)) return false;
        listeners_.push_back(Listener{port, std::move(socket), std::move(service)});
        return true;
    };
    // The null service marks the INF port; Serve then runs ServeInf.
    if (!bind(infPort_, nullptr)) return false;
    for (auto& [port, service] : services_) {
        if (!bind(port, service)) {
            listeners_.clear();
            return false;
        }
    }
    return true;
}

bool CameraSim::Start(uint32_t address, uint16_t infPort) {
    infPort_ = infPort;
    if (address != 0) {
        if (!BindAll(address)) return false;
        address_ = address;
    } else {
        // Clock and object address are mixed, so simulators started at the same moment are likely
        // to try different addresses.
        std::mt19937 rng(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
        std::uniform_int_distribution<uint32_t> pick(1, 254);
        bool bound = false;
        for (int attempt = 0; attempt < 200 && !bound; ++attempt) {
            // Draws of 3 and 7 for the last two bytes give 127.0.3.7. A candidate with any port
            // taken is given up for a new draw.
            uint32_t candidate = (127u << 24) | (pick(rng) << 8) | pick(rng);
            bound = BindAll(candidate);
            if (bound) address_ = candidate;
        }
        if (!bound) return false;
    }
    // Cleared before the threads start, as AcceptLoop would otherwise return at once.
    stopping_ = false;
    for (Listener& listener : listeners_) {
        listener.socket.SetRecvTimeout(200);
        // Each thread holds a reference into listeners_, so the vector must not change until these
        // threads are joined.
        acceptThreads_.emplace_back([this, &listener] { AcceptLoop(listener); });
    }
    return true;
}

void CameraSim::Stop() {
    // Only the first call does the work, so the destructor can follow an explicit Stop.
    if (stopping_.exchange(true)) return;
    for (Listener& listener : listeners_) listener.socket.Shutdown();
    // Accept threads are joined first because they add connections and serving threads; after this
    // neither list can grow.
    for (std::thread& t : acceptThreads_) t.join();
    acceptThreads_.clear();
    std::vector<ServingThread> threads;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& connection : connections_) connection->Close();
        // Serving threads take lock_ as they finish, so joining them under it would deadlock. They
        // are moved out and joined once it is released.
        threads.swap(connectionThreads_);
    }
    for (ServingThread& t : threads) t.thread.join();
    connections_.clear();
    listeners_.clear();
}

std::string CameraSim::Address() const {
    char text[16];
    zovra::platform::FormatIpv4(address_, text);
    return text;
}

void CameraSim::AcceptLoop(Listener& listener) {
    while (!stopping_.load()) {
        int ready = zovra::platform::WaitReadable(listener.socket, 100);
        if (ready <= 0) continue;
        Socket socket = listener.socket.Accept();
        if (!socket.IsOpen()) continue;
        if (stopping_.load()) break;
        auto connection = std::make_shared<Connection>(*this, std::move(socket), ++nextId_, listener.port);
        ++accepted_;
        // Counted before the serving thread exists, so that thread's decrement cannot come first.
        ++open_;
        std::lock_guard<std::mutex> guard(lock_);
        // Serving threads that ended are joined here, so a long-running camera (the soak's) keeps
        // no finished threads; Serve itself already let go of their connections.
        std::erase_if(connectionThreads_, [](ServingThread& t) {
            if (!t.done->load()) return false;
            t.thread.join();
            return true;
        });
        connections_.push_back(connection);
        ServiceHandler service = listener.service;
        // The flag is shared because its entry may move within the vector while the thread runs.
        // The thread sets it last, so joining a thread marked done hardly waits.
        auto done = std::make_shared<std::atomic<bool>>(false);
        connectionThreads_.push_back(ServingThread{done, std::thread([this, connection, service, done] {
                                                        Serve(connection, service);
                                                        done->store(true);
                                                    })});
    }
}

void CameraSim::Serve(const std::shared_ptr<Connection>& connection, const ServiceHandler& service) {
    if (service) {
        service(*connection);
    } else {
        ServeInf(*connection);
    }
    connection->Close();
    {
        // Let go of a finished connection: its descriptor closes with the serving thread's last
        // reference, so a long-running simulator (and a test counting descriptors) does not
        // accumulate them.
        std::lock_guard<std::mutex> guard(lock_);
        std::erase(connections_, connection);
    }
    // The count falls after the list has dropped the connection. Notify takes lock_ itself and so
    // must run outside the block above.
    --open_;
    Notify();
}

// Handles one packet at a time: a handler that keeps streaming holds back further reads on its
// connection. Returning from here makes Serve close it.
void CameraSim::ServeInf(Connection& connection) {
    if (loginMode_.load() == LoginMode::CloseAtOnce) return;
    Packet packet;
    while (connection.ReadPacket(&packet)) {
        if (packet.type == zovra::kInfLoginRequest) {
            // The reply is a 12-byte header and 8 payload bytes. The result is a big-endian 16-bit
            // value at byte 16, payload offset 4, and stays 0 when the login is accepted.
            std::vector<uint8_t> reply(20, 0);
            zovra::WriteInfHeader(reply.data(), zovra::kInfLoginReply, 8);
            switch (loginMode_.load()) {
                case LoginMode::Accept: break;
                case LoginMode::Result1: zovra::store_be16(reply.data() + 16, 1); break;
                case LoginMode::Result2: zovra::store_be16(reply.data() + 16, 2); break;
                case LoginMode::ResultOther: zovra::store_be16(reply.data() + 16, 7); break;
                case LoginMode::WrongType: reply[3] = 9; break;
                // 10 bytes end inside the 12-byte header, and the return after sending closes the
                // connection, so the rest never comes.
                case LoginMode::ShortReply: reply.resize(10); break;
                // This continues the outer loop: the login gets no answer, but the connection
                // stays open and later packets are handled.
                case LoginMode::NoReply: continue;
                case LoginMode::CloseAtOnce: return;
                case LoginMode::Drip:
                    if (!connection.SendDripping(reply, dripIntervalMs_.load())) return;
                    continue;
            }
            connection.Send(reply);
            if (loginMode_.load() == LoginMode::ShortReply) return;
            continue;
        }
        auto it = infHandlers_.find(packet.type);
        // A type without a handler gets no answer, though ReadPacket has already recorded it.
        if (it != infHandlers_.end()) it->second(connection, packet);
    }
}

void CameraSim::Record(const Packet& packet) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        received_.push_back(packet);
    }
    Notify();
}

// Must be called without lock_ held.
void CameraSim::Notify() {
    // Taking the lock orders the change before a waiter's predicate check, so no wake-up is lost.
    { std::lock_guard<std::mutex> guard(lock_); }
    changed_.notify_all();
}

std::vector<Packet> CameraSim::Received() const {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

std::vector<Packet> CameraSim::ReceivedOfType(uint8_t type) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Packet> out;
    for (const Packet& packet : received_) {
        if (packet.type == type) out.push_back(packet);
    }
    return out;
}

void CameraSim::ClearReceived() {
    std::lock_guard<std::mutex> guard(lock_);
    received_.clear();
}

// Type 0 counts packets of every type. Packets received earlier count too, so call ClearReceived
// first to wait for new ones.
bool CameraSim::WaitForPackets(uint8_t type, size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (const Packet& packet : received_) {
            if (type == 0 || packet.type == type) ++n;
        }
        return n >= count;
    });
}

bool CameraSim::WaitNoOpenConnections(int timeoutMs) {
    std::vector<ServingThread> finished;
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return open_.load() == 0; })) {
            return false;
        }
        // Every serving thread listed has let go of its connection and is ending. Joined here, so
        // a thread's own resources (a thread handle on Windows) are gone once nothing is open.
        finished.swap(connectionThreads_);
    }
    // Joined with the lock released: a thread lowers open_ before its last Notify, which still
    // needs lock_.
    for (ServingThread& t : finished) t.thread.join();
    return true;
}

}  // namespace camsim
