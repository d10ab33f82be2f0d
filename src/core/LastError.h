// The process-wide last-error code (with each thread's own copy) and the exception callback:
// written from any thread.
#pragma once

#include <cstdint>

#include "zovra.h"

namespace zovra {

// Sets the process-wide code and the calling thread's.
void SetLastError(uint32_t code);
uint32_t GetLastError();
uint32_t GetLastErrorOfThread();
// Every export but the two readers starts with this: the thread's code then tells whether this
// very call failed with a code.
void ClearLastErrorOfThread();

void SetExceptionCallback(ZOVRA_ExceptionCallback callback, void* user);
// Calls the registered exception callback, if any, on the calling (worker) thread; false when
// none is registered (nothing was reported).
bool ReportException(int32_t loginHandle, int32_t streamHandle, int32_t event);

}  // namespace zovra
