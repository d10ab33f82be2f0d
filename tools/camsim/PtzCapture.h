// camsim PTZ capture: the PTZ packets the camera received on its INF port, in the order of their
// connections, and an optional observer (the camsim program prints them).
#pragma once

#include <functional>
#include <vector>

#include "camsim/CameraSim.h"

namespace camsim {

class PtzCapture {
public:
    using Observer = std::function<void(const Packet&)>;
    // Attach before sim.Start().
    explicit PtzCapture(CameraSim& sim, Observer observer = nullptr);

    static bool IsPtzType(uint8_t type);
    // Basic, area-zoom and extended command packets received so far, by connection.
    std::vector<Packet> Commands() const;
    bool WaitForCommands(size_t count, int timeoutMs) const;
    // Every packet received on one connection, in order.
    std::vector<Packet> PacketsOn(int connectionId) const;

private:
    CameraSim& sim_;
};

}  // namespace camsim
