// Handle table operations; objects are destroyed outside the table lock because their Stop waits.
#include "api/HandleTable.h"

#include "platform/Thread.h"

namespace zovra {

namespace {
// Lookups hand out shared references for the length of one export call. The stopping thread
// waits for those to end and destroys the object itself, so the destruction (which joins the
// object's threads) never lands on a worker thread that happened to hold the last reference
// inside a callback.
void DestroyHere(std::shared_ptr<void>& object) {
    while (object.use_count() > 1) platform::SleepMs(1);
    object.reset();
}
}  // namespace

bool HandleTable::Remove(int32_t handle, const std::function<void(void*)>& cancel) {
    std::shared_ptr<void> object;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = entries_.find(handle);
        if (it == entries_.end()) return false;
        object = std::move(it->second);
        it->second = nullptr;
    }
    if (object != nullptr && cancel) cancel(object.get());
    DestroyHere(object);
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
        DestroyHere(object);
    }
}

}  // namespace zovra
