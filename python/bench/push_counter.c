/* The C side of the Python push benchmark: a result callback that only counts, as a C
 * application's would at least do. */
#include <stdatomic.h>

#include "zovra.h"

void bench_count_result(int32_t handle, const ZOVRA_FaceTempResult* result, void* user) {
    (void)handle;
    (void)result;
    atomic_fetch_add_explicit((_Atomic long*)user, 1, memory_order_relaxed);
}
