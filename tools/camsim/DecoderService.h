// camsim decoder: the configuration channel of a decoder device on its INF login connection.
// Answers the configuration read with a scripted reply and each set command with a scripted
// result; tests read back the exact packets it received (CameraSim::ReceivedOfType).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "camsim/CameraSim.h"

namespace camsim {

class DecoderService {
public:
    enum class Reply { Normal, None, Close, Raw, RawThenClose };

    // Registers the command handlers with sim; construct before sim.Start().
    explicit DecoderService(CameraSim& sim);

    // Payload of the configuration-read reply (a packet of type 32).
    void SetConfigPayload(const std::vector<uint8_t>& payload);
    // A configuration-read reply with item count A, record count B and status; items and records
    // are filled with recognisable bytes (record i starts with the big-endian number 0x0A0B0000 + i).
    static std::vector<uint8_t> ConfigPayload(uint8_t items, uint8_t records, uint8_t status);
    // Device result for a set-command packet type (25, 27, 29, 33), written where that command's
    // reply carries it.
    void SetResult(uint8_t type, uint32_t result);
    // How to answer packets of a type: normally, not at all, by closing, with raw bytes (then
    // closing, for RawThenClose); delayMs holds the answer back, and the connection with it.
    void SetReply(uint8_t type, Reply reply, const std::vector<uint8_t>& raw = {}, int delayMs = 0);

    static std::vector<uint8_t> SetReplyBytes(uint8_t type, uint32_t result);

private:
    void Answer(Connection& connection, const Packet& packet);

    mutable std::mutex lock_;
    std::vector<uint8_t> configPayload_;
    std::map<uint8_t, uint32_t> results_;
    struct Scripted {
        Reply reply;
        std::vector<uint8_t> raw;
        int delayMs;
    };
    std::map<uint8_t, Scripted> replies_;
};

}  // namespace camsim
