// One handle table: an ordered map from handle to object. Stopped objects leave their key with no
// object; handles come from a counter that outlives the table.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace zovra {

class HandleTable {
public:
    explicit HandleTable(std::atomic<int32_t>& counter) : counter_(counter) {}
    ~HandleTable() { DestroyAll(); }
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Stores object under the next handle and returns it.
    template <class T>
    int32_t Add(std::unique_ptr<T> object) {
        std::shared_ptr<void> erased(std::shared_ptr<T>(std::move(object)));
        std::lock_guard<std::mutex> guard(lock_);
        int32_t handle = ++counter_;
        entries_[handle] = std::move(erased);
        return handle;
    }

    // The live object under handle, or null (absent key or stopped object). The reference keeps
    // the object alive while a caller uses it.
    template <class T>
    std::shared_ptr<T> Find(int32_t handle) const {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = entries_.find(handle);
        if (it == entries_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // The Stop pattern: false for an absent key; otherwise the object (if any) is destroyed, the
    // key stays with no object, true. cancel, when given, runs on the object once no new lookup
    // can find it and before the wait for lookups in use, to end what those wait for.
    bool Remove(int32_t handle, const std::function<void(void*)>& cancel = {});

    // Destroys every object in ascending handle order, then removes all keys.
    void DestroyAll();

private:
    std::atomic<int32_t>& counter_;
    mutable std::mutex lock_;
    std::map<int32_t, std::shared_ptr<void>> entries_;
};

}  // namespace zovra
