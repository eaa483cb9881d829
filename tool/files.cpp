#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The temporary files a signal has to remove, and the worker processes it
// has to stop. The handler may only read them, so each path is a heap copy
// published through a lock-free pointer: a slot is claimed with a
// compare-and-swap (several threads may register at once) after the copy is
// made, and emptied before the copy is freed. Once the handler has started,
// nothing is freed any more, so it never reads freed memory; the process is
// ending anyway. The registry holds more files than a batch ever keeps
// open.
constexpr int kSlots = 4096;
std::atomic<char*> g_tempPaths[kSlots];
std::atomic<bool> g_cleaning{false};
constexpr int kWorkerSlots = 256;
std::atomic<pid_t> g_workers[kWorkerSlots];

int Register(const std::string& path) {
  char* copy = static_cast<char*>(std::malloc(path.size() + 1));
  if (copy == nullptr) return -1;
  std::memcpy(copy, path.c_str(), path.size() + 1);
  for (int i = 0; i < kSlots; ++i) {
    char* empty = nullptr;
    if (g_tempPaths[i].load() == nullptr && g_tempPaths[i].compare_exchange_strong(empty, copy)) {
      return i;
    }
  }
  std::free(copy);
  return -1;
}

void Unregister(int slot) {
  if (slot < 0) return;
  char* copy = g_tempPaths[slot].exchange(nullptr);
  if (!g_cleaning.load()) std::free(copy);
}

extern "C" void RemoveTempFilesAndDie(int sig) {
  g_cleaning.store(true);
  // Workers remove their own temporary files; the run ends when they have.
  for (auto& worker : g_workers) {
    pid_t pid = worker.load();
    if (pid > 0) kill(pid, sig);
  }
  for (auto& worker : g_workers) {
    pid_t pid = worker.load();
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  for (auto& slot : g_tempPaths) {
    char* path = slot.load();
    if (path != nullptr) unlink(path);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

bool RegisterWorker(pid_t pid) {
  for (auto& worker : g_workers) {
    pid_t empty = 0;
    if (worker.compare_exchange_strong(empty, pid)) return true;
  }
  return false;
}

void UnregisterWorker(pid_t pid) {
  for (auto& worker : g_workers) {
    pid_t expected = pid;
    if (worker.compare_exchange_strong(expected, 0)) return;
  }
}

void ForgetWorkers() {
  for (auto& worker : g_workers) worker.store(0);
}

void InstallInterruptCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigaction(sig, nullptr, &action);
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (action.sa_handler == SIG_IGN) continue;
    action.sa_handler = RemoveTempFilesAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(sig, &action, nullptr);
  }
}

TempFile::~TempFile() {
  if (fd_ >= 0) close(fd_);
  if (!path_.empty() && !keep_) unlink(path_.c_str());
  Unregister(slot_);
}

// Holds what it is given until 64 kB have come or Drain is called, then
// writes it in one call.
class GatheringSink : public ByteSink {
 public:
  explicit GatheringSink(int fd) : fd_(fd) {}
  void Write(const char* data, std::size_t size) override;
  // Writes what is held and lets go of the memory; 0 or the errno of the
  // first failure.
  int Drain();

 private:
  static constexpr std::size_t kHold = std::size_t(1) << 16;
  int fd_;
  std::string held_;
};

void GatheringSink::Write(const char* data, std::size_t size) {
  if (Error() != 0) return;
  if (held_.size() + size > kHold) {
    if (!held_.empty()) {
      int err = WriteAll(fd_, held_.data(), held_.size());
      held_.clear();
      if (err != 0) {
        Fail(err);
        return;
      }
    }
    if (size >= kHold) {
      int err = WriteAll(fd_, data, size);
      if (err != 0) Fail(err);
      return;
    }
  }
  if (held_.capacity() < kHold) held_.reserve(kHold);
  held_.append(data, size);
}

int GatheringSink::Drain() {
  if (Error() == 0 && !held_.empty()) {
    int err = WriteAll(fd_, held_.data(), held_.size());
    if (err != 0) Fail(err);
  }
  std::string().swap(held_);
  return Error();
}

bool TempFile::Created(const std::string& name, int fd, bool gather) {
  slot_ = Register(name);
  path_ = name;
  fd_ = fd;
  if (gather) {
    auto sink = std::make_unique<GatheringSink>(fd);
    gathering_ = sink.get();
    sink_ = std::move(sink);
  } else {
    sink_ = std::make_unique<FdSink>(fd);
  }
  return true;
}

CleanupSignalsHeld::CleanupSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
  pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

CleanupSignalsHeld::~CleanupSignalsHeld() {
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

bool TempFile::CreateBeside(const std::string& target) {
  std::string name = target + ".vok-XXXXXX";
  CleanupSignalsHeld held;
  // Closed on exec from the start: no second call to say so.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  return Created(name, fd, true);
}

bool TempFile::CreateInTempDir() {
  std::string name = TemporaryDirectory() + "/vok-XXXXXX";
  CleanupSignalsHeld held;
  // Closed on exec from the start: no second call to say so.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  return Created(name, fd, false);
}

int TempFile::Finish(mode_t mode, const struct stat* owner, bool sync) {
  int err = gathering_ != nullptr ? gathering_->Drain() : sink_->Error();
  if (err == 0 && owner != nullptr && fchown(fd_, owner->st_uid, owner->st_gid) != 0) {
    // Only a privileged user may give a file away; the file simply stays
    // ours, as any editor's replacement would.
  }
  // fchmod comes after fchown, which clears the set-id bits.
  if (err == 0 && fchmod(fd_, mode) != 0) err = errno;
  if (err == 0 && sync && fsync(fd_) != 0) err = errno;
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && err == 0) err = errno;
  return err;
}

void TempFile::Renamed() {
  path_.clear();
  Unregister(slot_);
  slot_ = -1;
}

void TempFile::Keep() {
  keep_ = true;
  Unregister(slot_);
  slot_ = -1;
}

std::string ResolveLink(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

void SyncDirectoryOf(const std::string& path) {
  // A failure here loses nothing that the rename has not already settled.
  int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

std::string PathBelow(const std::string& directory, const std::string& source) {
  std::vector<std::string> parts;
  std::string::size_type at = 0;
  while (at <= source.size()) {
    std::string::size_type slash = source.find('/', at);
    if (slash == std::string::npos) slash = source.size();
    std::string part = source.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::string();
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::string();
  std::string path = directory;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (const std::string& part : parts) path += (path == "/" ? "" : "/") + part;
  return path;
}

int MakeParentDirectories(const std::string& base, const std::string& path) {
  std::string parent = DirectoryOf(path);
  std::string::size_type at = base.size();
  while (at < parent.size()) {
    std::string::size_type slash = parent.find('/', at + 1);
    if (slash == std::string::npos) slash = parent.size();
    std::string dir = parent.substr(0, slash);
    at = slash;
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  }
  return 0;
}

namespace {

bool IsDocumentName(const char* name) {
  std::size_t n = std::strlen(name);
  return n > 4 && std::strcmp(name + n - 4, ".mxd") == 0;
}

struct WalkSkip {
  bool any = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// An entry of a folder with the type the listing gave (DT_UNKNOWN where the
// file system gives none).
struct Entry {
  std::string name;
  unsigned char type;
  bool operator<(const Entry& other) const { return name < other.name; }
};

// The type of the file path names, as lstat sees it, in the listing's
// terms; DT_UNKNOWN when it cannot be looked at. skipped: it is the folder
// the walk skips.
unsigned char LookedUpType(const std::string& path, const WalkSkip& skip, bool& skipped) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) {
    skipped = skip.any && st.st_dev == skip.dev && st.st_ino == skip.ino;
    return DT_DIR;
  }
  return S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
}

int Walk(const std::string& directory, const WalkSkip& skip, std::vector<FoundDocument>& found) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return errno;
  std::vector<Entry> entries;
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      entries.push_back({entry->d_name, entry->d_type});
    }
  }
  int err = errno;
  closedir(dir);
  if (err != 0) return err;
  std::sort(entries.begin(), entries.end());
  const std::string prefix = directory.back() == '/' ? directory : directory + "/";
  for (const Entry& entry : entries) {
    const std::string& name = entry.name;
    unsigned char type = entry.type;
    // The listing's type spares a look at each file: only an entry of no
    // type given, a folder that may be the one skipped and a link that may
    // lead to a document are looked at.
    bool skipped = false;
    if (type == DT_UNKNOWN || (type == DT_DIR && skip.any && name[0] != '.')) {
      type = LookedUpType(prefix + name, skip, skipped);
      if (type == DT_UNKNOWN) continue;
    }
    if (type == DT_DIR) {
      // Hidden folders (.git and the like) hold no documents of the user's;
      // the output directory holds the run's own results.
      if (name[0] == '.' || skipped) continue;
      std::string path = prefix + name;
      int sub = Walk(path, skip, found);
      if (sub != 0) found.push_back(FoundDocument{std::move(path), sub});
    } else if (IsDocumentName(name.c_str())) {
      std::string path = prefix + name;
      struct stat st;
      // A link to a document counts; a link to a directory is not followed.
      if (type == DT_LNK && (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))) continue;
      found.push_back(FoundDocument{std::move(path), 0});
    }
  }
  return 0;
}

// The directory of a path made absolute and free of links, then its name.
std::string CanonicalName(const std::string& path) {
  std::string dir = DirectoryOf(path);
  std::string::size_type slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char* real = realpath(dir.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string canonical = std::string(real) + "/" + name;
  std::free(real);
  return canonical;
}

}  // namespace

int FindDocuments(const std::string& directory, std::vector<FoundDocument>& found,
                  const std::string& skip) {
  WalkSkip skipped;
  struct stat st;
  if (!skip.empty() && stat(skip.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    skipped.any = true;
    skipped.dev = st.st_dev;
    skipped.ino = st.st_ino;
  }
  return Walk(directory, skipped, found);
}

std::string FileKey(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    return "i" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  return "p" + CanonicalName(path);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  bool aExists = stat(a.c_str(), &sa) == 0;
  bool bExists = stat(b.c_str(), &sb) == 0;
  if (aExists && bExists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (aExists != bExists) return false;
  return CanonicalName(a) == CanonicalName(b);
}

namespace {

// The descriptor a name of the running process's own streams stands for, or
// -1 when the name is not one of them.
int InheritedDescriptor(const std::string& path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  const char prefix[] = "/dev/fd/";
  if (path.compare(0, sizeof prefix - 1, prefix) != 0 || path.size() == sizeof prefix - 1) {
    return -1;
  }
  int fd = 0;
  for (std::size_t i = sizeof prefix - 1; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9' || fd > 100000) return -1;
    fd = fd * 10 + (path[i] - '0');
  }
  return fd;
}

}  // namespace

ReportFile::ReportFile(std::string path) : path_(std::move(path)) {}

ReportFile::~ReportFile() {
  Close();
}

FILE* ReportFile::Stream() {
  if (stream_ == nullptr && error_ == 0) {
    cookie_io_functions_t io = {};
    io.write = &ReportFile::WriteCookie;
    io.close = &ReportFile::CloseCookie;
    stream_ = fopencookie(this, "w", io);
    if (stream_ == nullptr) Failed(errno);
  }
  return stream_ != nullptr ? stream_ : stderr;
}

bool ReportFile::Close() {
  if (stream_ != nullptr) {
    FILE* stream = stream_;
    stream_ = nullptr;
    std::fclose(stream);  // failures are recorded by the cookie
  }
  return error_ == 0;
}

void ReportFile::Failed(int err) {
  if (error_ != 0) return;
  error_ = err != 0 ? err : EIO;
  std::fprintf(stderr, "vok: cannot write %s: %s%s\n", path_.c_str(), std::strerror(error_),
               fd_ < 0 ? "; warnings go to standard error" : "");
}

void ReportFile::Open() {
  tried_ = true;
  int inherited = InheritedDescriptor(path_);
  if (inherited >= 0) {
    if (fcntl(inherited, F_GETFD) < 0) {
      Failed(errno);
      return;
    }
    fd_ = inherited;
    inherited_ = true;
    return;
  }
  struct stat st;
  // A device or a FIFO is written as it stands; a regular file is emptied
  // now that there is something to put in it.
  int flags = O_WRONLY | O_CLOEXEC | O_APPEND;
  if (stat(path_.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
    flags = O_WRONLY | O_CLOEXEC | O_CREAT | O_TRUNC;
  }
  fd_ = open(path_.c_str(), flags, 0666);
  if (fd_ < 0) Failed(errno);
}

ssize_t ReportFile::WriteCookie(void* cookie, const char* data, std::size_t size) {
  auto* self = static_cast<ReportFile*>(cookie);
  if (!self->tried_) self->Open();
  if (self->error_ != 0) {
    // The report is lost already; the warnings at least reach the user.
    if (self->fd_ < 0) WriteAll(STDERR_FILENO, data, size);
    return static_cast<ssize_t>(size);
  }
  int err = WriteAll(self->fd_, data, size);
  if (err != 0) self->Failed(err);
  return static_cast<ssize_t>(size);
}

int ReportFile::CloseCookie(void* cookie) {
  auto* self = static_cast<ReportFile*>(cookie);
  if (self->fd_ >= 0 && !self->inherited_ && close(self->fd_) != 0) self->Failed(errno);
  self->fd_ = -1;
  return 0;
}

int PathKind(const char* path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return 2;
  if (S_ISREG(st.st_mode)) return 1;
  return 0;
}

mode_t CurrentUmask() {
  // Read once: umask can only be read by setting it, and one thread runs.
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

bool IsReadOnly(const std::string& path, const struct stat& st) {
  return (st.st_mode & S_IWUSR) == 0 || access(path.c_str(), W_OK) != 0;
}

void ReadHead(int fd, off_t offset, bool regular, Head& head) {
  for (;;) {
    ssize_t n = pread(fd, head.bytes, regular ? sizeof head.bytes : 4, offset);
    if (n < 0 && errno == EINTR) continue;
    head.size = n > 0 ? static_cast<std::size_t>(n) : 0;
    return;
  }
}

bool FirstLineEndsInCrLf(int fd, off_t offset, const Head& head) {
  if (head.size == 0) return false;
  const char* first = static_cast<const char*>(std::memchr(head.bytes, '\n', head.size));
  if (first != nullptr) return first > head.bytes && first[-1] == '\r';
  char chunk[4096];
  char last = head.bytes[head.size - 1];
  offset += static_cast<off_t>(head.size);
  for (;;) {
    ssize_t n = pread(fd, chunk, sizeof chunk, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const char* nl = static_cast<const char*>(std::memchr(chunk, '\n', static_cast<size_t>(n)));
    if (nl != nullptr) return nl > chunk ? nl[-1] == '\r' : last == '\r';
    last = chunk[n - 1];
    offset += n;
  }
}

bool ChangedSince(const std::string& path, const struct stat& then) {
  struct stat now;
  if (stat(path.c_str(), &now) != 0) return true;
  return now.st_dev != then.st_dev || now.st_ino != then.st_ino || now.st_size != then.st_size ||
         now.st_mtim.tv_sec != then.st_mtim.tv_sec || now.st_mtim.tv_nsec != then.st_mtim.tv_nsec ||
         now.st_ctim.tv_sec != then.st_ctim.tv_sec || now.st_ctim.tv_nsec != then.st_ctim.tv_nsec;
}

std::string ReadWhole(int fd, off_t offset) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t n = pread(fd, chunk, sizeof chunk, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(chunk, static_cast<size_t>(n));
    offset += n;
  }
}

OwnedFd::~OwnedFd() {
  Reset(-1);
}

void OwnedFd::Reset(int fd) {
  if (fd_ >= 0 && fd_ != STDIN_FILENO) close(fd_);
  fd_ = fd;
}
