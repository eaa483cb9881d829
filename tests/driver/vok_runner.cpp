/*
 * Gives each test its own scratch directory and runs vok inside its "work" subdirectory, which
 * every helper addresses through Path. SetUp must run before any other member, since they all use
 * the scratch directory it creates. Files and directories are chmodded right after they are
 * created, so their modes are exactly the ones asked for. Run adds any worker count from the
 * environment and then goes through RunTool, which defaults the working directory.
 */
#include "vok_runner.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#ifndef VOK_BINARY
#error "VOK_BINARY must name the built vok binary"
#endif

void ScratchTest::SetUp() {
  // Traversable by the unprivileged runs; only the owner writes.
  scratch_ = std::make_unique<vt::ScratchDir>(0755);
  ASSERT_FALSE(scratch_->path().empty()) << "no scratch directory in " << vt::TempRoot();
  // mkdir's mode is reduced by the umask, so chmod sets the work directory to exactly 0755.
  ASSERT_EQ(mkdir(Path("").c_str(), 0755), 0);
  ASSERT_EQ(chmod(Path("").c_str(), 0755), 0);
}

std::string ScratchTest::Path(const std::string& relative) const {
  return scratch_->path() + "/work/" + relative;
}

void ScratchTest::Write(const std::string& relative, const std::string& content, mode_t mode) {
  std::string path = Path(relative);
  ASSERT_TRUE(vt::WriteFile(path, content)) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

std::string ScratchTest::Read(const std::string& relative) const {
  return vt::ReadFile(Path(relative));
}

void ScratchTest::MakeDir(const std::string& relative, mode_t mode) {
  std::string path = Path(relative);
  // Created as 0755 and then chmodded, so the final mode is exactly the one asked for, whatever
  // the umask.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// lstat, so a dangling symbolic link still counts as existing.
bool ScratchTest::Exists(const std::string& relative) const {
  struct stat st;
  return lstat(Path(relative).c_str(), &st) == 0;
}

mode_t ScratchTest::Mode(const std::string& relative) const {
  struct stat st;
  // Failure gives all bits set; stat follows links, unlike Exists. The 07777 mask keeps the
  // setuid, setgid and sticky bits as well as the permission bits.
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
  return vt::ReadFile(std::string(VOK_TEST_DATA_DIR) + "/" + name);
}

bool ScratchTest::CanRunUnprivileged(std::string* why) {
  // A run that is not root needs no privilege drop.
  if (geteuid() != 0) return true;
  if (!vt::CanDropPrivileges()) {
    *why = "cannot drop root privileges here";
    return false;
  }
  if (vt::BinaryForNobody(VOK_BINARY).empty()) {
    *why = "no copy of vok that user nobody may run";
    return false;
  }
  // The scratch directory lies in the temporary directory, which nobody
  // must be able to enter.
  RunOptions options;
  options.unprivileged = true;
  options.cwd = Path("");
  RunResult r = vt::RunTool(VOK_BINARY, {"--version"}, options);
  if (r.status != 0) {
    *why = "user nobody cannot enter " + Path("") + " or run vok from there";
    return false;
  }
  return true;
}

RunResult ScratchTest::Run(const std::vector<std::string>& args, RunOptions options) {
  // The whole suite runs once more with a set number of workers: a run
  // over files must behave the same however many there are.
  const char* jobs = std::getenv("VOK_TEST_JOBS");
  // An empty value counts as unset; "4" turns {"a.mxd"} into {"-j", "4", "a.mxd"}, with -j ahead
  // of any "--".
  if (jobs != nullptr && jobs[0] != '\0') {
    std::vector<std::string> withJobs = {"-j", jobs};
    withJobs.insert(withJobs.end(), args.begin(), args.end());
    return RunTool(VOK_BINARY, withJobs, std::move(options));
  }
  return RunTool(VOK_BINARY, args, std::move(options));
}

RunResult ScratchTest::RunTool(const std::string& binary, const std::vector<std::string>& args,
                               RunOptions options) {
  // A working directory the caller set is kept; otherwise vok runs in the work directory.
  if (options.cwd.empty()) options.cwd = Path("");
  return vt::RunTool(binary, args, options);
}
