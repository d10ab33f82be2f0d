// The soak's hostile network: a TCP proxy in front of a healthy simulated camera, listening on a
// loopback address of its own with the camera's ports. Each connection it accepts gets a fault
// drawn at random: none, a close in the middle of a packet, a slow drip, a packet header with an
// oversized length, garbage bytes, or a stall. The faults sit on the wire, so every channel that
// connects to the camera meets them, whatever its protocol.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace soak {

enum class Fault { None, MidPacketClose, Drip, OversizedLength, Garbage, Stall, kCount };
const char* FaultName(Fault fault);

class HostileProxy {
public:
    HostileProxy(uint32_t cameraAddress, std::vector<uint16_t> ports, uint32_t seed);
    ~HostileProxy();
    HostileProxy(const HostileProxy&) = delete;
    HostileProxy& operator=(const HostileProxy&) = delete;

    // Binds every port on a free loopback address; false when none was found.
    bool Start();
    void Stop();
    std::string Address() const;
    // Connections accepted so far per fault.
    uint64_t Count(Fault fault) const { return counts_[static_cast<int>(fault)].load(); }

private:
    struct Link;
    void AcceptLoop(size_t index);
    void Serve(const std::shared_ptr<Link>& link);
    Fault Draw();

    uint32_t camera_;
    std::vector<uint16_t> ports_;
    uint32_t address_ = 0;
    std::vector<zovra::platform::Socket> listeners_;
    std::vector<std::thread> acceptors_;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::mt19937 rng_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<Link> link;
    };
    std::vector<Worker> workers_;  // finished ones are joined as new connections arrive
    std::atomic<uint64_t> counts_[static_cast<int>(Fault::kCount)] = {};
};

}  // namespace soak
