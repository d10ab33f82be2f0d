// Test helper: rounds of starting and ending the library that must give back what they took, on
// the process reader of the build (support/ProcessResources.h: /proc on Linux, the Win32
// process queries on Windows).
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "support/ProcessResources.h"

namespace testsupport {

// Runs round (which starts and ends the library) rounds times. The first lets one-time set-up
// happen (the HTTP client's, the runtime's) and takes the baseline after it; every later round
// must give back each descriptor (handle, on Windows) and thread it took.
inline void ExpectRoundsGiveEverythingBack(const std::function<void()>& round, int rounds = 3) {
    ProcessResources baseline{};
    for (int i = 0; i < rounds; ++i) {
        SCOPED_TRACE(i);
        round();
        if (i == 0) {
            baseline = ReadProcessResources();
            continue;
        }
        const ProcessResources after = WaitForResourcesBackTo(baseline);
        EXPECT_LE(after.descriptors, baseline.descriptors);
        EXPECT_LE(after.threads, baseline.threads);
    }
}

}  // namespace testsupport
