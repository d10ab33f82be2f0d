// Files on Win32: names are UTF-8, converted to the system's wide form; new files are made with
// CREATE_NEW, so nothing standing at the name (a link planted there included) is ever opened.
#include "platform/File.h"

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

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
    // A new file never goes through a link at its name (CREATE_NEW fails on the link itself).
    const DWORD flags = disposition == CREATE_NEW ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    const HANDLE file = CreateFileW(wide.c_str(), access, FILE_SHARE_READ, security, disposition,
                                    FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    return file == INVALID_HANDLE_VALUE ? -1 : HandleToLong(file);
}

// The security descriptor of a file for the process's user alone: read, write and delete, nothing
// inherited from the folder. The user's own SID, not OWNER RIGHTS: the owner of a new file may be
// a group (an elevated administrator's files belong to Administrators), and Wine maps an OWNER
// RIGHTS entry to no access at all.
PSECURITY_DESCRIPTOR UserOnlyDescriptor() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    LPWSTR sid = nullptr;
    const bool named = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
                       ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid);
    CloseHandle(token);
    if (!named) return nullptr;
    const std::wstring sddl = std::wstring(L"D:P(A;;FRFWSD;;;") + sid + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return nullptr;
    }
    return descriptor;
}

// The name a handle's file has on its volume, as the system resolved it.
std::wstring FinalName(HANDLE handle) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.resize(length + 1);
    }
}

// Whether the open handle is the entry named wide itself, not a file reached through a link at
// that name: its resolved name is the resolved folder's plus the entry's own. Windows opens a
// link itself (FILE_FLAG_OPEN_REPARSE_POINT); Wine resolves a host symbolic link whatever the
// flags, so there a link at the name is seen here and left alone.
bool IsTheEntryItself(const std::wstring& wide, HANDLE file) {
    std::wstring full(MAX_PATH, L'\0');
    LPWSTR leaf = nullptr;
    DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), &leaf);
    if (length >= full.size()) {
        full.resize(length + 1);
        length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), &leaf);
    }
    if (length == 0 || length >= full.size() || leaf == nullptr) return false;
    const std::wstring entry(leaf);
    const std::wstring folderName = full.substr(0, static_cast<size_t>(leaf - full.data()));
    const HANDLE folder = CreateFileW(folderName.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    std::wstring expected = FinalName(folder);
    CloseHandle(folder);
    const std::wstring actual = FinalName(file);
    if (expected.empty() || actual.empty()) return false;
    if (expected.back() != L'\\') expected += L'\\';
    expected += entry;
    return CompareStringOrdinal(expected.c_str(), static_cast<int>(expected.size()), actual.c_str(),
                                static_cast<int>(actual.size()), TRUE) == CSTR_EQUAL;
}

int64_t Position(HANDLE file) {
    LARGE_INTEGER zero{};
    LARGE_INTEGER now{};
    return SetFilePointerEx(file, zero, &now, FILE_CURRENT) ? now.QuadPart : -1;
}

bool MoveToEnd(HANDLE file) {
    LARGE_INTEGER zero{};
    return SetFilePointerEx(file, zero, nullptr, FILE_END) != 0;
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
    PSECURITY_DESCRIPTOR descriptor = UserOnlyDescriptor();
    if (descriptor == nullptr) return false;
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    fd_ = Open(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, &security);
    LocalFree(descriptor);
    return fd_ >= 0;
}

bool File::OpenAppend(const std::string& name) {
    Close();
    fd_ = Open(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, nullptr);
    if (fd_ >= 0 && !MoveToEnd(ToHandle(fd_))) Close();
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

int64_t File::ReadAt(uint64_t offset, void* buffer, size_t size) {
    if (fd_ < 0) return -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    // A positioned read moves the file pointer on Windows: put it back at the end for appends.
    const HANDLE file = ToHandle(fd_);
    const int64_t was = Position(file);
    const bool ok = ReadFile(file, buffer, wanted, &got, &at) || GetLastError() == ERROR_HANDLE_EOF;
    if (was >= 0) MoveTo(file, static_cast<uint64_t>(was));
    return ok ? got : -1;
}

bool File::SyncData() { return fd_ >= 0 && FlushFileBuffers(ToHandle(fd_)) != 0; }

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
    // Deleted through a handle on the entry itself, so what is checked is what goes. A folder is
    // not opened (no FILE_FLAG_BACKUP_SEMANTICS), so it stays.
    const HANDLE file = CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool deleted = IsTheEntryItself(wide, file) &&
                         SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file);
    return deleted;
}

bool FileExists(const std::string& name) {
    const std::wstring wide = Wide(name);
    return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    const std::wstring a = Wide(from), b = Wide(to);
    return !a.empty() && !b.empty() && MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// NTFS makes a rename durable with MOVEFILE_WRITE_THROUGH; a folder has nothing to flush.
bool SyncFolder(const std::string&) { return true; }

}  // namespace zovra::platform
