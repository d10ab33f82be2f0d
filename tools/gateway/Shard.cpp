// Rendezvous hashing of camera ids onto gateway shards.
#include "gateway/Shard.h"

#include <charconv>

namespace gateway {

namespace {

// FNV-1a over the bytes, then a 64-bit finaliser so neighbouring shard numbers score independently.
uint64_t Mix(uint64_t x) {
    // Each step can be undone in 64-bit arithmetic (a shifted xor, then a multiplication by an odd
    // number), so two different inputs never mix to the same output.
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

}  // namespace

// Writes *out only on success, so a caller's defaults survive bad text. Both numbers must fill
// their side of the slash: "2/4" passes, while "2/4x", "1/", "1/2/3", "0/3" and "4/3" are refused.
bool ParseShard(const std::string& text, ShardSpec* out) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    int k = 0, n = 0;
    // from_chars skips no spaces and takes no plus sign, so " 1/2" and "+1/2" fail as well.
    auto r1 = std::from_chars(text.data(), text.data() + slash, k);
    auto r2 = std::from_chars(text.data() + slash + 1, text.data() + text.size(), n);
    if (r1.ec != std::errc() || r1.ptr != text.data() + slash) return false;
    if (r2.ec != std::errc() || r2.ptr != text.data() + text.size()) return false;
    if (n < 1 || n > 1024 || k < 1 || k > n) return false;
    out->index = k;
    out->count = n;
    return true;
}

// All gateways of a fleet must compute identical scores, since each decides alone which cameras
// are its own. Changing anything here reassigns cameras, and gateways running different versions
// of it could serve a camera twice or not at all.
uint64_t ShardScore(const std::string& cameraId, int shard) {
    uint64_t h = 0xcbf29ce484222325ULL;
    // Read as unsigned, so bytes from 0x80 up do not sign-extend and hash differently between
    // platforms.
    for (unsigned char c : cameraId) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return Mix(h ^ Mix(static_cast<uint64_t>(shard)));
}

// Scores each shard in turn and keeps the best. The strict comparison gives a tie to the lower
// number: scores 5, 9, 9 choose shard 2. With a count of 1 the loop is skipped and shard 1 owns
// everything.
int OwnerShard(const std::string& cameraId, int count) {
    int best = 1;
    uint64_t bestScore = ShardScore(cameraId, 1);
    for (int k = 2; k <= count; ++k) {
        uint64_t score = ShardScore(cameraId, k);
        if (score > bestScore) {
            best = k;
            bestScore = score;
        }
    }
    return best;
}

}  // namespace gateway
