/*
 * Test helpers that keep scratch files under TempRoot, read and write whole files, and run a built
 * tool as a child process. TempFile and ScratchDir create their path on construction and delete it
 * on destruction; ScratchDir deletes through RemoveTree. RunTool forks and execs the tool, with
 * its standard streams tied to files in a private ScratchDir. It can also feed standard input
 * through a pipe, apply limits, switch to nobody and signal the child after a deadline.
 * CanDropPrivileges and BinaryForNobody cache their results in statics for the life of the
 * process.
 */
#include "support.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace vt {

namespace {

constexpr uid_t kNobody = 65534;

// First nftw pass: gives the owner full access to every directory, even unreadable ones, so the
// second pass can list and empty them; returning 0 keeps the walk going.
int MakeTraversable(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_D || type == FTW_DNR || type == FTW_DP) chmod(path, 0700);
  return 0;
}

// Second pass runs with FTW_DEPTH, so children go before their directory and std::remove finds
// each directory already empty; failures are ignored.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

// Drops to nobody in a forked child; 0 when that worked (or was not needed).
int DropPrivileges() {
  if (geteuid() != 0) return 0;
  // setgroups and setgid must come before setuid, because after setuid the process can no longer
  // change its groups.
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return -1;
  return 0;
}

std::string MakeTempDir(const char* prefix) {
  // mkdtemp replaces the six X's in place and creates the directory with mode 0700; an empty
  // result tells callers it failed.
  std::string tmpl = TempRoot() + "/" + prefix + "XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return std::string();
  return tmpl;
}

}  // namespace

std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  // Trailing slashes are trimmed, e.g. "/var/tmp//" becomes "/var/tmp", while "/" alone is kept.
  std::string root = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // An unreadable file gives an empty string, the same as an empty file.
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // close flushes the stream, so a failed final write still shows in fail().
  out.close();
  return !out.fail();
}

TempFile::TempFile(const std::string& content, const std::string& suffix) {
  std::string tmpl = TempRoot() + "/vok-test-XXXXXX" + suffix;
  // The suffix length keeps its characters, e.g. 4 for ".mxd", out of the X replacement; on
  // failure path_ stays empty and the destructor removes nothing.
  int fd = mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return;
  close(fd);
  path_ = tmpl;
  WriteFile(path_, content);
}

TempFile::~TempFile() {
  if (!path_.empty()) std::remove(path_.c_str());
}

ScratchDir::ScratchDir(mode_t mode) : path_(MakeTempDir("vok-scratch-")) {
  // chmod runs after creation, so mode is applied as given and the umask does not change it.
  if (!path_.empty()) chmod(path_.c_str(), mode);
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) RemoveTree(path_);
}

void RemoveTree(const std::string& path) {
  // FTW_PHYS keeps symlinks from being followed, so nothing outside the tree changes; 16 caps the
  // descriptors nftw holds open.
  nftw(path.c_str(), MakeTraversable, 16, FTW_PHYS);
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool CanDropPrivileges() {
  if (geteuid() != 0) return true;
  // -1 means not yet tested, 1 means a child could switch to nobody, 0 means it could not; the
  // test runs in a child because the switch cannot be undone.
  static int verdict = -1;
  if (verdict < 0) {
    pid_t pid = fork();
    // _exit skips the parent's static destructors, such as the Cleanup entries below.
    if (pid == 0) _exit(DropPrivileges() == 0 ? 0 : 1);
    int status = 0;
    verdict =
        pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return verdict == 1;
}

std::string BinaryForNobody(const std::string& binary) {
  // The build tree may lie where nobody cannot enter (a checkout inside a
  // directory of mode 0700), so the tool is copied out to a place nobody
  // can reach. Kept for the life of the process: tests run it many times.
  static std::map<std::string, std::string> copies;
  auto found = copies.find(binary);
  if (found != copies.end()) return found->second;
  std::string dir = MakeTempDir("vok-bin-");
  std::string copy;
  if (!dir.empty() && chmod(dir.c_str(), 0755) == 0) {
    // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is used.
    std::string name = binary.substr(binary.rfind('/') + 1);
    std::string target = dir + "/" + name;
    std::string bytes = ReadFile(binary);
    if (!bytes.empty() && WriteFile(target, bytes) && chmod(target.c_str(), 0755) == 0) {
      copy = target;
      // Removed when the process ends.
      struct Cleanup {
        std::string dir;
        ~Cleanup() { RemoveTree(dir); }
      };
      // The static vector is destroyed at exit, and each Cleanup then removes its directory.
      static std::vector<std::unique_ptr<Cleanup>> cleanups;
      cleanups.push_back(std::make_unique<Cleanup>());
      cleanups.back()->dir = dir;
    }
  }
  // A failure is cached as an empty string too, so it is not retried.
  copies[binary] = copy;
  return copy;
}

RunResult RunTool(const std::string& binary, const std::vector<std::string>& args,
                  const RunOptions& options) {
  RunResult result;
  ScratchDir io;
  WriteFile(io.Path("stdin"), options.input);
  int in = -1;
  int feed = -1;  // the writing end when standard input is a pipe
  if (options.pipeInput) {
    int ends[2];
    // Every descriptor is close-on-exec; the tool keeps only 0 to 2, which dup2 creates without
    // that flag.
    if (pipe2(ends, O_CLOEXEC) == 0) {
      in = ends[0];
      feed = ends[1];
    }
  } else {
    in = open(io.Path("stdin").c_str(), O_RDONLY | O_CLOEXEC);
  }
  int streamFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (options.appendStreams) {
    WriteFile(io.Path("stdout"), options.outBefore);
    WriteFile(io.Path("stderr"), options.errBefore);
    // O_CREAT is not needed here, because the files were just written.
    streamFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
  }
  int out = open(io.Path("stdout").c_str(), streamFlags, 0600);
  int err = open(io.Path("stderr").c_str(), streamFlags, 0600);
  if (in < 0 || out < 0 || err < 0) {
    result.err = std::string("RunTool: cannot prepare standard streams: ") + std::strerror(errno);
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    return result;
  }

  std::string program = binary;
  if (options.unprivileged && geteuid() != 0) {
    // Nothing to drop.
  } else if (options.unprivileged) {
    program = BinaryForNobody(binary);
    if (program.empty()) {
      result.err = "RunTool: no copy of the tool that nobody may run";
      close(in);
      close(out);
      close(err);
      return result;
    }
  }
  // Everything the child needs is prepared before the fork.
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  struct rlimit limit;
  // Prepared before the fork; it is applied only when fileSizeLimit is 0 or more, so -1 never
  // reaches setrlimit.
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);

  pid_t pid = fork();
  if (pid == 0) {
    // 125 marks a failure to set up the child before or during exec.
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(125);
    umask(options.umask);
    if (options.fileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    if (options.unprivileged && DropPrivileges() != 0) _exit(125);
    execv(argv[0], argv.data());
    _exit(125);
  }
  int status = 0;
  if (feed >= 0) {
    // Fed while the tool reads; a tool that stops reading ends the feed.
    signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (pid > 0 && done < options.input.size()) {
      ssize_t n = write(feed, options.input.data() + done, options.input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Closing the writing end gives the tool end of file.
    close(feed);
  }
  if (pid > 0) {
    // Polls every 2 ms; once the deadline passes, it sends the signal and then waits for the child
    // to end.
    if (options.killSignal != 0 && options.killAfterMs > 0) {
      auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(options.killAfterMs);
      for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
          kill(pid, options.killSignal);
          waitpid(pid, &status, 0);
          break;
        }
        poll(nullptr, 0, 2);
      }
    } else {
      waitpid(pid, &status, 0);
    }
    // When fork failed, status stays -1 and signal stays 0.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  close(in);
  close(out);
  close(err);
  // Output is read only after the child has ended, and before io removes its directory.
  result.out = ReadFile(io.Path("stdout"));
  result.err = ReadFile(io.Path("stderr"));
  return result;
}

}  // namespace vt
