// libFuzzer harness: the record-search reply reader on arbitrary bytes; every record it yields
// has a terminated name and zero reserved bytes.
#include <cstddef>
#include <cstdint>

#include "media/CRecordSearch.h"
#include "media/RecordSearchReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= zovra::kRecordReplyLimit) return 0;
    const auto records = zovra::ParseRecordSearchReply(reinterpret_cast<const char*>(data), size);
    for (const ZOVRA_VideoClipInfo& record : records) {
        if (record.SessionName[sizeof record.SessionName - 1] != '\0') __builtin_trap();
        for (uint8_t byte : record.reserved) {
            if (byte != 0) __builtin_trap();
        }
    }
    return 0;
}
