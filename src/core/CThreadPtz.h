// PTZ worker of a device session.
#pragma once

#include "core/CThread.h"

namespace zovra {

class CThreadPtz : public CThread {
public:
    ~CThreadPtz() override { Stop(); }
};

}  // namespace zovra
