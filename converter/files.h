// File-system pieces of the driver: temporary files that never outlive an
// interrupted run, paths below an output directory, and the documents below
// a directory.
#ifndef VOK_CONVERTER_FILES_H
#define VOK_CONVERTER_FILES_H

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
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

  // Creates "<target>.vok-XXXXXX". Returns false with errno set.
  bool CreateBeside(const std::string& target);
  // Creates a file in $TMPDIR (or /tmp). Returns false with errno set.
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
  bool Created(const std::string& name, int fd);
  std::string path_;
  int fd_ = -1;
  std::unique_ptr<FdSink> sink_;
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

// The "*.mxd" files below a directory, as paths that begin with it, in
// sorted order; symbolic links to directories are not followed. Returns 0 or
// the errno of a directory that could not be read.
int FindDocuments(const std::string& directory, std::vector<std::string>& found);

// Whether two paths name the same file; a path that does not exist yet is
// compared by its directory and its name.
bool SameFile(const std::string& a, const std::string& b);

#endif  // VOK_CONVERTER_FILES_H
