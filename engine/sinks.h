// Byte sinks: where the conversion engine's output goes. The engine writes
// to one sink; the tool's sinks (tool/sink.h) take it to files.
#ifndef VOK_ENGINE_SINKS_H
#define VOK_ENGINE_SINKS_H

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes size bytes. A sink that fails remembers the first reason and
  // takes nothing more.
  virtual void Write(const char* data, std::size_t size) = 0;
  // The errno of the first failure; 0 while there is none.
  int Error() const { return error_; }

 protected:
  void Fail(int err) {
    if (error_ == 0) error_ = err != 0 ? err : EIO;
  }

 private:
  int error_ = 0;
};

// Keeps everything in memory.
class MemorySink : public ByteSink {
 public:
  void Write(const char* data, std::size_t size) override { bytes_.append(data, size); }
  const std::string& Bytes() const { return bytes_; }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Turns every line feed into a carriage return and a line feed on its way
// to the next sink: a document written with CR LF line ends keeps them.
class CrLfSink : public ByteSink {
 public:
  explicit CrLfSink(ByteSink& next) : next_(next) {}
  void Write(const char* data, std::size_t size) override;

 private:
  ByteSink& next_;
};

#endif  // VOK_ENGINE_SINKS_H
