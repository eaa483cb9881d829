// The tool's byte sinks: the driver decides whether the engine's bytes go
// to a file, stay in memory, wait in a spool until the document has been
// read without a problem, or are only compared with what a file already
// holds.
#ifndef VOK_CONVERTER_SINK_H
#define VOK_CONVERTER_SINK_H

#include <cerrno>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sinks.h"

// Writes all of [data, data + size) to fd; 0 or the errno of the failure.
int WriteAll(int fd, const char* data, std::size_t size);

// Where temporary files go: $TMPDIR when it is set, else /tmp.
std::string TemporaryDirectory();

// Writes to an open file descriptor, which it does not own.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(const char* data, std::size_t size) override;

 private:
  int fd_;
};

// Holds the output until it is known to be wanted: in memory up to a limit,
// then in an anonymous temporary file, so that memory stays flat whatever
// the size of the document. A spooled file reaches its descriptor through
// the kernel (splice, copy_file_range, sendfile) wherever the descriptor
// allows it, so a large output is not copied through this process again.
class SpoolSink : public ByteSink {
 public:
  // Large enough that most documents never need a file. A limit of 0 sends
  // everything to the file, for an output known to outgrow the memory part.
  static constexpr std::size_t kDefaultMemoryLimit = std::size_t(1) << 20;
  explicit SpoolSink(std::size_t memoryLimit = kDefaultMemoryLimit) : limit_(memoryLimit) {}
  ~SpoolSink() override;
  SpoolSink(const SpoolSink&) = delete;
  SpoolSink& operator=(const SpoolSink&) = delete;

  void Write(const char* data, std::size_t size) override;
  // Hands everything spooled to out, in order. False when the spool itself
  // could not be read back (out's own failures stay with out).
  bool CopyTo(ByteSink& out);
  // Writes everything spooled to fd, at its current offset. False when the
  // spool itself could not be read back (its errno in Error()); otherwise
  // writeError is 0 or the errno of the failed write to fd.
  bool SendTo(int fd, int& writeError);

 private:
  std::size_t limit_;
  std::string memory_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

// Compares the output with what a file already holds, reading the file as
// the output arrives. Nothing is written while the two agree; at the first
// difference the sink asks for the sink that is to take the output (or for
// none, when only the verdict matters), hands it the agreeing part from the
// file and from then on forwards everything.
class ComparingSink : public ByteSink {
 public:
  // Gives the sink for a differing output, or null to only record that it
  // differs. A null result may also mean failure; the caller tracks that.
  using OpenOnDifference = std::function<ByteSink*()>;

  // reference: a descriptor open for reading, not owned; the file's bytes
  // from offset base on are compared.
  ComparingSink(int reference, OpenOnDifference open, std::size_t base = 0);
  void Write(const char* data, std::size_t size) override;
  // The output is complete: an output shorter than the file differs too.
  // Returns whether the output differs from the file.
  bool Finish();

 private:
  void Diverge();
  bool FillReference();

  int reference_;
  std::size_t base_;
  OpenOnDifference open_;
  ByteSink* target_ = nullptr;
  bool differs_ = false;
  std::size_t matched_ = 0;  // bytes of output equal to the file so far
  std::unique_ptr<char[]> buffer_;
  std::size_t bufferStart_ = 0;  // offset in buffer_ of the next reference byte
  std::size_t bufferEnd_ = 0;
  bool referenceEnded_ = false;
};

#endif  // VOK_CONVERTER_SINK_H
