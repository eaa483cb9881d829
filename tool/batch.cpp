#include "batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "messages.h"

namespace {

int OpenForSync(const std::string& path, int flags) {
  for (;;) {
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Flushes one file's data and metadata; 0 or the errno.
int SyncFile(const std::string& path) {
  int fd = OpenForSync(path, O_RDONLY);
  if (fd < 0) return errno;
  int err = fsync(fd) != 0 ? errno : 0;
  close(fd);
  return err;
}

// Flushes the files of one file system. Where the system can flush a whole
// file system in one call, that call replaces a flush per file: it writes
// out everything these files hold and waits for the disk once. Returns 0
// or the errno that every file of the group then shares.
int SyncGroup(const std::vector<std::size_t>& members, const std::vector<Replacement>& entries,
              std::vector<int>& errors) {
#ifdef __linux__
  // A single file is cheaper to flush by itself than its whole file system.
  int fd = members.size() > 1 ? OpenForSync(entries[members.front()].temp->Path(), O_RDONLY) : -1;
  if (fd >= 0) {
    int result = syncfs(fd);
    int err = result != 0 ? errno : 0;
    close(fd);
    if (result == 0) return 0;
    if (err != ENOSYS) {
      for (std::size_t i : members) errors[i] = err;
      return err;
    }
  }
#endif
  // One flush per file, all before any rename.
  for (std::size_t i : members) errors[i] = SyncFile(entries[i].temp->Path());
  return 0;
}

}  // namespace

std::vector<Settled> DurableBatch::Commit() {
  std::vector<Replacement> entries = std::move(entries_);
  entries_.clear();
  std::vector<int> errors(entries.size(), 0);

  // 1. The data: grouped by file system, each group flushed at once.
  std::vector<std::pair<dev_t, std::vector<std::size_t>>> groups;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    struct stat st;
    if (stat(entries[i].temp->Path().c_str(), &st) != 0) {
      errors[i] = errno;
      continue;
    }
    auto group = groups.begin();
    while (group != groups.end() && group->first != st.st_dev) ++group;
    if (group == groups.end()) {
      groups.emplace_back(st.st_dev, std::vector<std::size_t>());
      group = groups.end() - 1;
    }
    group->second.push_back(i);
  }
  for (const auto& group : groups) SyncGroup(group.second, entries, errors);

  // 2. The names: only a file whose data is on the disk takes its target's
  // place, so that a crash never leaves a target empty or half written.
  std::vector<Settled> settled(entries.size());
  std::set<std::string> directories;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Settled& s = settled[i];
    s.entry = std::move(entries[i]);
    s.error = errors[i];
    if (s.error != 0) continue;
    if (s.entry.mayReplace && !s.entry.mayReplace()) {
      s.error = ESTALE;
      s.refused = true;
      s.entry.temp.reset();  // removed now, not at the end of the batch
      continue;
    }
    if (std::rename(s.entry.temp->Path().c_str(), s.entry.target.c_str()) != 0) {
      s.error = errno;
      s.renameFailed = true;
      continue;
    }
    s.entry.temp->Renamed();
    directories.insert(DirectoryOf(s.entry.target));
  }

  // 3. The renames themselves, one flush per directory.
  for (const std::string& directory : directories) {
    int fd = OpenForSync(directory, O_RDONLY | O_DIRECTORY);
    if (fd < 0) continue;  // the rename stands; only its durability is at stake
    fsync(fd);
    close(fd);
  }
  return settled;
}

void ReportSettledFailure(Settled& settled) {
  const Replacement& r = settled.entry;
  if (settled.refused) {
    std::fprintf(stderr, "vok: %s: changed while it was being converted; left as it is\n",
                 Readable(r.shown.c_str()).c_str());
    return;
  }
  if (settled.renameFailed && r.inPlace) {
    const int err = settled.error;
    const char* reason = err == EACCES   ? "Original still exists"
                         : err == ENOENT ? "Cannot find output file"
                                         : "";
    std::fprintf(stderr, "Error renaming output to original file: %s.\n", reason);
    std::fprintf(stderr, "Output is in: %s\n", Readable(r.temp->Path().c_str()).c_str());
    settled.entry.temp->Keep();
    return;
  }
  std::fprintf(stderr, "vok: cannot write %s: %s\n", Readable(r.shown.c_str()).c_str(),
               std::strerror(settled.error));
}
