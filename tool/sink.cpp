#include "sink.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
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

// The kernel calls that move a file's bytes to another descriptor without
// passing them through this process.
enum class Transfer { kSplice, kCopyFileRange, kSendfile };

// The most one call is asked to move: well below what any of them accepts.
constexpr std::size_t kMaxMove = std::size_t(1) << 30;

// Moves up to size bytes of the file in, from *offset on, to out's current
// position in one call. The count moved, or -1 with errno set.
ssize_t MoveOnce(Transfer how, int in, std::size_t* offset, int out, std::size_t size) {
  loff_t from = static_cast<loff_t>(*offset);
  off_t at = static_cast<off_t>(*offset);
  ssize_t n = -1;
  switch (how) {
    case Transfer::kSplice:
      n = splice(in, &from, out, nullptr, size, SPLICE_F_MOVE);
      break;
    case Transfer::kCopyFileRange:
      n = copy_file_range(in, &from, out, nullptr, size, 0);
      break;
    case Transfer::kSendfile:
      n = sendfile(out, in, &at, size);
      break;
  }
  if (n > 0) *offset += static_cast<std::size_t>(n);
  return n;
}

// Whether a failed move says only that this way does not work for the two
// descriptors (a file opened for appending, a device that takes no splice,
// two file systems), rather than that writing failed. A failure to read the
// spool inside such a call cannot be told from a failed write; the
// temporary file is far less likely to fail than the output, so the output
// is named.
bool Unsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == EXDEV || err == EOPNOTSUPP || err == EBADF;
}

// The most a pipe is widened to for a spool: what Linux lets any user ask
// for by default.
constexpr int kWidePipe = 1 << 20;

// Lets the pipe out hold more of a large spool at once. Each splice into a
// full pipe waits for the reader; with the default 64 KiB a large output
// went over in hundreds of such rounds, which cost about as much again as
// writing the spool. The wider pipe only buffers more: the reader sees the
// same bytes. Where the system refuses (a user over the limit of pipe
// memory), the pipe stays as it is.
void WidenPipe(int out, std::size_t size) {
#ifdef F_SETPIPE_SZ
  const int now = fcntl(out, F_GETPIPE_SZ);
  if (now < 0 || static_cast<std::size_t>(now) >= size || now >= kWidePipe) return;
  const std::size_t wanted = std::min(size, static_cast<std::size_t>(kWidePipe));
  fcntl(out, F_SETPIPE_SZ, static_cast<int>(wanted));
#else
  (void)out;
  (void)size;
#endif
}

// Moves bytes [*offset, size) of the file in to out by whichever kernel call
// out's kind allows, advancing *offset. Stops early, returning 0, where none
// works, so the caller copies the rest; otherwise 0 or the errno of a write
// that failed (a full disk, a closed pipe).
int MoveWithoutCopy(int in, std::size_t* offset, std::size_t size, int out) {
  struct stat st;
  if (fstat(out, &st) != 0) return 0;  // the plain write tells what is wrong
  Transfer ways[2] = {Transfer::kSendfile, Transfer::kSendfile};
  int count = 1;
  if (S_ISFIFO(st.st_mode)) {
    ways[0] = Transfer::kSplice;
    WidenPipe(out, size - *offset);
  } else if (S_ISREG(st.st_mode)) {
    // Shares the blocks where the file system can; sendfile where the two
    // files are on different ones.
    ways[0] = Transfer::kCopyFileRange;
    count = 2;
  }
  for (int i = 0; i < count; ++i) {
    while (*offset < size) {
      ssize_t n = MoveOnce(ways[i], in, offset, out, std::min(size - *offset, kMaxMove));
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && !Unsupported(errno)) return errno;
      break;  // the next way, or the copy; a spool cut short shows there
    }
  }
  return 0;
}

// An anonymous temporary file in the temporary directory: made without a
// name, or unlinked at once, so nothing is left behind whatever happens to
// the run.
int AnonymousFile() {
  const std::string dir = TemporaryDirectory();
#ifdef O_TMPFILE
  // Never named at all where the file system allows it.
  int unnamed = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (unnamed >= 0) return unnamed;
#endif
  std::string name = dir + "/vok-spool-XXXXXX";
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
    // Straight to the limit once past a small output: growing by doubling
    // would fault in and copy nearly twice the pages.
    if (memory_.size() + size > memory_.capacity() && memory_.size() + size > kChunk) {
      memory_.reserve(limit_);
    }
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

bool SpoolSink::SendTo(int fd, int& writeError) {
  if (fd_ < 0) {
    writeError = WriteAll(fd, memory_.data(), memory_.size());
    return true;
  }
  std::size_t offset = 0;
  writeError = MoveWithoutCopy(fd_, &offset, size_, fd);
  if (writeError != 0 || offset == size_) return true;
  // What the kernel would not move (to a file opened for appending, say) is
  // copied.
  std::vector<char> chunk(kChunk);
  while (offset < size_) {
    ssize_t n = ReadAt(fd_, chunk.data(), std::min(chunk.size(), size_ - offset), offset);
    if (n <= 0) {
      Fail(n < 0 ? errno : EIO);
      return false;
    }
    writeError = WriteAll(fd, chunk.data(), static_cast<std::size_t>(n));
    if (writeError != 0) return true;
    offset += static_cast<std::size_t>(n);
  }
  return true;
}

ComparingSink::ComparingSink(int reference, OpenOnDifference open, std::size_t base)
    : reference_(reference), base_(base), open_(std::move(open)),
      // Uninitialised: each read fills what is compared.
      buffer_(new char[kChunk]) {}

bool ComparingSink::FillReference() {
  if (referenceEnded_) return false;
  ssize_t n = ReadAt(reference_, buffer_.get(), kChunk, base_ + matched_);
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
    const char* ref = buffer_.get() + bufferStart_;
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
