// Test helper: the stack size of the calling thread.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace testsupport {

inline size_t CurrentThreadStackSize() {
    size_t size = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

}  // namespace testsupport
