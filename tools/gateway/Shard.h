// Sharding a fleet over several gateways by rendezvous hashing: each camera goes to the shard with
// the highest score for (camera id, shard), so adding a shard moves only the cameras it wins.
#pragma once

#include <cstdint>
#include <string>

namespace gateway {

struct ShardSpec {
    int index = 1;  // 1..count
    int count = 1;
};

// Parses "K/N" with 1 <= K <= N <= 1024.
bool ParseShard(const std::string& text, ShardSpec* out);
uint64_t ShardScore(const std::string& cameraId, int shard);
// The shard (1..count) that owns the camera.
int OwnerShard(const std::string& cameraId, int count);
inline bool Owns(const ShardSpec& spec, const std::string& cameraId) {
    return OwnerShard(cameraId, spec.count) == spec.index;
}

}  // namespace gateway
