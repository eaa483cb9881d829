#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
const char kEraseLine[] = "\r\033[K";

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a progress line is not worth failing the run
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The width of the terminal, so that the line never wraps: a wrapped line
// could no longer be rewritten in place.
std::size_t Columns(int fd) {
  struct winsize size;
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
  return 80;
}

}  // namespace

ProgressLine::ProgressLine(int fd, std::size_t total, bool wanted, Clock::duration delay)
    : fd_(fd),
      total_(total),
      active_(wanted && isatty(fd) == 1),
      start_(Clock::now()),
      delay_(delay) {}

void ProgressLine::Update(std::size_t done, const std::string& current) {
  if (!active_) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < delay_ || (shown_ && now - lastDraw_ < kRedrawInterval)) return;
  // A line that would not change is not drawn again.
  if (shown_ && done == lastDone_ && current == lastName_) return;
  lastDraw_ = now;
  lastDone_ = done;
  lastName_ = current;
  line_.assign(kEraseLine);
  line_ += std::to_string(done) + "/" + std::to_string(total_) + " ";
  // The end of a long name tells more than its start.
  const std::size_t width = Columns(fd_) - 1, used = line_.size() - (sizeof kEraseLine - 1);
  const std::size_t room = width > used ? width - used : 0;
  if (current.size() <= room) {
    line_ += current;
  } else if (room > 3) {
    std::size_t from = current.size() - (room - 3);
    // Not in the middle of a character's bytes.
    while (from < current.size() && (static_cast<unsigned char>(current[from]) & 0xC0) == 0x80) {
      ++from;
    }
    line_ += "...";
    line_.append(current, from, std::string::npos);
  }
  WriteAll(fd_, line_.data(), line_.size());
  shown_ = true;
}

void ProgressLine::Erase() {
  if (!shown_) return;
  WriteAll(fd_, kEraseLine, sizeof kEraseLine - 1);
  shown_ = false;
}
