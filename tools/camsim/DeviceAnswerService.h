// camsim device answer: the camera side of the 32-byte UDP device request (heartbeat, LAN search,
// decoder type query) on port 9981 and any further ports. Records every request it receives and is
// scripted by tests: its identity, device type, class and answer fields, and how it answers
// (normally, not at all, twice, with a foreign status, with a wrong magic, late, cut short).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace camsim {

struct DeviceIdentity {
    std::array<uint8_t, 6> id{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    uint32_t deviceType = 0x010001;  // answer bytes 17 to 19
    int deviceClass = -1;            // overrides byte 17 when 0 to 255
    // Answer bytes 28, 68 and 84 (4 bytes each, written big-endian) and the numbers at 88, 92, 96.
    uint32_t field28 = 0x0A0B0C0D;
    uint32_t field68 = 0x11121314;
    uint32_t field84 = 0x21222324;
    uint32_t value88 = 88;
    uint32_t value92 = 92;
    uint32_t value96 = 96;
};

struct DeviceRequestSeen {
    std::vector<uint8_t> bytes;
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
    uint16_t localPort = 0;
};

class DeviceAnswerService {
public:
    enum class Mode {
        Answer,         // one answer per request
        Silent,         // records, never answers
        Twice,          // two answers per request
        ForeignStatus,  // status byte set to the foreign status
        WrongMagic,     // byte 2 is 0xC1
    };

    DeviceAnswerService() = default;
    ~DeviceAnswerService() { Stop(); }
    DeviceAnswerService(const DeviceAnswerService&) = delete;
    DeviceAnswerService& operator=(const DeviceAnswerService&) = delete;

    // Binds a UDP socket on address (host order; 0 = every interface, as a camera that must hear
    // broadcasts) for each port and serves them until Stop. false when a port cannot be bound.
    bool Start(uint32_t address, const std::vector<uint16_t>& ports = {9981});
    void Stop();

    void SetIdentity(const DeviceIdentity& identity);
    DeviceIdentity Identity() const;
    void SetMode(Mode mode) { mode_.store(mode); }
    void SetForeignStatus(uint8_t status) { foreignStatus_.store(status); }
    // Answers are sent this long after the request arrives.
    void SetDelayMs(int ms) { delayMs_.store(ms); }
    // Only the first length bytes of the 100-byte answer are sent.
    void SetAnswerLength(size_t length) { answerLength_.store(length); }
    // Called with the monotonic time (ms) of every answer sent (the camsim program prints them).
    void SetAnswerObserver(std::function<void(uint64_t)> observer);

    // The 100-byte answer as currently configured.
    std::vector<uint8_t> Answer() const;
    static Mode ParseMode(const std::string& text, bool* ok);

    std::vector<DeviceRequestSeen> Requests() const;
    bool WaitForRequests(size_t count, int timeoutMs) const;
    int AnswersSent() const { return answersSent_.load(); }

private:
    struct Port {
        uint16_t port;
        zovra::platform::Socket socket;
    };
    void Serve(Port& port);

    std::list<Port> ports_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    std::atomic<Mode> mode_{Mode::Answer};
    std::atomic<uint8_t> foreignStatus_{1};
    std::atomic<int> delayMs_{0};
    std::atomic<size_t> answerLength_{100};
    std::atomic<int> answersSent_{0};
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    DeviceIdentity identity_;
    std::function<void(uint64_t)> observer_;
    std::vector<DeviceRequestSeen> requests_;
};

// Parses "aa:bb:cc:dd:ee:ff" (or 12 hex digits); false when it is neither.
bool ParseDeviceId(const std::string& text, std::array<uint8_t, 6>* id);

}  // namespace camsim
