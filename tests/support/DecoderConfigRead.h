// Test helper: checks a completed configuration-read reply of 2 items and 3 records whose records
// started with the big-endian numbers 0x0A0B0000 + i: the item and record pointers, and each
// record's first 4 bytes now in host order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace testsupport {

inline void ExpectTwoItemsThreeRecordsCompleted(const uint8_t* buffer) {
    const uint8_t* items = nullptr;
    const uint8_t* records = nullptr;
    std::memcpy(&items, buffer + 24, sizeof items);
    std::memcpy(&records, buffer + 32, sizeof records);
    EXPECT_EQ(items, buffer + 72);
    EXPECT_EQ(records, buffer + 80);
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t first = 0;
        std::memcpy(&first, buffer + 80 + 136 * i, sizeof first);
        EXPECT_EQ(first, 0x0A0B0000u + i) << "record " << i;
    }
}

}  // namespace testsupport
