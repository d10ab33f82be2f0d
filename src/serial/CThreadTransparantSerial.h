// Transparent serial worker of a device session.
#pragma once

#include "core/CThread.h"

namespace zovra {

class CThreadTransparantSerial : public CThread {
public:
    ~CThreadTransparantSerial() override { Stop(); }
};

}  // namespace zovra
