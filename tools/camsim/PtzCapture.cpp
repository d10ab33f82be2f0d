// camsim PTZ capture.
#include "camsim/PtzCapture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/InfPacket.h"

namespace camsim {

PtzCapture::PtzCapture(CameraSim& sim, Observer observer) : sim_(sim) {
    if (!observer) return;
    for (uint8_t type : {zovra::kInfPtzBasic, zovra::kInfPtzAreaZoom, zovra::kInfPtzExtended}) {
        sim.OnInf(type, [observer](Connection&, const Packet& packet) { observer(packet); });
    }
}

bool PtzCapture::IsPtzType(uint8_t type) {
    return type == zovra::kInfPtzBasic || type == zovra::kInfPtzAreaZoom || type == zovra::kInfPtzExtended;
}

std::vector<Packet> PtzCapture::Commands() const {
    std::vector<Packet> out;
    for (Packet& packet : sim_.Received()) {
        if (IsPtzType(packet.type)) out.push_back(std::move(packet));
    }
    // Each command comes on a connection of its own and connections are numbered as they are
    // accepted, while the packets are recorded by one thread per connection: order by connection.
    std::stable_sort(out.begin(), out.end(),
                     [](const Packet& a, const Packet& b) { return a.connectionId < b.connectionId; });
    return out;
}

bool PtzCapture::WaitForCommands(size_t count, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Commands().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<Packet> PtzCapture::PacketsOn(int connectionId) const {
    std::vector<Packet> out;
    for (Packet& packet : sim_.Received()) {
        if (packet.connectionId == connectionId) out.push_back(std::move(packet));
    }
    return out;
}

}  // namespace camsim
