// File-system pieces of the tool: temporary files that never outlive an
// interrupted run, paths below an output directory, the documents below a
// directory, and what a file is and holds.
#ifndef VOK_TOOL_FILES_H
#define VOK_TOOL_FILES_H

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <cstddef>
#include <string>
#include <vector>

#include "sink.h"

// Removes the temporary files still registered when SIGINT, SIGTERM or
// SIGHUP ends the run, then lets the signal end the process as it would
// have. Installed once, before the first temporary file is made.
void InstallInterruptCleanup();

// Worker processes of a parallel run: the interrupt cleanup passes the
// signal on to each and waits for them (they remove their own temporary
// files) before the run ends. RegisterWorker is false when no slot is free.
bool RegisterWorker(pid_t pid);
void UnregisterWorker(pid_t pid);
// In a new worker: the parent's workers are not its own.
void ForgetWorkers();

// Holds back the signals that remove temporary files while one is made and
// registered (or made and unlinked at once): a signal in between would find
// a file it does not know of.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld();
  ~CleanupSignalsHeld();
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

class GatheringSink;

// A temporary file created exclusively beside the file it will replace (a
// rename is atomic only within one file system), or in the temporary
// directory. Removed when it goes out of scope, or when a signal ends the
// run, unless it was renamed into place or is kept on purpose.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates "<target>.vok-XXXXXX". Returns false with errno set. What its
  // sink is given is gathered in memory, up to 64 kB at a time, and reaches
  // the file by Finish at the latest: a small document is written in one
  // call however many pieces its conversion comes in.
  bool CreateBeside(const std::string& target);
  // Creates a file in $TMPDIR (or /tmp), written as its sink is given
  // bytes. Returns false with errno set.
  bool CreateInTempDir();

  ByteSink& Sink() { return *sink_; }
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }

  // Gives the file the permission bits (and, where allowed, the owner) of
  // the file it replaces, syncs it to the disk (unless sync is false: a
  // batch then flushes it with others) and closes it. Returns 0 or the
  // reason it failed.
  int Finish(mode_t mode, const struct stat* owner, bool sync = true);
  // The file now stands under another name: nothing to remove.
  void Renamed();
  // The file holds the only copy of a converted document: leave it.
  void Keep();

 private:
  bool Created(const std::string& name, int fd, bool gather);
  std::string path_;
  int fd_ = -1;
  std::unique_ptr<ByteSink> sink_;
  GatheringSink* gathering_ = nullptr;  // sink_, when it gathers
  bool keep_ = false;
  int slot_ = -1;  // where the interrupt cleanup knows the file
};

// The file that path finally names when path is a symbolic link, so that a
// replacement lands at the link's target and the link stays a link.
std::string ResolveLink(const std::string& path);

// Makes a finished rename durable.
void SyncDirectoryOf(const std::string& path);

// The directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);

// Where a source goes below an output directory: the source name as given,
// directory part included, an absolute name placed below the directory like
// a relative one. Empty when the name climbs out of the directory with "..".
std::string PathBelow(const std::string& directory, const std::string& source);

// Creates the missing directories of path's directory part that lie below
// base (base itself must exist). Returns 0 or the errno of the failure.
int MakeParentDirectories(const std::string& base, const std::string& path);

// One entry of a walk: a document found, or a folder that could not be read
// (error is then its errno).
struct FoundDocument {
  std::string path;
  int error = 0;
};

// The "*.mxd" files below a directory, as paths that begin with it, in
// sorted order. Folders whose names begin with "." are skipped (the
// directory itself is taken whatever its name), and so is the folder skip
// names, when it lies below; symbolic links to directories are not followed.
// A folder that cannot be read is listed with its error and the walk goes on.
// Returns 0, or the errno when the directory itself cannot be read.
int FindDocuments(const std::string& directory, std::vector<FoundDocument>& found,
                  const std::string& skip = std::string());

// A key that two paths share exactly when they name the same file: the
// device and inode of an existing file, else the canonical name. Files that
// do not exist yet compare by their directory and name.
std::string FileKey(const std::string& path);

// Whether two paths name the same file; a path that does not exist yet is
// compared by its directory and its name.
bool SameFile(const std::string& a, const std::string& b);

// The file named by -e, behind a stream the engine prints warnings to. It is
// opened when the first warning is written, so a run that reports nothing
// leaves an existing file as it was. /dev/stdout, /dev/stderr and /dev/fd/N
// are written through the descriptor the run inherited, so that "vok -e
// /dev/stdout >> log" appends to log; anything else that is not a regular
// file is opened without truncating it. Failures are told on standard error
// once, as they happen, and remembered.
class ReportFile {
 public:
  explicit ReportFile(std::string path);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // The stream to print to; standard error if no stream could be made.
  FILE* Stream();
  // Flushes and closes the stream. Returns false when any write, the
  // opening or the closing failed.
  bool Close();

 private:
  static ssize_t WriteCookie(void* cookie, const char* data, std::size_t size);
  static int CloseCookie(void* cookie);
  void Open();
  void Failed(int err);

  std::string path_;
  FILE* stream_ = nullptr;
  int fd_ = -1;
  bool inherited_ = false;  // fd_ belongs to the caller of the run
  bool tried_ = false;      // opening was tried
  int error_ = 0;           // the first failure
};

// What a path names: 2 an existing directory, 1 an existing regular file, 0
// nothing (or something of another kind). Symbolic links are followed.
int PathKind(const char* path);

// The process's file mode creation mask.
mode_t CurrentUmask();

// A file counts as read-only when its owner may not write it, even for a
// user (such as root) whom the system would let write it anyway: the owner's
// write bit is how people protect a file from tools. st: the file's status.
bool IsReadOnly(const std::string& path, const struct stat& st);

// The first bytes of an input, read once for the checks that look at its
// start (its line ends, its encoding).
struct Head {
  char bytes[4096];
  std::size_t size = 0;
};

// A regular file's first block from offset on; of anything else only the
// bytes a byte-order mark takes, as much as the encoding check ever reads.
void ReadHead(int fd, off_t offset, bool regular, Head& head);

// Whether the first line of the file from offset on ends in a carriage
// return and a line feed: such a file is written back with CR LF line ends.
// The file is read on past the head only while no line has ended.
bool FirstLineEndsInCrLf(int fd, off_t offset, const Head& head);

// Whether the file at path is no longer the one whose status was taken when
// it was opened: another file in its place, or the same one written since.
bool ChangedSince(const std::string& path, const struct stat& then);

// The bytes of a file from offset on.
std::string ReadWhole(int fd, off_t offset);

// A descriptor closed when it goes out of scope; standard input is never
// closed.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int Get() const { return fd_; }
  void Reset(int fd);

 private:
  int fd_;
};

#endif  // VOK_TOOL_FILES_H
