// Annex-B byte strings: NAL units behind three- or four-byte start codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zovra {

// Appends data to out with a four-byte start code before every NAL unit. A unit ends where the
// next start code begins; bytes before the first start code count as a unit of their own. Returns
// true when one of the appended units has the NAL type nalType.
bool AppendAnnexB(const uint8_t* data, size_t length, std::vector<uint8_t>* out, int nalType = -1);

}  // namespace zovra
