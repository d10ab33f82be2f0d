// camsim: the simulated camera. A real peer over real sockets that speaks the camera side of INF
// and whatever further services are registered on it; tests script it and read back the exact
// bytes it received.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace camsim {

// One packet as received, header included.
struct Packet {
    uint8_t type = 0;
    std::vector<uint8_t> bytes;
    int connectionId = 0;
    uint16_t localPort = 0;
    const uint8_t* payload() const { return bytes.data() + 12; }
    size_t payloadSize() const { return bytes.size() - 12; }
};

enum class LoginMode {
    Accept,       // type 2, result 0
    Result1,      // type 2, result 1
    Result2,      // type 2, result 2
    ResultOther,  // type 2, result 7
    WrongType,    // type 9, result 0
    ShortReply,   // 10 bytes, then close
    NoReply,      // read the request, answer nothing, keep the connection
    CloseAtOnce,  // close as soon as the connection is accepted
    Drip,         // the accepted reply one byte at a time, DripIntervalMs apart
};

class CameraSim;

// One accepted connection, served on a thread of its own.
class Connection {
public:
    Connection(CameraSim& sim, zovra::platform::Socket socket, int id, uint16_t localPort);
    int Id() const { return id_; }
    uint16_t LocalPort() const { return localPort_; }
    // false once the peer or the simulator closed the connection.
    bool Send(const void* data, size_t size);
    bool Send(const std::vector<uint8_t>& bytes) { return Send(bytes.data(), bytes.size()); }
    bool SendInf(uint8_t type, const std::vector<uint8_t>& payload);
    // Sends one byte every intervalMs (a camera that drips its reply); false once the connection
    // or the simulator closed.
    bool SendDripping(const std::vector<uint8_t>& bytes, int intervalMs);
    // Reads exactly size bytes; false on close, failure or simulator stop.
    bool ReadExact(void* out, size_t size);
    // Reads one INF packet (records it with the simulator); false on close or garbage.
    bool ReadPacket(Packet* packet);
    void Close();
    bool Alive() const;
    CameraSim& Sim() { return sim_; }
    // Set once the connection's service has returned; the camera then releases it.
    zovra::platform::Socket& RawSocket() { return socket_; }

private:
    CameraSim& sim_;
    zovra::platform::Socket socket_;
    std::mutex sendLock_;
    int id_;
    uint16_t localPort_;
    std::atomic<bool> closed_{false};
};

class CameraSim {
public:
    // Serves a packet of the given type received after the login; runs on the connection's
    // thread and may keep the connection (stream) until it returns.
    using InfHandler = std::function<void(Connection&, const Packet&)>;
    // Serves a whole connection on an extra TCP port.
    using ServiceHandler = std::function<void(Connection&)>;

    CameraSim();
    ~CameraSim();
    CameraSim(const CameraSim&) = delete;
    CameraSim& operator=(const CameraSim&) = delete;

    // Services on further ports; register before Start.
    void AddService(uint16_t port, ServiceHandler handler);
    void OnInf(uint8_t type, InfHandler handler);

    // Binds the INF port and every service port on one loopback address. With address 0 it picks
    // a free 127.x.y.z, so tests running in parallel each get a camera of their own.
    bool Start(uint32_t address = 0, uint16_t infPort = 8091);
    void Stop();
    bool Stopping() const { return stopping_.load(); }

    std::string Address() const;
    uint32_t AddressValue() const { return address_; }
    uint16_t InfPort() const { return infPort_; }

    void SetLoginMode(LoginMode mode) { loginMode_.store(mode); }
    // Receive buffer of every accepted connection (0: the system's); before Start. A small one
    // makes a camera that stops reading back its peer up after little data.
    void SetConnectionRecvBuffer(int bytes) { connectionRecvBuffer_ = bytes; }
    LoginMode GetLoginMode() const { return loginMode_.load(); }
    // Pause between the bytes of a dripped login reply.
    void SetDripIntervalMs(int ms) { dripIntervalMs_.store(ms); }

    // Every packet received so far on INF connections, in order of arrival.
    std::vector<Packet> Received() const;
    std::vector<Packet> ReceivedOfType(uint8_t type) const;
    void ClearReceived();
    // Waits until at least count packets of type have arrived (type 0: any type).
    bool WaitForPackets(uint8_t type, size_t count, int timeoutMs) const;
    int AcceptedConnections() const { return accepted_.load(); }
    int OpenConnections() const { return open_.load(); }
    // Waits until no connection is open any more.
    bool WaitNoOpenConnections(int timeoutMs);

    void Record(const Packet& packet);

private:
    struct Listener {
        uint16_t port;
        zovra::platform::Socket socket;
        ServiceHandler service;  // empty for the INF port
    };
    bool BindAll(uint32_t address);
    void AcceptLoop(Listener& listener);
    void Serve(const std::shared_ptr<Connection>& connection, const ServiceHandler& service);
    void ServeInf(Connection& connection);

    uint32_t address_ = 0;
    uint16_t infPort_ = 0;
    int connectionRecvBuffer_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<LoginMode> loginMode_{LoginMode::Accept};
    std::atomic<int> dripIntervalMs_{900};
    std::vector<std::pair<uint16_t, ServiceHandler>> services_;
    std::map<uint8_t, InfHandler> infHandlers_;
    std::list<Listener> listeners_;
    std::vector<std::thread> acceptThreads_;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Packet> received_;
    std::vector<std::shared_ptr<Connection>> connections_;
    // Each connection's serving thread, with a flag it sets as it ends, so the accept loop can
    // join and release finished ones.
    struct ServingThread {
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    std::vector<ServingThread> connectionThreads_;
    std::atomic<int> accepted_{0};
    std::atomic<int> open_{0};
    std::atomic<int> nextId_{0};

    friend class Connection;
    void Notify();
};

}  // namespace camsim
