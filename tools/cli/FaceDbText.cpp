// CLI helpers of the face commands.
#include "cli/FaceDbText.h"

#include <cstdio>

#include "common/ErrorNames.h"
#include "zovra.h"

namespace cli {

// Gives the face commands their result texts, whole-file reading and writing, and a progress bar.
// Result names come from the shared table in tools, while the explanations are kept here, and
// PrintFdFailure joins the two in one line. The file helpers return false and fill in error
// instead of printing, so the caller decides what to report. Failures and progress go to standard
// error, which keeps standard output free for results.
const char* FdResultName(int32_t result) { return tools::FaceDbResultName(result); }

const char* FdResultText(int32_t result) {
    switch (result) {
        case ZOVRA_FD_NOT_INIT: return "the library is not initialised";
        case ZOVRA_FD_INVALID_HANDLE: return "no session (or no import connection)";
        case ZOVRA_FD_CONNECT: return "no connection to the camera within 3 s";
        case ZOVRA_FD_LOGIN: return "the camera refused the login";
        case ZOVRA_FD_SEND: return "the request could not be sent";
        case ZOVRA_FD_RECV: return "no reply (connection closed or 2 s time-out)";
        case ZOVRA_FD_BAD_MAGIC: return "the reply was not an INF packet";
        case ZOVRA_FD_LOG_PICTURE_TOO_LARGE: return "the log picture is larger than the buffer";
        case ZOVRA_FD_REFUSED: return "the camera refused (or the picture is larger than the buffer)";
        case ZOVRA_FD_WRONG_TYPE: return "the reply had another packet type";
        case ZOVRA_FD_REPLY_TOO_LARGE: return "the reply is larger than the reply buffer";
        case ZOVRA_FD_SHORT_REPLY: return "the reply is shorter than its fields";
        case ZOVRA_FD_BAD_LENGTH: return "a length in the reply points past its end";
        case ZOVRA_FD_INVALID_PARAM: return "invalid argument";
        case ZOVRA_FD_NO_MEMORY: return "out of memory";
        case ZOVRA_FD_THREAD: return "the event thread could not be started";
        // An unknown code gives an empty string and not null, so the result can go straight to a
        // %s.
        default: return "";
    }
}

void PrintFdFailure(const char* what, int32_t result) {
    std::fprintf(stderr, "zovra-cli faces %s: %s (%d): %s\n", what, FdResultName(result), result, FdResultText(result));
}

// Reads in 64 KiB pieces up to limit bytes. On failure out may hold the part read so far, so use
// it only after a true result.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, size_t limit, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path;
        return false;
    }
    out->clear();
    uint8_t chunk[65536];
    size_t got = 0;
    bool ok = true;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // Tested before appending, so out cannot grow past the limit. With a limit of 100000, a
        // file of exactly that size passes as 65536 + 34464 bytes, and one byte more fails.
        if (out->size() + got > limit) {
            *error = path + " is larger than " + std::to_string(limit) + " bytes";
            ok = false;
            break;
        }
        out->insert(out->end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end and on an error, and ferror tells them apart. Testing ok
    // first keeps the size message from being overwritten.
    if (ok && std::ferror(file)) {
        *error = "cannot read " + path;
        ok = false;
    }
    std::fclose(file);
    return ok;
}

bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create " + path;
        return false;
    }
    // For size 0 fwrite is not called, so data may be null and an empty file is created.
    bool ok = (size == 0 || std::fwrite(data, 1, size, file) == size);
    // fclose stands on the left so that it runs even after a failed write. It can fail itself when
    // the last buffered bytes do not fit on the disk.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) *error = "cannot write " + path;
    return ok;
}

void ProgressBar::Update(size_t done, size_t failed) {
    constexpr int kWidth = 40;
    // Rounds down: 25 of 1000 gives 1 of 40 marks. done must not exceed total_, or the count of
    // dots below would be negative.
    int width = total_ == 0 ? kWidth : static_cast<int>(done * kWidth / total_);
    // Skips the redraw unless a mark or the failure count has changed, so 1000 items cause about
    // 40 draws. The last item is drawn regardless, to show the final count.
    if (width == lastWidth_ && failed == lastFailed_ && done != total_) return;
    lastWidth_ = width;
    lastFailed_ = failed;
    std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(static_cast<size_t>(width), '#').c_str(),
                 std::string(static_cast<size_t>(kWidth - width), '.').c_str(), done, total_);
    if (failed > 0) std::fprintf(stderr, " (%zu failed)", failed);
    std::fflush(stderr);
}

// Call it after the last Update, which leaves the cursor on the bar's line.
void ProgressBar::Finish() { std::fprintf(stderr, "\n"); }

}  // namespace cli
