// camsim serial port service: the camera side of the transparent serial channel on its own TCP
// port (90 on a real camera). Records every packet it receives and is scripted by tests: what to
// send back (data messages, messages of other types, raw bytes), how to answer the login, and
// when to drop the connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "camsim/CameraSim.h"

namespace camsim {

class SerialPortService {
public:
    static constexpr uint16_t kDefaultPort = 90;
    // Drip: the accepted reply one byte every 900 ms.
    enum class LoginReply { Accept, WrongType, None, Drip };

    // Registers the service with sim; construct before sim.Start().
    explicit SerialPortService(CameraSim& sim, uint16_t port = kDefaultPort);
    uint16_t Port() const { return port_; }

    // Capture: every packet received on the service port (logins included), in order, and the
    // serial commands (type 19) alone.
    std::vector<Packet> Packets() const;
    std::vector<Packet> Commands() const;
    bool WaitForCommands(size_t count, int timeoutMs) const;
    int Connections() const { return connections_.load(); }
    int Logins() const { return logins_.load(); }
    // Waits until count logins have been answered.
    bool WaitForLogins(int count, int timeoutMs) const;

    // Scripting, on the newest connection; false when there is none.
    // A data message (type 20): value, then count (the data's size unless given) and the data.
    bool SendData(uint16_t value, const std::vector<uint8_t>& data);
    bool SendData(uint16_t value, uint16_t count, const std::vector<uint8_t>& data);
    bool SendMessage(uint8_t type, const std::vector<uint8_t>& payload);
    bool SendRaw(const std::vector<uint8_t>& bytes);
    void DropConnection();
    void SetLoginReply(LoginReply reply) { loginReply_.store(reply); }
    // Answer each kind-3 command with a data message carrying its bytes (the demo's loop-back).
    void SetEcho(bool on) { echo_.store(on); }

    static std::vector<uint8_t> DataMessage(uint16_t value, uint16_t count, const std::vector<uint8_t>& data);

private:
    void Serve(Connection& connection);
    void Answer(Connection& connection, const Packet& packet);

    CameraSim& sim_;
    uint16_t port_;
    std::atomic<LoginReply> loginReply_{LoginReply::Accept};
    std::atomic<bool> echo_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> logins_{0};
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    Connection* current_ = nullptr;
};

}  // namespace camsim
