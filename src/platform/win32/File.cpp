// Files on Win32: names are UTF-8, converted to the system's wide form; new files are made with
// CREATE_NEW, so nothing standing at the name (a link planted there included) is ever opened.
#include "platform/File.h"

#include <windows.h>
#include <sddl.h>

#include <string>

namespace zovra::platform {

namespace {

HANDLE ToHandle(int value) { return LongToHandle(value); }

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    if (length <= 0) return {};
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

int Open(const std::string& name, DWORD access, DWORD disposition, SECURITY_ATTRIBUTES* security) {
    const std::wstring wide = Wide(name);
    if (wide.empty()) return -1;
    const HANDLE file = CreateFileW(wide.c_str(), access, FILE_SHARE_READ, security, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? -1 : HandleToLong(file);
}

int64_t Position(HANDLE file) {
    LARGE_INTEGER zero{};
    LARGE_INTEGER now{};
    return SetFilePointerEx(file, zero, &now, FILE_CURRENT) ? now.QuadPart : -1;
}

bool MoveTo(HANDLE file, uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

File::~File() { Close(); }

bool File::OpenRead(const std::string& name) {
    Close();
    fd_ = Open(name, GENERIC_READ, OPEN_EXISTING, nullptr);
    return fd_ >= 0;
}

bool File::CreateNew(const std::string& name, bool ownerOnly) {
    Close();
    if (!ownerOnly) {
        fd_ = Open(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, nullptr);
        return fd_ >= 0;
    }
    // Full access for the owner, nothing inherited from the folder.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    fd_ = Open(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, &security);
    LocalFree(descriptor);
    return fd_ >= 0;
}

void File::Close() {
    if (fd_ >= 0) CloseHandle(ToHandle(fd_));
    fd_ = -1;
}

int64_t File::Read(void* buffer, size_t size) {
    if (fd_ < 0) return -1;
    DWORD got = 0;
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!ReadFile(ToHandle(fd_), buffer, wanted, &got, nullptr)) return -1;
    return got;
}

bool File::WriteAll(const void* data, size_t size) {
    if (fd_ < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        DWORD put = 0;
        const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        if (!WriteFile(ToHandle(fd_), p, piece, &put, nullptr) || put == 0) return false;
        p += put;
        size -= put;
    }
    return true;
}

bool File::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0) return false;
    const HANDLE file = ToHandle(fd_);
    const int64_t was = Position(file);
    if (was < 0 || !MoveTo(file, offset)) return false;
    const bool written = WriteAll(data, size);
    return MoveTo(file, static_cast<uint64_t>(was)) && written;
}

bool File::Seek(uint64_t offset) { return fd_ >= 0 && MoveTo(ToHandle(fd_), offset); }

bool File::Truncate(uint64_t size) {
    if (fd_ < 0) return false;
    const HANDLE file = ToHandle(fd_);
    const int64_t was = Position(file);
    if (was < 0 || !MoveTo(file, size)) return false;
    const bool cut = SetEndOfFile(file) != 0;
    return MoveTo(file, static_cast<uint64_t>(was)) && cut;
}

int64_t File::Size() const {
    LARGE_INTEGER size{};
    if (fd_ < 0 || !GetFileSizeEx(ToHandle(fd_), &size)) return -1;
    return size.QuadPart;
}

bool RemoveFile(const std::string& name) {
    const std::wstring wide = Wide(name);
    if (wide.empty()) return false;
    if (DeleteFileW(wide.c_str())) return true;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool FileExists(const std::string& name) {
    const std::wstring wide = Wide(name);
    return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace zovra::platform
