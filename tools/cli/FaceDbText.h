// CLI helpers of the face commands: names of the face-database results, whole-file reads and
// writes, and a progress bar on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// "ZOVRA_FD_REFUSED" and a short explanation, for any face-database result.
const char* FdResultName(int32_t result);
const char* FdResultText(int32_t result);
// "zovra-cli faces <what>: ZOVRA_FD_... (-992): the camera refused"
void PrintFdFailure(const char* what, int32_t result);

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, size_t limit, std::string* error);
bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size, std::string* error);

class ProgressBar {
public:
    explicit ProgressBar(size_t total) : total_(total) {}
    void Update(size_t done, size_t failed);
    void Finish();

private:
    size_t total_;
    int lastWidth_ = -1;
    size_t lastFailed_ = 0;
};

}  // namespace cli
