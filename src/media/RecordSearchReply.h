// Reading the camera's record-search reply: a RecordSearch element whose VideoClip children are
// the clips, each field a SessionName/"string" or Type, StartTime, EndTime/"int" element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zovra.h"

namespace zovra {

// The clips of a reply, in document order. A document that does not parse, or has no top-level
// RecordSearch element, yields none. Names longer than 63 bytes are cut; missing or non-numeric
// fields read as 0 or the empty name.
std::vector<ZOVRA_VideoClipInfo> ParseRecordSearchReply(const char* xml, size_t length);

// Leading decimal digits with optional blanks and sign, as the camera's integers are read;
// anything else reads as 0, and values beyond 32 bits are held at the nearest limit.
int32_t ParseClipInteger(const char* text);

}  // namespace zovra
