// Face records as the CLI reads and writes them: JSON objects and CSV rows with the fields id,
// details, param1, param2, param3 and extra, and their conversion to and from ZOVRA_FDInfo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/Json.h"
#include "zovra.h"

namespace cli {

struct FaceRecordText {
    uint32_t id = 0;
    std::string details;  // at most 160 bytes
    uint32_t param1 = 0, param2 = 0, param3 = 0;
    std::string extra;  // at most 64 bytes
};

bool RecordFromJson(const JsonValue& value, FaceRecordText* out, std::string* error);
// A document holding one record object, an array of them, or {"records": [...]}.
bool ParseRecordsJson(const std::string& document, std::vector<FaceRecordText>* out, std::string* error);
// CSV with a header line naming the columns (id required, the others optional, any order);
// fields may be quoted with "" for a quote inside.
bool ParseRecordsCsv(const std::string& document, std::vector<FaceRecordText>* out, std::string* error);

// Fails for texts longer than their fields.
bool ToInfo(const FaceRecordText& record, ZOVRA_FDInfo* out, std::string* error);
// A record as ZOVRA_GetFDInfo hands it back: numbers big-endian, texts NUL-padded.
FaceRecordText FromWire(const uint8_t* record);
std::string RecordJson(const FaceRecordText& record);

}  // namespace cli
