// Files on POSIX: open/read/write on descriptors, O_EXCL | O_NOFOLLOW for new files.
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zovra::platform {

File::~File() { Close(); }

bool File::OpenRead(const std::string& name) {
    // Whatever was open is given up first, so a failed open leaves the object closed, not on its
    // old file.
    Close();
    do {
        fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
}

bool File::CreateNew(const std::string& name, bool ownerOnly) {
    Close();
    do {
        // O_EXCL makes an existing name fail, even a dangling symbolic link. The umask can still
        // take bits off either mode.
        fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerOnly ? 0600 : 0666);
    } while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
}

bool File::OpenAppend(const std::string& name) {
    Close();
    do {
        fd_ = ::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
}

void File::Close() {
    // Not retried on EINTR: Linux has freed the number by then, and a second close could hit a
    // descriptor another thread just got.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// May return fewer bytes than asked; 0 is the end of the file, -1 a failure or a closed file.
int64_t File::Read(void* buffer, size_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

bool File::WriteAll(const void* data, size_t size) {
    if (fd_ < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, since retrying it could loop forever.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Leaves the file position alone. On Linux, pwrite ignores the offset on an O_APPEND descriptor,
// so after OpenAppend the data goes to the end.
bool File::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // After a short write the rest follows on: 10 bytes at offset 100 with 4 taken leaves 6
        // for offset 104.
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

int64_t File::ReadAt(uint64_t offset, void* buffer, size_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

bool File::SyncData() {
    if (fd_ < 0) return false;
    int rc;
    do {
        rc = ::fdatasync(fd_);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool File::Seek(uint64_t offset) {
    return fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

// A size past the end extends the file with zeros; the position does not move.
bool File::Truncate(uint64_t size) { return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

int64_t File::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

// A name that is already gone counts as removed.
bool RemoveFile(const std::string& name) { return ::unlink(name.c_str()) == 0 || errno == ENOENT; }

bool FileExists(const std::string& name) {
    struct stat st {};
    // lstat looks at a link itself, so a dangling one exists; any error, such as a denied folder,
    // reads as false.
    return ::lstat(name.c_str(), &st) == 0;
}

// Replaces an existing target in one step, but fails across file systems.
bool ReplaceFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool SyncFolder(const std::string& folder) {
    int fd;
    do {
        fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    // Syncing the folder makes created, renamed or removed names durable, which SyncData on a file
    // does not promise.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace zovra::platform
