// Test helper: holds descriptors open (event objects) so that the sockets the process opens next
// are numbered past select's FD_SETSIZE, as in a service with a large fleet.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ProcessLimits.h"
#include "platform/Sync.h"

namespace testsupport {

class HeldDescriptors {
public:
    explicit HeldDescriptors(size_t count) {
        // Room for the held ones and for what the test opens after them.
        const zovra::platform::DescriptorLimit limit = zovra::platform::RaiseDescriptorLimit();
        if (limit.soft < count + 400) {
            reason_ = "needs " + std::to_string(count + 400) + " descriptors, the process may open " + std::to_string(limit.soft);
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            held_.push_back(std::make_unique<zovra::platform::Event>());
            if (!held_.back()->Valid()) {
                reason_ = "could not open descriptor " + std::to_string(i);
                return;
            }
        }
    }
    bool Held() const { return reason_.empty(); }
    const std::string& Reason() const { return reason_; }

private:
    std::vector<std::unique_ptr<zovra::platform::Event>> held_;
    std::string reason_;
};

}  // namespace testsupport
