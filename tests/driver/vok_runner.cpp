#include "vok_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef VOK_BINARY
#error "VOK_BINARY must name the built vok binary"
#endif

namespace {

constexpr uid_t kNobody = 65534;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int MakeWritable(const char* path, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_D || type == FTW_DNR) chmod(path, 0755);
  (void)st;
  return 0;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

// Drops to nobody in a forked child; 0 when that worked.
int DropPrivileges() {
  if (geteuid() != 0) return 0;
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return -1;
  return 0;
}

}  // namespace

void ScratchTest::SetUp() {
  std::string tmpl = ::testing::TempDir() + "vok-driver-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << "mkdtemp: " << std::strerror(errno);
  base_ = tmpl;
  // Traversable by the unprivileged runs; only root and the owner write.
  ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((base_ + "/work").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((base_ + "/io").c_str(), 0700), 0);
  ASSERT_EQ(chmod((base_ + "/work").c_str(), 0755), 0);
}

void ScratchTest::TearDown() {
  if (base_.empty()) return;
  nftw(base_.c_str(), MakeWritable, 16, FTW_PHYS);
  nftw(base_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ScratchTest::Path(const std::string& relative) const {
  return base_ + "/work/" + relative;
}

void ScratchTest::Write(const std::string& relative, const std::string& content, mode_t mode) {
  std::string path = Path(relative);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
  }
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

std::string ScratchTest::Read(const std::string& relative) const {
  return ReadWhole(Path(relative));
}

void ScratchTest::MakeDir(const std::string& relative, mode_t mode) {
  std::string path = Path(relative);
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

bool ScratchTest::Exists(const std::string& relative) const {
  struct stat st;
  return lstat(Path(relative).c_str(), &st) == 0;
}

mode_t ScratchTest::Mode(const std::string& relative) const {
  struct stat st;
  if (stat(Path(relative).c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

std::string ScratchTest::Listing(const std::string& relative) const {
  std::vector<std::string> names;
  if (DIR* dir = opendir(Path(relative).c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

std::string ScratchTest::Fixture(const std::string& name) {
  return ReadWhole(std::string(VOK_TEST_DATA_DIR) + "/" + name);
}

bool ScratchTest::CanRunUnprivileged() {
  if (geteuid() != 0) return true;
  static int verdict = -1;
  if (verdict < 0) {
    pid_t pid = fork();
    if (pid == 0) _exit(DropPrivileges() == 0 ? 0 : 1);
    int status = 0;
    verdict =
        pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return verdict == 1;
}

RunResult ScratchTest::Run(const std::vector<std::string>& args, const RunOptions& options) {
  return RunTool(VOK_BINARY, args, options);
}

RunResult ScratchTest::RunTool(const std::string& binary, const std::vector<std::string>& args,
                               const RunOptions& options) {
  RunResult result;
  const std::string io = base_ + "/io/";
  {
    std::ofstream in(io + "stdin", std::ios::binary | std::ios::trunc);
    in << options.input;
  }
  int in = open((io + "stdin").c_str(), O_RDONLY | O_CLOEXEC);
  int out = open((io + "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open((io + "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_TRUE(in >= 0 && out >= 0 && err >= 0);

  // Everything the child needs is prepared before the fork.
  std::vector<std::string> words{binary};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string work = base_ + "/work";
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);

  pid_t pid = fork();
  if (pid == 0) {
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
    if (chdir(work.c_str()) != 0) _exit(125);
    umask(options.umask);
    if (options.fileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    if (options.unprivileged && DropPrivileges() != 0) _exit(125);
    execv(argv[0], argv.data());
    _exit(125);
  }
  EXPECT_GT(pid, 0) << "fork: " << std::strerror(errno);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  close(in);
  close(out);
  close(err);
  result.out = ReadWhole(io + "stdout");
  result.err = ReadWhole(io + "stderr");
  return result;
}
