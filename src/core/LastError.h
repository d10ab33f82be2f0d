// The process-wide last-error code and the exception callback: written from any thread.
#pragma once

#include <cstdint>

#include "zovra.h"

namespace zovra {

void SetLastError(uint32_t code);
uint32_t GetLastError();

void SetExceptionCallback(ZOVRA_ExceptionCallback callback, void* user);
// Calls the registered exception callback, if any, on the calling (worker) thread; false when
// none is registered (nothing was reported).
bool ReportException(int32_t loginHandle, int32_t streamHandle, int32_t event);

}  // namespace zovra
