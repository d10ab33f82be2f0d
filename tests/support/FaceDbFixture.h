// Fixture for the face-database tests: the library, a camsim with its face database, a login,
// and byte builders for the requests the camera must receive.
#pragma once

#include <cstdint>
#include <vector>

#include "camsim/FaceDbService.h"
#include "support/LibraryFixture.h"

namespace testsupport {

class FaceDbFixture : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        handle = Login();
        ASSERT_GT(handle, 0);
    }
    camsim::FaceDbService db{sim};
    int32_t handle = -1;
};

inline void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A face-database request as the camera must see it, written out byte by byte.
inline std::vector<uint8_t> FdRequest(uint8_t kind, uint8_t command, uint32_t dataLength,
                                      const std::vector<uint8_t>& body = {}) {
    std::vector<uint8_t> packet = {'I', 'N', 'F', 64, 0, 1, 0, 1};
    PutBe32(packet, static_cast<uint32_t>(8 + body.size()));
    packet.insert(packet.end(), {0, kind, command, 0});
    PutBe32(packet, dataLength);
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

}  // namespace testsupport
