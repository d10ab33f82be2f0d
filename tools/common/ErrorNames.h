// Names of the library's last-error codes and face-database result codes, for the tools' messages.
#pragma once

#include <cstdint>

namespace tools {

// "ZOVRA_ERR_CONNECT" for 13, "no error" for 0, "unknown" otherwise.
const char* ErrorName(uint32_t code);
// "ZOVRA_FD_CONNECT" for -998, "ok" for 0 and positive values, "unknown" otherwise.
const char* FaceDbResultName(int32_t result);

}  // namespace tools
