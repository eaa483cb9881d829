// Shared test support: scratch files and directories under TMPDIR, whole-file
// reading and writing, and running a built tool with its arguments passed as they are (no shell).
#ifndef VOK_TESTS_SUPPORT_SUPPORT_H
#define VOK_TESTS_SUPPORT_SUPPORT_H

#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

namespace vt {

// The directory scratch files go in: $TMPDIR when set, else /tmp.
std::string TempRoot();

std::string ReadFile(const std::string& path);
// Replaces the file's content; false when it could not be written.
bool WriteFile(const std::string& path, const std::string& content);

// A file holding the given content, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& content, const std::string& suffix = ".mxd");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// A fresh directory, removed with everything in it when the object goes.
class ScratchDir {
 public:
  // mode: the directory's permission bits (0700 keeps other users out).
  explicit ScratchDir(mode_t mode = 0700);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes a file below the directory (parent directories must exist).
  bool Write(const std::string& relative, const std::string& content) const {
    return WriteFile(Path(relative), content);
  }
  std::string Read(const std::string& relative) const { return ReadFile(Path(relative)); }

 private:
  std::string path_;
};

// Removes a directory tree, whatever the permission bits inside it.
void RemoveTree(const std::string& path);

struct RunResult {
  int status = -1;  // exit status; -1 when the tool did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;  // standard output
  std::string err;  // standard error
};

struct RunOptions {
  std::string input;             // standard input
  bool pipeInput = false;        // given through a pipe rather than a file
  std::string cwd;               // working directory; empty: the current one
  bool unprivileged = false;     // run as user nobody (only when running as root)
  long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes (SIGXFSZ ignored); -1: none
  mode_t umask = 022;
  // Standard output and error as a shell's ">>" gives them: opened for
  // appending to files that already hold outBefore and errBefore.
  bool appendStreams = false;
  std::string outBefore;
  std::string errBefore;
  // Sends killSignal once killAfterMs milliseconds have passed (0: never).
  int killSignal = 0;
  int killAfterMs = 0;
};

// Runs binary with args exactly as given. Standard input, output and error
// go through files in a private scratch directory.
RunResult RunTool(const std::string& binary, const std::vector<std::string>& args,
                  const RunOptions& options = {});

// Whether this process can run a tool as user nobody: true when it is not
// root (nothing to drop), or when root can switch to nobody.
bool CanDropPrivileges();

// A copy of binary that user nobody may run, in a directory nobody can
// enter; made once per process and binary. Empty when it cannot be made.
std::string BinaryForNobody(const std::string& binary);

}  // namespace vt

#endif  // VOK_TESTS_SUPPORT_SUPPORT_H
