// Handle table operations; objects are destroyed outside the table lock because their Stop waits.
#include "api/HandleTable.h"

#include "core/LastError.h"
#include "core/WorkerScope.h"

namespace zovra {

void HandleTable::EndUse(Entry& entry) const {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (--entry.users > 0) return;
    }
    released_.notify_all();
}

// Lookups hand out references for the length of one export call. The stopping thread waits for
// those to end and destroys the object itself, so the destruction (which joins the object's
// threads) never lands on a worker thread that happened to hold the last reference inside a
// callback.
void HandleTable::DestroyEntry(Entry& entry, std::unique_lock<std::mutex>& lock,
                               const std::function<void(void*)>& cancel) {
    std::shared_ptr<void> object = std::move(entry.object);
    entry.object = nullptr;
    lock.unlock();
    if (cancel) cancel(object.get());
    lock.lock();
    released_.wait(lock, [&] { return entry.users == 0; });
    lock.unlock();
    object.reset();
}

bool HandleTable::Remove(int32_t handle, const std::function<void(void*)>& cancel) {
    std::unique_lock<std::mutex> lock(lock_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return false;
    if (it->second.object == nullptr) return true;
    if (OnWorkerOf(it->second.object.get())) {
        // The stop would wait for the very thread it runs on.
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return false;
    }
    DestroyEntry(it->second, lock, cancel);
    return true;
}

void HandleTable::DestroyAll() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        auto it = entries_.begin();
        while (it != entries_.end() && it->second.object == nullptr) ++it;
        if (it == entries_.end()) break;
        DestroyEntry(it->second, lock, {});
        lock.lock();
    }
    entries_.clear();
}

}  // namespace zovra
