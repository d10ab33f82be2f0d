// camsim mask stream (INF request 68, packets 69): the camera's mask messages.
#pragma once

#include <string>

#include "camsim/StreamService.h"

namespace camsim {

class MaskStreamService : public StreamService {
public:
    MaskStreamService();
    void SendMessage(const std::string& text);
};

}  // namespace camsim
