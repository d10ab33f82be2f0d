// Credentials on libsodium.
#include "console/Credentials.h"

#include <sodium.h>

#include <algorithm>

namespace console {

// Wraps libsodium for password hashes, random tokens and secret comparison, and keeps a count of
// failed logins in memory. sodium_init has to succeed before the other libsodium calls are relied
// on; it returns 1 when already done, so a repeated call still yields true. The throttle takes its
// clock from the caller, and one mutex guards its map.
bool CredentialsReady() { return sodium_init() >= 0; }

std::string HashPassword(const std::string& password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return {};
    }
    return out;
}

bool VerifyPassword(const std::string& hash, const std::string& password) {
    // An empty hash is what a failed HashPassword returns, so it matches no password.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string RandomToken(size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    // sodium_bin2hex also writes a closing NUL, which pop_back drops: 32 bytes give 64 characters.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    hex.pop_back();
    return hex;
}

std::string TokenHash(const std::string& token) {
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

int64_t LoginThrottle::WaitSeconds(const std::string& key, int64_t nowMs) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.blockedUntilMs <= nowMs) return 0;
    // Rounds up: 1 ms left reads as 1 s, since 0 would mean no wait.
    return (it->second.blockedUntilMs - nowMs + 999) / 1000;
}

void LoginThrottle::Failed(const std::string& key, int64_t nowMs) {
    constexpr int64_t kWindowMs = 15 * 60 * 1000;
    std::lock_guard<std::mutex> guard(lock_);
    if (entries_.size() > 100000) entries_.clear();  // bounded under a flood of made-up names
    Entry& e = entries_[key];
    // While a block still runs the count is kept, even past the window.
    if (nowMs - e.windowStartMs > kWindowMs && e.blockedUntilMs <= nowMs) {
        e.failures = 0;
        e.windowStartMs = nowMs;
    }
    ++e.failures;
    if (e.failures >= 5) {
        // The 5th failure waits 30 s, the 6th 60 s; the 10th's 960 s is cut to 900 s.
        const int64_t waitMs = std::min<int64_t>(30000LL << std::min(e.failures - 5, 5), kWindowMs);
        e.blockedUntilMs = nowMs + waitMs;
    }
}

void LoginThrottle::Succeeded(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.erase(key);
}

}  // namespace console
