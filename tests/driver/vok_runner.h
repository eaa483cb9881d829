// Runs the built vok binary in a fresh scratch directory per test and
// captures everything it does: standard output, standard error, exit status
// and the files it leaves behind.
#ifndef VOK_TESTS_DRIVER_VOK_RUNNER_H
#define VOK_TESTS_DRIVER_VOK_RUNNER_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

struct RunResult {
  int status = -1;  // exit status; -1 when vok did not exit normally
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string input;             // standard input
  bool unprivileged = false;     // run as nobody when the tests run as root
  long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes (SIGXFSZ ignored); -1: none
  mode_t umask = 022;
};

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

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
  RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {});
  RunResult RunTool(const std::string& binary, const std::vector<std::string>& args,
                    const RunOptions& options = {});

  // Whether an unprivileged run really is unprivileged (false when the
  // tests run as root and cannot drop to another user).
  bool CanRunUnprivileged();

  std::string base_;  // holds work/ (vok's working directory) and io/
};

#endif  // VOK_TESTS_DRIVER_VOK_RUNNER_H
