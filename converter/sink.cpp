#include "sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "files.h"

namespace {

constexpr std::size_t kChunk = std::size_t(1) << 16;

// Reads up to size bytes at offset; the count, or -1 with errno set.
ssize_t ReadAt(int fd, char* data, std::size_t size, std::size_t offset) {
  for (;;) {
    ssize_t n = pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Hands bytes [from, from + size) of the file to out, a slice at a time.
// Returns 0 or the errno of a failed read.
int CopyFileStart(int fd, std::size_t from, std::size_t size, ByteSink& out) {
  std::vector<char> chunk(kChunk);
  std::size_t offset = 0;
  while (offset < size) {
    ssize_t n = ReadAt(fd, chunk.data(), std::min(chunk.size(), size - offset), from + offset);
    if (n <= 0) return n < 0 ? errno : EIO;
    out.Write(chunk.data(), static_cast<std::size_t>(n));
    offset += static_cast<std::size_t>(n);
  }
  return 0;
}

// An anonymous temporary file: created in the temporary directory and
// unlinked at once, so nothing is left behind whatever happens to the run.
int AnonymousFile() {
  std::string name = TemporaryDirectory() + "/vok-spool-XXXXXX";
  CleanupSignalsHeld held;  // so that no signal comes between the two
  int fd = mkstemp(name.data());
  if (fd < 0) return -1;
  unlink(name.c_str());
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace

int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? std::string(dir) : std::string("/tmp");
}

void FdSink::Write(const char* data, std::size_t size) {
  if (Error() != 0) return;
  int err = WriteAll(fd_, data, size);
  if (err != 0) Fail(err);
}

SpoolSink::~SpoolSink() {
  if (fd_ >= 0) close(fd_);
}

void SpoolSink::Write(const char* data, std::size_t size) {
  if (Error() != 0 || size == 0) return;
  if (fd_ < 0 && memory_.size() + size <= limit_) {
    memory_.append(data, size);
    size_ += size;
    return;
  }
  if (fd_ < 0) {
    fd_ = AnonymousFile();
    if (fd_ < 0) {
      Fail(errno);
      return;
    }
    int err = WriteAll(fd_, memory_.data(), memory_.size());
    std::string().swap(memory_);
    if (err != 0) {
      Fail(err);
      return;
    }
  }
  int err = WriteAll(fd_, data, size);
  if (err != 0) {
    Fail(err);
    return;
  }
  size_ += size;
}

bool SpoolSink::CopyTo(ByteSink& out) {
  if (fd_ < 0) {
    out.Write(memory_.data(), memory_.size());
    return true;
  }
  int err = CopyFileStart(fd_, 0, size_, out);
  if (err != 0) Fail(err);
  return err == 0;
}

void CrLfSink::Write(const char* data, std::size_t size) {
  const char* end = data + size;
  while (data < end) {
    const char* nl = static_cast<const char*>(std::memchr(data, '\n', end - data));
    if (nl == nullptr) {
      next_.Write(data, static_cast<std::size_t>(end - data));
      break;
    }
    if (nl > data) next_.Write(data, static_cast<std::size_t>(nl - data));
    next_.Write("\r\n", 2);
    data = nl + 1;
  }
  if (next_.Error() != 0) Fail(next_.Error());
}

ComparingSink::ComparingSink(int reference, OpenOnDifference open, std::size_t base)
    : reference_(reference), base_(base), open_(std::move(open)), buffer_(kChunk) {}

bool ComparingSink::FillReference() {
  if (referenceEnded_) return false;
  ssize_t n = ReadAt(reference_, buffer_.data(), buffer_.size(), base_ + matched_);
  if (n <= 0) {
    // A file that cannot be read on counts as ending here: the output then
    // differs, and is written out whole.
    referenceEnded_ = true;
    return false;
  }
  bufferStart_ = 0;
  bufferEnd_ = static_cast<std::size_t>(n);
  return true;
}

void ComparingSink::Diverge() {
  differs_ = true;
  target_ = open_ ? open_() : nullptr;
  if (target_ == nullptr) return;
  // The agreeing part of the output is the file's own first bytes.
  int err = CopyFileStart(reference_, base_, matched_, *target_);
  if (err != 0) Fail(err);
}

void ComparingSink::Write(const char* data, std::size_t size) {
  if (Error() != 0) return;
  std::size_t i = 0;
  while (!differs_ && i < size) {
    if (bufferStart_ == bufferEnd_ && !FillReference()) {
      Diverge();
      break;
    }
    std::size_t n = std::min(size - i, bufferEnd_ - bufferStart_);
    const char* ref = buffer_.data() + bufferStart_;
    if (std::memcmp(data + i, ref, n) != 0) {
      std::size_t k = 0;
      while (data[i + k] == ref[k]) ++k;
      matched_ += k;
      i += k;
      Diverge();
      break;
    }
    matched_ += n;
    bufferStart_ += n;
    i += n;
  }
  if (differs_ && target_ != nullptr && i < size && Error() == 0)
    target_->Write(data + i, size - i);
}

bool ComparingSink::Finish() {
  if (!differs_ && (bufferStart_ < bufferEnd_ || FillReference())) Diverge();
  return differs_;
}
