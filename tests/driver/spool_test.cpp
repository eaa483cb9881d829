// vok as a filter holds its output until the document has been read without
// a problem, then hands it to standard output: from memory for a small
// document, from a temporary file for one larger than the memory limit,
// through the kernel where standard output allows it (a pipe, a file, a
// terminal on recent systems) and by plain copying where it does not (a
// file opened for appending, /dev/full). Every kind of standard output must
// receive the same bytes, at its own position, and failures must be told as
// before.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "documents.h"
#include "sink.h"
#include "vok_runner.h"

namespace {

// Numbered lists, one per line, and their conversion: a document whose
// output misses, repeats or reorders any part shows it in the numbers.
struct Lists {
  std::string source;
  std::string converted;
};

Lists MakeLists(std::size_t minimumOutput) {
  Lists d{"<vok>", "<vok>"};
  for (int i = 0; d.converted.size() < minimumOutput; ++i) {
    std::string n = std::to_string(i);
    d.source += "<ul><l/>one " + n + "<l/>two</ul>\n";
    d.converted += "<ul><li>one " + n + "</li><li>two</li></ul>\n";
  }
  d.source += "</vok>\n";
  d.converted += "</vok>\n";
  return d;
}

std::vector<std::string> ListArgs() {
  return Args(AllConversionsOff(), {"-sl"});
}

// What a run left: its exit, and what came through its standard output when
// the test read that from a pipe or terminal.
struct Ran {
  int status = -1;
  int signal = 0;
  std::string drained;
};

// Reads fd until its writers are gone (a terminal's master then fails).
std::string Drain(int fd) {
  std::string bytes;
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

class ScratchSpoolTest : public ScratchTest {
 protected:
  // Runs vok on in.mxd as standard input with standard output the
  // descriptor out and standard error the file err. With drain >= 0 (the
  // other end of a pipe or terminal) out is closed here once vok has it, and
  // drain is read to its end while vok runs. fileSizeLimit >= 0 caps the
  // size of every file vok writes (SIGXFSZ ignored).
  Ran RunInto(int out, int drain, bool ignorePipeSignal = false, long long fileSizeLimit = -1) {
    std::vector<std::string> words = Args({VOK_BINARY}, ListArgs());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string dir = Path("");
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(fileSizeLimit);
    Ran ran;
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(125);
      int in = open("in.mxd", O_RDONLY);
      int err = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
      // Set either way: this process may have come to ignore it.
      signal(SIGPIPE, ignorePipeSignal ? SIG_IGN : SIG_DFL);
      if (fileSizeLimit >= 0) {
        signal(SIGXFSZ, SIG_IGN);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
      }
      execv(argv[0], argv.data());
      _exit(125);
    }
    if (drain >= 0) {
      close(out);
      ran.drained = Drain(drain);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
      if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) ran.signal = WTERMSIG(status);
    }
    return ran;
  }
};

// Outputs within the memory limit, beyond it from an input within it (the
// memory part moves to the file), and from an input beyond it (the file
// from the start).
const std::size_t kSizes[] = {1000, SpoolSink::kDefaultMemoryLimit * 5 / 4,
                              SpoolSink::kDefaultMemoryLimit * 2};

// Standard output a regular file, truncated, already written to (the
// output goes on from the file's offset), or opened for appending.
TEST_F(ScratchSpoolTest, FileOnStandardOutputGetsTheOutputAtItsPosition) {
  struct Case {
    const char* name;
    int flags;
    const char* before;
  };
  const Case cases[] = {
      {"new file", O_WRONLY | O_CREAT | O_TRUNC, ""},
      {"after bytes written through it", O_WRONLY | O_CREAT | O_TRUNC, "head\n"},
      {"opened for appending", O_WRONLY | O_CREAT | O_APPEND, "kept\n"},
  };
  for (std::size_t size : kSizes) {
    const Lists d = MakeLists(size);
    Write("in.mxd", d.source);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", output of " + std::to_string(d.converted.size()));
      Write("out", c.flags & O_APPEND ? c.before : "");
      int out = open(Path("out").c_str(), c.flags | O_CLOEXEC, 0644);
      ASSERT_GE(out, 0);
      if (!(c.flags & O_APPEND)) {
        const std::string head = c.before;
        ASSERT_EQ(write(out, head.data(), head.size()), static_cast<ssize_t>(head.size()));
      }
      Ran r = RunInto(out, -1);
      close(out);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(Read("err"), "");
      EXPECT_TRUE(Read("out") == c.before + d.converted);
    }
  }
}

// A pipe takes the spool file through the kernel; a terminal may or may not.
TEST_F(ScratchSpoolTest, PipeAndTerminalGetTheWholeOutput) {
  for (std::size_t size : kSizes) {
    const Lists d = MakeLists(size);
    Write("in.mxd", d.source);
    {
      SCOPED_TRACE("pipe, output of " + std::to_string(d.converted.size()));
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      const int before = fcntl(ends[0], F_GETPIPE_SZ);
      Ran r = RunInto(ends[1], ends[0]);
      // A spool beyond the memory limit widens the pipe it is spliced into,
      // so that it goes over in fewer rounds; a small one leaves it alone.
      const int after = fcntl(ends[0], F_GETPIPE_SZ);
      close(ends[0]);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(Read("err"), "");
      EXPECT_TRUE(r.drained == d.converted) << r.drained.size();
      if (size > SpoolSink::kDefaultMemoryLimit)
        EXPECT_GT(after, before);
      else
        EXPECT_EQ(after, before);
    }
    {
      SCOPED_TRACE("terminal, output of " + std::to_string(d.converted.size()));
      int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0) GTEST_SKIP() << "no terminal to be had here";
      ASSERT_EQ(grantpt(master), 0);
      ASSERT_EQ(unlockpt(master), 0);
      int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(slave, 0);
      // Raw, so that the terminal hands the bytes on unchanged.
      struct termios mode;
      ASSERT_EQ(tcgetattr(slave, &mode), 0);
      cfmakeraw(&mode);
      ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
      Ran r = RunInto(slave, master);
      close(master);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(Read("err"), "");
      EXPECT_TRUE(r.drained == d.converted) << r.drained.size();
    }
  }
}

// A document with a problem leaves standard output untouched however large
// its conversion would have been.
TEST_F(ScratchSpoolTest, ProblemsLeaveStandardOutputUntouched) {
  Lists d = MakeLists(SpoolSink::kDefaultMemoryLimit * 5 / 4);
  d.source.insert(d.source.size() - std::string("</vok>\n").size(), "<?pi x?>");
  Write("in.mxd", d.source);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  Ran r = RunInto(ends[1], ends[0]);
  close(ends[0]);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.drained, "");
  EXPECT_NE(Read("err").find("not converted: 1 problem"), std::string::npos) << Read("err");
}

// Writes that fail are told with their reason, whichever way the spool
// went out: a file that may not grow, a full device, a pipe nobody reads.
TEST_F(ScratchSpoolTest, FailedWritesAreTold) {
  for (std::size_t size : kSizes) {
    const Lists d = MakeLists(size);
    Write("in.mxd", d.source);
    SCOPED_TRACE("output of " + std::to_string(d.converted.size()));
    {
      // Room for the spool, but not for the output where standard output
      // stands: the failure is the write to it.
      const long long limit = static_cast<long long>(d.converted.size()) + 1000;
      int out = open(Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(out, 0);
      ASSERT_EQ(lseek(out, static_cast<off_t>(d.converted.size()), SEEK_SET),
                static_cast<off_t>(d.converted.size()));
      Ran r = RunInto(out, -1, false, limit);
      close(out);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(Read("err"), "vok: cannot write standard output: File too large\n");
    }
    {
      RunResult r = Run(Args(ListArgs(), {"-o", "/dev/full", "in.mxd"}));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "vok: cannot write /dev/full: No space left on device\n");
    }
    for (bool ignored : {true, false}) {
      SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE as it comes");
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      close(ends[0]);
      Ran r = RunInto(ends[1], -1, ignored);
      close(ends[1]);
      if (ignored) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Read("err"), "vok: cannot write standard output: Broken pipe\n");
      } else {
        EXPECT_EQ(r.signal, SIGPIPE);
      }
    }
  }
}

}  // namespace
