// Names of the library's codes for the tools' messages: last-error codes, face-database results
// and picture-capture results.
#pragma once

#include <cstdint>

namespace tools {

// "ZOVRA_ERR_CONNECT" for 13, "no error" for 0, "decoder result" for the decoder's other result
// codes, "unknown" otherwise.
const char* ErrorName(uint32_t code);
// "ZOVRA_FD_CONNECT" for -998, "success" for 0 and positive values, "unknown" otherwise.
const char* FaceDbResultName(int32_t result);
// "ZOVRA_PIC_SHORT" for -1007; null for a value that is not a picture code.
const char* PictureResultName(int32_t result);

}  // namespace tools
