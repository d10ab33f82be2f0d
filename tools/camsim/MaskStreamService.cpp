// camsim mask messages.
#include "camsim/MaskStreamService.h"

#include "core/InfPacket.h"

namespace camsim {

MaskStreamService::MaskStreamService() : StreamService(zovra::kInfMaskRequest) {}

// The text's bytes become the payload with no terminating zero; an empty text gives an empty
// payload.
void MaskStreamService::SendMessage(const std::string& text) {
    SendPacket(zovra::kInfMaskPacket, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace camsim
