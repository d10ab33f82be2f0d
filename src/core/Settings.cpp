// Credential settings and the connect time-out, with their defaults.
#include "core/Settings.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace zovra {

namespace {
// The camera firmware's factory CGI account; kept as the default so pushes work out of the box.
constexpr const char* kDefaultCgiCredential = "QORTELMAXU_7391";

struct Store {
    std::mutex lock;
    std::string values[4] = {kDefaultCgiCredential, kDefaultCgiCredential, "", ""};
};

Store& TheStore() {
    static Store store;
    return store;
}

constexpr const char* kNames[4] = {"CgiUserName", "CgiPassword", "ReaderUserName", "ReaderPassword"};

constexpr int kDefaultConnectTimeoutMs = 2000;
constexpr int kMaxConnectTimeoutMs = 60000;
std::atomic<int> g_connectTimeoutMs{kDefaultConnectTimeoutMs};

// Decimal digits only, 1 to kMaxConnectTimeoutMs.
bool ParseTimeout(const char* text, int* out) {
    int value = 0;
    if (*text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > kMaxConnectTimeoutMs) return false;
    }
    if (value < 1) return false;
    *out = value;
    return true;
}
}  // namespace

bool SetSetting(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) return false;
    if (std::strcmp(name, "ConnectTimeoutMs") == 0) {
        int ms = 0;
        if (!ParseTimeout(value, &ms)) return false;
        g_connectTimeoutMs.store(ms);
        return true;
    }
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(name, kNames[i]) == 0) {
            Store& store = TheStore();
            std::lock_guard<std::mutex> guard(store.lock);
            store.values[i] = value;
            return true;
        }
    }
    return false;
}

int ConnectTimeoutMs() { return g_connectTimeoutMs.load(); }

std::string GetSetting(Setting which) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    return store.values[static_cast<int>(which)];
}

}  // namespace zovra
