// Files on the client host: the download's temporary file and the AVI files made from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zovra::platform {

// One open file, closed by the destructor. Reads and writes are unbuffered.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file for reading.
    bool OpenRead(const std::string& name);
    // Creates a new file for reading and writing; ownerOnly makes it readable and writable by its
    // owner alone, otherwise the process's default permissions apply. Fails when anything (a
    // file, a symbolic link, a folder) already stands at the name, so a link planted there is
    // never followed.
    bool CreateNew(const std::string& name, bool ownerOnly);
    // Opens name for reading and appending, creating it (owner only) when missing; a symbolic
    // link at the name is not followed.
    bool OpenAppend(const std::string& name);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Up to size bytes at the current position: the count, 0 at the end, -1 on failure.
    int64_t Read(void* buffer, size_t size);
    // All size bytes at the current position, or false.
    bool WriteAll(const void* data, size_t size);
    // All size bytes at offset, leaving the current position where it was.
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    // Up to size bytes at offset, leaving the current position where it was: the count, -1 on failure.
    int64_t ReadAt(uint64_t offset, void* buffer, size_t size);
    bool Seek(uint64_t offset);
    // Waits until what was written is on the storage device (the data, and the size when it grew).
    bool SyncData();
    bool Truncate(uint64_t size);
    // The file's size in bytes, or -1.
    int64_t Size() const;

private:
    int fd_ = -1;
};

// Deletes name (a symbolic link itself, never its target). true when nothing stands there any
// more, also when nothing stood there before.
bool RemoveFile(const std::string& name);
bool FileExists(const std::string& name);
// Renames from onto to, replacing what stood there in one step.
bool ReplaceFile(const std::string& from, const std::string& to);
// Makes the folder's entries (a file created, renamed or removed in it) durable.
bool SyncFolder(const std::string& folder);

}  // namespace zovra::platform
