// Test helper: files and programs of the test's own host. A temporary folder, shell commands
// (ffmpeg, ffprobe) with the paths they take, symbolic links planted at a name, and whether a
// file is private to its owner. tests/windows/support/ has the Windows build's version.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zovra-media-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Why shell commands cannot run here; empty when they can.
inline std::string ShellUnavailable() { return {}; }

// A path as a shell command names it.
inline std::string ShellPath(const std::string& path) { return path; }

// Runs a shell command; its standard output, or "" with ok false on a nonzero exit.
inline std::string RunCommand(const std::string& command, bool* ok = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (ok) *ok = false;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    if (ok) *ok = status == 0;
    return out;
}

// Plants a symbolic link at link pointing to target (which need not exist); why it could not,
// or empty.
inline std::string PlantLink(const std::string& target, const std::string& link) {
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    return error ? "cannot make a symbolic link: " + error.message() : std::string();
}

// What keeps path from being a regular file that only its owner can read and write; empty when
// it is one.
inline std::string PrivateFileFault(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "no such file";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if ((st.st_mode & 0777) != 0600) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "mode %03o", static_cast<unsigned>(st.st_mode & 0777));
        return mode;
    }
    return {};
}

}  // namespace testsupport
