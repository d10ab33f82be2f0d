// camsim serial port service.
#include "camsim/SerialPortService.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"

namespace camsim {

// Each connection runs Serve, which reads packets until the connection ends and passes each to
// Answer for the scripted login reply or the echo. Meanwhile other threads push messages through
// SendRaw, which uses current_, the newest connection, under lock_. The handler captures this, so
// the service must stay alive as long as sim can call it.
SerialPortService::SerialPortService(CameraSim& sim, uint16_t port) : sim_(sim), port_(port) {
    sim.AddService(port, [this](Connection& connection) { Serve(connection); });
}

void SerialPortService::Serve(Connection& connection) {
    ++connections_;
    {
        std::lock_guard<std::mutex> guard(lock_);
        current_ = &connection;
    }
    Packet packet;
    while (connection.ReadPacket(&packet)) Answer(connection, packet);
    std::lock_guard<std::mutex> guard(lock_);
    // Cleared only if it is still this connection, since a newer one may have taken its place. It
    // must be done before returning, so that no sender is left with a pointer to a finished
    // connection.
    if (current_ == &connection) current_ = nullptr;
}

void SerialPortService::Answer(Connection& connection, const Packet& packet) {
    if (packet.type == zovra::kInfLoginRequest) {
        LoginReply mode = loginReply_.load();
        // An unanswered login is not counted either, so WaitForLogins does not see it.
        if (mode == LoginReply::None) return;
        std::vector<uint8_t> reply(20, 0);
        zovra::WriteInfHeader(reply.data(), mode == LoginReply::WrongType ? 9 : zovra::kInfLoginReply, 8);
        if (mode == LoginReply::Drip) {
            // A slow reply that breaks off is not counted as a login.
            if (!connection.SendDripping(reply, 900)) return;
        } else {
            connection.Send(reply);
        }
        {
            // logins_ is atomic, yet it is raised under the lock so that WaitForLogins cannot miss
            // the change between testing its condition and going to sleep.
            std::lock_guard<std::mutex> guard(lock_);
            ++logins_;
        }
        changed_.notify_all();
        return;
    }
    if (packet.type == zovra::kInfSerialData && echo_.load() && packet.payloadSize() >= 16 &&
        zovra::load_le32(packet.payload()) == 3) {
        // The claimed length is capped at the bytes present: a 20-byte payload claiming 100 echoes
        // 4. The size test above keeps the subtraction from wrapping.
        const size_t count = std::min<size_t>(zovra::load_le32(packet.payload() + 4), packet.payloadSize() - 16);
        std::vector<uint8_t> data(packet.payload() + 16, packet.payload() + 16 + count);
        // Goes to the connection that sent the command, which need not be the newest one.
        connection.Send(DataMessage(0, static_cast<uint16_t>(data.size()), data));
    }
}

std::vector<Packet> SerialPortService::Packets() const {
    std::vector<Packet> out;
    for (Packet& packet : sim_.Received()) {
        if (packet.localPort == port_) out.push_back(std::move(packet));
    }
    return out;
}

std::vector<Packet> SerialPortService::Commands() const {
    std::vector<Packet> out;
    for (Packet& packet : Packets()) {
        if (packet.type == zovra::kInfSerialData) out.push_back(std::move(packet));
    }
    return out;
}

bool SerialPortService::WaitForCommands(size_t count, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls because nothing signals changed_ for commands. The count is tested before the
    // deadline, so a timeout of 0 still succeeds when the commands are already there.
    while (Commands().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool SerialPortService::WaitForLogins(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return logins_.load() >= count; });
}

std::vector<uint8_t> SerialPortService::DataMessage(uint16_t value, uint16_t count, const std::vector<uint8_t>& data) {
    // Value 1, count 2 and data 41 42 become the payload 00 01 00 02 41 42. The count is not
    // compared with the data, so a test can send one that disagrees.
    std::vector<uint8_t> payload(4 + data.size());
    zovra::store_be16(payload.data(), value);
    zovra::store_be16(payload.data() + 2, count);
    std::copy(data.begin(), data.end(), payload.begin() + 4);
    return zovra::BuildInfPacket(zovra::kInfSerialReply, payload.data(), payload.size());
}

bool SerialPortService::SendData(uint16_t value, const std::vector<uint8_t>& data) {
    return SendRaw(DataMessage(value, static_cast<uint16_t>(data.size()), data));
}

bool SerialPortService::SendData(uint16_t value, uint16_t count, const std::vector<uint8_t>& data) {
    return SendRaw(DataMessage(value, count, data));
}

bool SerialPortService::SendMessage(uint8_t type, const std::vector<uint8_t>& payload) {
    return SendRaw(zovra::BuildInfPacket(type, payload.data(), payload.size()));
}

bool SerialPortService::SendRaw(const std::vector<uint8_t>& bytes) {
    // Held through the send, so Serve cannot clear current_ and let the connection go in the
    // middle of it.
    std::lock_guard<std::mutex> guard(lock_);
    return current_ != nullptr && current_->Send(bytes);
}

void SerialPortService::DropConnection() {
    std::lock_guard<std::mutex> guard(lock_);
    // Only closes; current_ is cleared by Serve once its read loop ends.
    if (current_ != nullptr) current_->Close();
}

}  // namespace camsim
