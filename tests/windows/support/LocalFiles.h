// Test helper, Windows build: files and programs of the test's own host (same interface as the
// Linux build's). The media tools (ffmpeg, ffprobe, x264) are Linux programs: under Wine a
// Windows program can start one, so shell commands run there on the Linux host, with paths
// given in the host's form. On Windows itself there is no such shell and those tests skip.
#pragma once

#include "support/WindowsApi.h"
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "support/WineLimits.h"

namespace testsupport {

namespace local_files {

inline std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

inline std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr,
                            nullptr);
    }
    return out;
}

// Wine's own exports that translate between its drive paths and the host's; null on Windows.
using UnixNameOf = char*(CDECL*)(const WCHAR*);
using DosNameOf = WCHAR*(CDECL*)(const char*);
template <typename Function>
Function WineExport(const char* name) {
    const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    return kernel32 == nullptr ? nullptr : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

// The Windows path of a host path, or "".
inline std::wstring DosPath(const char* hostPath) {
    const auto dosName = WineExport<DosNameOf>("wine_get_dos_file_name");
    WCHAR* name = dosName != nullptr ? dosName(hostPath) : nullptr;
    if (name == nullptr) return {};
    std::wstring out(name);
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(std::filesystem::path(Wide(path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace local_files

class TempFolder {
public:
    // Removal by the host's shell (where there is one), which also removes host symbolic links
    // planted inside; plain removal for the shell's own working folders.
    enum class Removal { Host, Plain };
    explicit TempFolder(Removal removal = Removal::Host) : removal_(removal) {
        WCHAR temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        if (length == 0 || length > MAX_PATH) return;
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            WCHAR name[64];
            swprintf(name, 64, L"zovra-media-%lu-%llx", GetCurrentProcessId(),
                     static_cast<unsigned long long>(GetTickCount64() * 131 + attempt));
            const std::wstring path = std::wstring(temp) + name;
            if (CreateDirectoryW(path.c_str(), nullptr)) {
                path_ = local_files::Narrow(path);
                return;
            }
        }
    }
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
    Removal removal_;
    std::string path_;
};

// Why shell commands cannot run here; empty when they can.
inline std::string ShellUnavailable() {
    if (!UnderWine()) return "the media tools are Linux programs, run through Wine: not on Windows itself";
    if (local_files::WineExport<local_files::UnixNameOf>("wine_get_unix_file_name") == nullptr ||
        local_files::DosPath("/bin/sh").empty()) {
        return "this Wine cannot name the host's /bin/sh";
    }
    return {};
}

// A path as a shell command of the host names it.
inline std::string ShellPath(const std::string& path) {
    const auto unixName = local_files::WineExport<local_files::UnixNameOf>("wine_get_unix_file_name");
    char* name = unixName != nullptr ? unixName(local_files::Wide(path).c_str()) : nullptr;
    if (name == nullptr) return path;
    std::string out(name);
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// Runs a shell command on the host; its standard output, or "" with ok false on a nonzero exit.
// Wine starts a Linux program as a child but gives back no process handle to wait on, so the
// script writes its exit status last, under a name of its own, and that is polled for. The
// command's standard error goes to the test's.
inline std::string RunCommand(const std::string& command, bool* ok = nullptr) {
    if (ok) *ok = false;
    const std::wstring shell = local_files::DosPath("/bin/sh");
    TempFolder work(TempFolder::Removal::Plain);
    if (shell.empty() || work.Path().empty()) return {};
    const std::string out = ShellPath(work / "out"), err = ShellPath(work / "err"), status = ShellPath(work / "status");
    {
        std::ofstream script(std::filesystem::path(local_files::Wide(work / "run.sh")), std::ios::binary);
        script << "PATH=/usr/local/bin:/usr/bin:/bin; export PATH\n"
               << "( " << command << "\n) >'" << out << "' 2>'" << err << "' </dev/null\n"
               << "echo $? >'" << status << ".part' && mv '" << status << ".part' '" << status << "'\n";
    }
    std::wstring line = L"sh \"" + local_files::Wide(ShellPath(work / "run.sh")) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return {};
    }
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    // Bounded, generous for encoders on a busy machine.
    const ULONGLONG deadline = GetTickCount64() + 300000;
    const std::wstring done = local_files::Wide(work / "status");
    while (GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount64() > deadline) {
            std::fprintf(stderr, "shell command did not end within 300 s: %s\n", command.c_str());
            return {};
        }
        Sleep(10);
    }
    const std::string errors = local_files::ReadAll(work / "err");
    if (!errors.empty()) std::fputs(errors.c_str(), stderr);
    if (ok) *ok = std::atoi(local_files::ReadAll(work / "status").c_str()) == 0;
    return local_files::ReadAll(work / "out");
}

// Under Wine the host removes the folder: Wine's own calls would delete the target of a host
// symbolic link inside rather than the link.
inline TempFolder::~TempFolder() {
    if (path_.empty()) return;
    bool removed = false;
    if (removal_ == Removal::Host && ShellUnavailable().empty()) RunCommand("rm -rf '" + ShellPath(path_) + "'", &removed);
    std::error_code ignored;
    if (!removed) std::filesystem::remove_all(std::filesystem::path(local_files::Wide(path_)), ignored);
}

// Plants a symbolic link at link pointing to target (which need not exist); why it could not,
// or empty. Wine (8.0) answers CreateSymbolicLink with success and makes nothing; the links a
// Windows program meets there are the host's own, so under Wine one is planted through the shell.
inline std::string PlantLink(const std::string& target, const std::string& link) {
    const std::wstring wideLink = local_files::Wide(link);
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (CreateSymbolicLinkW(wideLink.c_str(), local_files::Wide(target).c_str(), kUnprivileged) &&
        GetFileAttributesW(wideLink.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return {};
    }
    if (!UnderWine()) return "cannot make a symbolic link (error " + std::to_string(GetLastError()) + ")";
    if (const std::string why = ShellUnavailable(); !why.empty()) return "no symbolic links: " + why;
    bool ok = false;
    RunCommand("ln -s '" + ShellPath(target) + "' '" + ShellPath(link) + "'", &ok);
    return ok ? std::string() : "ln -s failed on the host";
}

// What keeps path from being a regular file that only its owner can read and write; empty when
// it is one. Its DACL may allow the owner (the user, or OWNER RIGHTS) and the system, nobody else.
inline std::string PrivateFileFault(const std::string& path) {
    const std::wstring wide = local_files::Wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "no such file";
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return "not a regular file";
    DWORD length = 0;
    GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &length);
    std::vector<unsigned char> descriptor(length);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (length == 0 || !GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), length, &length) ||
        !GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted)) {
        return "its access list cannot be read";
    }
    if (!present) dacl = nullptr;
    if (dacl == nullptr) return "no access list: open to everyone";
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "no process token";
    alignas(TOKEN_USER) unsigned char userBuffer[256];
    DWORD size = 0;
    const bool haveUser = GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &size) != 0;
    CloseHandle(token);
    if (!haveUser) return "no token user";
    const PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
    ACCESS_MASK owner = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        const PSID sid = &ace->SidStart;
        if (EqualSid(sid, user) || IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) {
            owner |= ace->Mask;
        } else if (!IsWellKnownSid(sid, WinLocalSystemSid)) {
            LPWSTR text = nullptr;
            ConvertSidToStringSidW(sid, &text);
            const std::string who = text != nullptr ? local_files::Narrow(text) : "?";
            if (text != nullptr) LocalFree(text);
            return "access allowed to " + who;
        }
    }
    if ((owner & FILE_READ_DATA) == 0 || (owner & FILE_WRITE_DATA) == 0) return "its owner cannot read and write it";
    return {};
}

}  // namespace testsupport
