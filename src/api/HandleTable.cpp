// Handle table operations; objects are destroyed outside the table lock because their Stop waits.
#include "api/HandleTable.h"

namespace zovra {

bool HandleTable::Remove(int32_t handle) {
    std::shared_ptr<void> object;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = entries_.find(handle);
        if (it == entries_.end()) return false;
        object = std::move(it->second);
        it->second = nullptr;
    }
    object.reset();
    return true;
}

void HandleTable::DestroyAll() {
    for (;;) {
        std::shared_ptr<void> object;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = entries_.begin();
            while (it != entries_.end() && it->second == nullptr) ++it;
            if (it == entries_.end()) {
                entries_.clear();
                return;
            }
            object = std::move(it->second);
            it->second = nullptr;
        }
        object.reset();
    }
}

}  // namespace zovra
