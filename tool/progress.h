// The progress line of a long run over many files: on a terminal only, once
// the run has lasted about a second, one line rewritten in place with the
// files done of the total and the file at hand, gone again at the end.
#ifndef VOK_CONVERTER_PROGRESS_H
#define VOK_CONVERTER_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // fd: where the line goes (standard error), not owned; nothing is ever
  // written unless wanted is true and fd is a terminal. total: the number of
  // files of the run.
  ProgressLine(int fd, std::size_t total, bool wanted,
               Clock::duration delay = std::chrono::seconds(1));
  ~ProgressLine() { Erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // done files are finished and current is being worked on. Draws the line
  // when the delay has passed, at most about ten times a second.
  void Update(std::size_t done, const std::string& current);
  // Takes the line off the screen, for good or until the next Update (call
  // it before writing anything else to the terminal).
  void Erase();
  // Whether the line may ever be drawn: when not, nothing need be told it.
  bool Wanted() const { return active_; }

 private:
  int fd_;
  std::size_t total_;
  bool active_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
  Clock::duration delay_;
  std::string line_;  // reused from one drawing to the next
  std::size_t lastDone_ = 0;
  std::string lastName_;
};

#endif  // VOK_CONVERTER_PROGRESS_H
