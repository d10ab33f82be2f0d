// Credential settings with their defaults.
#include "core/Settings.h"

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
}  // namespace

bool SetSetting(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) return false;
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

std::string GetSetting(Setting which) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    return store.values[static_cast<int>(which)];
}

}  // namespace zovra
