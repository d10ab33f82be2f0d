// camsim decoder configuration channel.
#include "camsim/DecoderService.h"

#include <chrono>
#include <thread>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"

namespace camsim {

namespace {
// The configuration read has this fixed reply type, while set commands derive theirs from the
// request type in SetReplyBytes.
constexpr uint8_t kConfigReplyType = 32;
}

// One handler serves all five command types and Answer tells them apart by packet type. The
// handlers hold a plain this, so the service must outlive any packet sim may still deliver. Until
// a payload is set, reads get the 72-byte one without items or records.
DecoderService::DecoderService(CameraSim& sim) : configPayload_(ConfigPayload(0, 0, 0)) {
    for (uint8_t type : {zovra::kInfDecConfigRead, zovra::kInfDecRecordSet, zovra::kInfDecValueSet,
                         zovra::kInfDecNetworkSet, zovra::kInfDecFixedCommand}) {
        sim.OnInf(type, [this](Connection& connection, const Packet& packet) { Answer(connection, packet); });
    }
}

void DecoderService::SetConfigPayload(const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> guard(lock_);
    configPayload_ = payload;
}

// Lays out a 72-byte head, then 4 bytes per item, then 136 per record. With 2 items and 1 record
// that is 72 + 8 + 136 = 216 bytes, and record 0 starts at offset 80.
std::vector<uint8_t> DecoderService::ConfigPayload(uint8_t items, uint8_t records, uint8_t status) {
    std::vector<uint8_t> payload(72 + 4 * size_t{items} + 136 * size_t{records}, 0);
    payload[0] = 0x5A;
    payload[1] = items;
    payload[2] = records;
    payload[3] = status;
    // The filler repeats every 16 bytes, so byte 4 is 0xC4 and byte 16 is 0xC0.
    for (size_t i = 4; i < 72; ++i) payload[i] = static_cast<uint8_t>(0xC0 + i % 16);
    for (size_t i = 0; i < items; ++i) zovra::store_be32(payload.data() + 72 + 4 * i, 0x1000u + static_cast<uint32_t>(i));
    for (size_t i = 0; i < records; ++i) {
        uint8_t* record = payload.data() + 72 + 4 * items + 136 * i;
        zovra::store_be32(record, 0x0A0B0000u + static_cast<uint32_t>(i));
        // Filler depends on record and position, which exposes a mix-up of records: byte 4 is 4 in
        // record 0 and 5 in record 1. Sums above 255 wrap.
        for (size_t j = 4; j < 136; ++j) record[j] = static_cast<uint8_t>(i + j);
    }
    return payload;
}

void DecoderService::SetResult(uint8_t type, uint32_t result) {
    std::lock_guard<std::mutex> guard(lock_);
    results_[type] = result;
}

void DecoderService::SetReply(uint8_t type, Reply reply, const std::vector<uint8_t>& raw, int delayMs) {
    std::lock_guard<std::mutex> guard(lock_);
    replies_[type] = {reply, raw, delayMs};
}

// Each command carries its result at another place in a 4-byte payload, and the reply type is the
// request type plus one (25 gives 26). A result of 0x0102 becomes 00 00 01 02 for the record set,
// 00 00 00 02 for the value set and 01 02 00 00 for the network set; one-byte fields keep just the
// low byte.
std::vector<uint8_t> DecoderService::SetReplyBytes(uint8_t type, uint32_t result) {
    std::vector<uint8_t> payload(4, 0);
    switch (type) {
        case zovra::kInfDecRecordSet: zovra::store_be16(payload.data() + 2, static_cast<uint16_t>(result)); break;
        case zovra::kInfDecValueSet: payload[3] = static_cast<uint8_t>(result); break;
        case zovra::kInfDecNetworkSet: zovra::store_be16(payload.data(), static_cast<uint16_t>(result)); break;
        default: payload[0] = static_cast<uint8_t>(result); break;
    }
    return zovra::BuildInfPacket(static_cast<uint8_t>(type + 1), payload.data(), payload.size());
}

void DecoderService::Answer(Connection& connection, const Packet& packet) {
    std::vector<uint8_t> bytes;
    Reply mode = Reply::Normal;
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto reply = replies_.find(packet.type);
        if (reply != replies_.end()) {
            mode = reply->second.reply;
            delayMs = reply->second.delayMs;
        }
        if (mode == Reply::Raw || mode == Reply::RawThenClose) {
            bytes = reply->second.raw;
        } else if (packet.type == zovra::kInfDecConfigRead) {
            bytes = zovra::BuildInfPacket(kConfigReplyType, configPayload_.data(), configPayload_.size());
        } else {
            auto result = results_.find(packet.type);
            bytes = SetReplyBytes(packet.type, result == results_.end() ? 0 : result->second);
        }
    }
    if (mode == Reply::None) return;
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (mode == Reply::Close) {
        connection.Close();
        return;
    }
    connection.Send(bytes);
    if (mode == Reply::RawThenClose) connection.Close();
}

}  // namespace camsim
