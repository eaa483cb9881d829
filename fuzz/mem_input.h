// In-memory files for the fuzz entry points. ParseFile only takes a file
// name, so each input is written to an anonymous memory file and parsed
// through its /proc/self/fd path; nothing touches the disk.
#ifndef VOK_FUZZ_MEM_INPUT_H
#define VOK_FUZZ_MEM_INPUT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class MemFile {
 public:
  explicit MemFile(const char* label) : fd_(memfd_create(label, 0)) {
    if (fd_ >= 0) path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  const char* path() const { return path_.c_str(); }

  // Replaces the file's content with the given bytes.
  bool Load(const uint8_t* data, size_t size) {
    if (fd_ < 0 || ftruncate(fd_, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
      ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // A fresh stream that writes the file from its start, emptying it first.
  FILE* OpenForWriting() const { return fd_ < 0 ? nullptr : fopen(path_.c_str(), "w"); }

 private:
  int fd_;
  std::string path_;
};

#endif  // VOK_FUZZ_MEM_INPUT_H
