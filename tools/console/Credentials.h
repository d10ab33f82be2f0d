// Secrets of the console's users: Argon2id password hashes, random session and API tokens (only
// their hashes are stored), and the login throttle.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace console {

// Initialises libsodium; false when it cannot (no randomness).
bool CredentialsReady();
// Argon2id in libsodium's self-describing string form; empty on failure (out of memory).
std::string HashPassword(const std::string& password);
bool VerifyPassword(const std::string& hash, const std::string& password);
// bytes random bytes as lowercase hex.
std::string RandomToken(size_t bytes = 32);
// A stored token's fingerprint (BLAKE2b, hex): a leaked store does not give working tokens.
std::string TokenHash(const std::string& token);
// Comparison that takes as long for every mismatch.
bool SameSecret(const std::string& a, const std::string& b);

// Failed logins per user name and per client address: after 5 in 15 minutes, that key waits 30 s,
// doubling with each further failure up to 15 minutes. A success clears the user's count.
class LoginThrottle {
public:
    // 0 when key may try now, else the seconds to wait.
    int64_t WaitSeconds(const std::string& key, int64_t nowMs);
    void Failed(const std::string& key, int64_t nowMs);
    void Succeeded(const std::string& key);

private:
    struct Entry {
        int failures = 0;
        int64_t windowStartMs = 0;
        int64_t blockedUntilMs = 0;
    };
    std::mutex lock_;
    std::map<std::string, Entry> entries_;
};

}  // namespace console
