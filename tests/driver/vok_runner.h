// A fresh scratch directory per test, in which the built vok binary runs as
// a user would run it; the test sees what it writes on its standard streams,
// its exit status and the files it leaves behind.
#ifndef VOK_TESTS_DRIVER_VOK_RUNNER_H
#define VOK_TESTS_DRIVER_VOK_RUNNER_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"

using vt::RunOptions;
using vt::RunResult;

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // A path inside the working directory of vok.
  std::string Path(const std::string& relative) const;
  void Write(const std::string& relative, const std::string& content, mode_t mode = 0644);
  std::string Read(const std::string& relative) const;
  void MakeDir(const std::string& relative, mode_t mode = 0755);
  bool Exists(const std::string& relative) const;
  mode_t Mode(const std::string& relative) const;  // permission bits
  // The names in a directory of the working tree, sorted, joined by blanks.
  std::string Listing(const std::string& relative = ".") const;
  // A fixture file from the data directory.
  static std::string Fixture(const std::string& name);

  // Runs vok (or another built tool) in the working directory.
  RunResult Run(const std::vector<std::string>& args, RunOptions options = {});
  RunResult RunTool(const std::string& binary, const std::vector<std::string>& args,
                    RunOptions options = {});

  // Whether a run as user nobody can work here: true when the tests do not
  // run as root; as root, when nobody can enter the working directory and
  // run the tool. When false, the reason is in *why.
  bool CanRunUnprivileged(std::string* why);

 private:
  std::unique_ptr<vt::ScratchDir> scratch_;
};

// Skips the test, with the reason, when a run as nobody cannot work here.
#define SKIP_UNLESS_UNPRIVILEGED_RUNS_WORK()            \
  do {                                                  \
    std::string why;                                    \
    if (!CanRunUnprivileged(&why)) GTEST_SKIP() << why; \
  } while (false)

#endif  // VOK_TESTS_DRIVER_VOK_RUNNER_H
