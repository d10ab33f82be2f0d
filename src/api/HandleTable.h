// One handle table: an ordered map from handle to object. Stopped objects leave their key with no
// object; handles come from a counter that outlives the table.
#pragma once

#include <atomic>
#include <condition_variable>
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
        entries_[handle].object = std::move(erased);
        return handle;
    }

    // The live object under handle, or null (absent key or stopped object). The reference is a
    // lookup in use: a stop of the object waits until every such reference has been dropped.
    template <class T>
    std::shared_ptr<T> Find(int32_t handle) const {
        Entry* entry = nullptr;
        T* object = nullptr;
        {
            // The pointer is read under the lock: a stop takes the object out of the entry, but
            // destroys it only after this lookup has ended.
            std::lock_guard<std::mutex> guard(lock_);
            auto it = entries_.find(handle);
            if (it == entries_.end() || it->second.object == nullptr) return nullptr;
            entry = &it->second;
            object = static_cast<T*>(entry->object.get());
            ++entry->users;
        }
        // Should the reference's bookkeeping not fit in memory, the deleter still runs (and the
        // export turns the exception into code 3).
        return std::shared_ptr<T>(object, Release{this, entry});
    }

    // The Stop pattern: false for an absent key; otherwise the object (if any) is destroyed, the
    // key stays with no object, true. cancel, when given, runs on the object once no new lookup
    // can find it and before the wait for lookups in use, to end what those wait for. A stop
    // from a worker thread of the object itself (its callback) is refused: false with
    // ZOVRA_ERR_INVALID_PARAM, the object untouched.
    bool Remove(int32_t handle, const std::function<void(void*)>& cancel = {});

    // Destroys every object in ascending handle order, then removes all keys.
    void DestroyAll();

private:
    struct Entry {
        std::shared_ptr<void> object;
        int users = 0;  // lookups in use
    };
    struct Release {
        const HandleTable* table;
        Entry* entry;
        void operator()(void*) const { table->EndUse(*entry); }
    };
    void EndUse(Entry& entry) const;
    // Takes the object out of entry, waits for its lookups in use to end and destroys it here.
    void DestroyEntry(Entry& entry, std::unique_lock<std::mutex>& lock, const std::function<void(void*)>& cancel);

    std::atomic<int32_t>& counter_;
    mutable std::mutex lock_;
    mutable std::condition_variable released_;
    // Map nodes stay where they are, so a lookup's reference can point at its entry.
    mutable std::map<int32_t, Entry> entries_;
};

}  // namespace zovra
