// The calling pattern shared by every export: the thread's last-error code cleared; not initialised -> code 7 and the failure value;
// otherwise forward to the manager. Nothing thrown inside crosses the C boundary.
#pragma once

#include <new>

#include "api/CClientManager.h"
#include "core/LastError.h"

namespace zovra {

template <class R, class F>
R ForwardToManager(R failure, F&& operation) {
    const ExportInFlight inFlight;
    ClearLastErrorOfThread();
    CClientManager* manager = Manager();
    if (manager == nullptr) {
        SetLastError(ZOVRA_ERR_NOT_INIT);
        return failure;
    }
    try {
        return operation(*manager);
    } catch (const std::bad_alloc&) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return failure;
    } catch (...) {
        return failure;
    }
}

}  // namespace zovra
