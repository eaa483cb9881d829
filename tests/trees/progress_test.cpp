// The progress line, drawn on a pseudo-terminal: it shows done/total and the
// file, is rewritten in place and erased, and stays off a pipe, off a run
// that does not want it and off a run shorter than its delay.
#include "progress.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "gtest/gtest.h"

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// A pseudo-terminal: the line is drawn on its terminal side and read back
// from the other.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~Terminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool Ok() const { return slave_ >= 0; }
  int Fd() const { return slave_; }
  // Everything written to the terminal so far.
  std::string Drain() {
    std::string got;
    char chunk[512];
    struct pollfd p = {master_, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
      ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

const char kErase[] = "\r\033[K";

TEST(ProgressLine, DrawnInPlaceAndErased) {
  Terminal tty;
  if (!tty.Ok()) GTEST_SKIP() << "no pseudo-terminal here";
  {
    ProgressLine line(tty.Fd(), 5000, true, milliseconds(0));
    line.Update(120, "docs/a.mxd");
    EXPECT_EQ(tty.Drain(), std::string(kErase) + "120/5000 docs/a.mxd");
    line.Update(121, "docs/b.mxd");  // within the redraw interval: not drawn
    EXPECT_EQ(tty.Drain(), "");
    line.Erase();
    EXPECT_EQ(tty.Drain(), kErase);
    line.Erase();  // nothing left to erase
    EXPECT_EQ(tty.Drain(), "");
    usleep(120 * 1000);
    line.Update(4999, "docs/z.mxd");
    EXPECT_EQ(tty.Drain(), std::string(kErase) + "4999/5000 docs/z.mxd");
    usleep(120 * 1000);
    line.Update(4999, "docs/z.mxd");  // the same line: not drawn again
    EXPECT_EQ(tty.Drain(), "");
  }
  EXPECT_EQ(tty.Drain(), kErase) << "the line goes with the run";
}

TEST(ProgressLine, LongNameKeepsItsEnd) {
  Terminal tty;
  if (!tty.Ok()) GTEST_SKIP() << "no pseudo-terminal here";
  const std::string end = "/\xC3\xA9t\xC3\xA9.mxd";
  const std::string name = std::string(300, 'x') + end;
  ProgressLine line(tty.Fd(), 9, true, milliseconds(0));
  line.Update(1, name);
  const std::string drawn = tty.Drain();
  ASSERT_GT(drawn.size(), sizeof kErase);
  EXPECT_LT(drawn.size() - (sizeof kErase - 1), 80u) << "narrower than the terminal";
  EXPECT_NE(drawn.find("1/9 ..."), std::string::npos);
  EXPECT_EQ(drawn.substr(drawn.size() - end.size()), end);

  // Cut where a two-byte character would be split: the line starts at the
  // next whole character.
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
  usleep(120 * 1000);
  line.Update(2, accents + "/ab.mxd");
  const std::string cut = tty.Drain();
  const std::size_t dots = cut.find("2/9 ...");
  ASSERT_NE(dots, std::string::npos);
  EXPECT_EQ(cut.substr(dots + 7, 2), "\xC3\xA9");
  EXPECT_EQ(cut.size() - dots, 4u + 3u + 64u + 7u);
}

TEST(ProgressLine, SilentWhereNotWanted) {
  Terminal tty;
  if (!tty.Ok()) GTEST_SKIP() << "no pseudo-terminal here";
  struct Case {
    const char* name;
    bool wanted;
    ProgressLine::Clock::duration delay;
  };
  const Case cases[] = {
      {"not wanted (--verbose)", false, milliseconds(0)},
      {"the delay has not passed", true, hours(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ProgressLine line(tty.Fd(), 3, c.wanted, c.delay);
      line.Update(1, "a.mxd");
    }
    EXPECT_EQ(tty.Drain(), "");
  }
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  {
    ProgressLine line(pipeFds[1], 3, true, milliseconds(0));
    line.Update(1, "a.mxd");
  }
  close(pipeFds[1]);
  char c;
  EXPECT_EQ(read(pipeFds[0], &c, 1), 0) << "nothing reaches a pipe";
  close(pipeFds[0]);
}

}  // namespace
