#include "workers.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files.h"
#include "sink.h"

namespace {

// Larger chunks mean fewer flushes of the disk per file; the bound keeps
// the temporary files a worker holds at once within what a batch holds.
constexpr std::size_t kMaxChunk = 1024;
constexpr std::size_t kMinChunk = 64;
// What the parent asks the socket for at once: the results of a whole
// chunk of small files, as a rule.
constexpr std::size_t kReceiveSize = std::size_t(1) << 16;
// A worker's results wait in one buffer and go in one message at the end of
// a chunk; an output that large goes before the chunk ends, so that the
// buffer stays small whatever the documents write.
constexpr std::size_t kSendAt = std::size_t(1) << 20;
constexpr int kTickMs = 100;
// How often a worker tells the parent how far it has got.
constexpr auto kHeartbeat = std::chrono::milliseconds(50);

bool SendAll(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    // Not a SIGPIPE when the other side has gone: that is an answer too.
    ssize_t n = send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, void* data, std::size_t size) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = recv(fd, at, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Appends bytes [begin, end) of a file to out.
void AppendRange(int fd, long begin, long end, std::string& out) {
  std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(end - begin));
  while (begin < end) {
    ssize_t n = pread(fd, &out[at], static_cast<std::size_t>(end - begin), begin);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    begin += n;
    at += static_cast<std::size_t>(n);
  }
  out.resize(at);
}

long Position(int fd) {
  off_t at = lseek(fd, 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<long>(at);
}

// An unnamed file that standard output or error of a worker is caught in.
bool CatchInto(int target) {
  std::string name = TemporaryDirectory() + "/vok-out-XXXXXX";
  CleanupSignalsHeld held;
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  unlink(name.c_str());
  bool ok = dup2(fd, target) == target;
  close(fd);
  return ok;
}

// A job's result; or, with kHeartbeat set in kind, only word that the
// worker has finished the jobs of its chunk before job.
struct ResultHeader {
  enum Kind : std::uint64_t { kResult, kHeartbeat };
  std::uint64_t kind;
  std::uint64_t job;
  std::int64_t status;
  std::uint64_t outSize, errSize, extraSize;
};

struct Result {
  bool ready = false;
  int status = 0;
  std::string out, err, extra;
};

}  // namespace

void WorkerOutput::Close() {
  if (current_ < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  Segment& s = jobs_[static_cast<std::size_t>(current_) - first_].segments.back();
  s.outEnd = closedOut_ = Position(STDOUT_FILENO);
  s.errEnd = closedErr_ = Position(STDERR_FILENO);
  current_ = -1;
}

void WorkerOutput::Attribute(std::size_t job) {
  // Straight from one job to the next, where the one ended the other
  // begins: the positions are asked for once per job, not twice.
  const bool follows = current_ >= 0;
  Close();
  if (job < first_ || job - first_ >= jobs_.size()) return;
  long out, err;
  if (follows) {
    out = closedOut_;
    err = closedErr_;
  } else {
    out = Position(STDOUT_FILENO);
    err = Position(STDERR_FILENO);
  }
  jobs_[job - first_].segments.push_back({out, out, err, err});
  current_ = static_cast<long>(job);
}

void WorkerOutput::SetStatus(std::size_t job, int status) {
  if (job >= first_ && job - first_ < jobs_.size()) jobs_[job - first_].status = status;
}

void WorkerOutput::SetExtra(std::size_t job, std::string extra) {
  if (job >= first_ && job - first_ < jobs_.size()) jobs_[job - first_].extra = std::move(extra);
}

// One worker process: takes chunks from the parent until it has no more,
// runs them, and sends back each job's result and what it wrote.
class WorkerLoop {
 public:
  WorkerLoop(int socket, const WorkerTasks& tasks) : socket_(socket), tasks_(tasks) {}
  int Run();

 private:
  bool SendResults();
  bool Flush();
  void Heartbeat(std::size_t next);
  int socket_;
  std::string message_;  // results not yet sent, reused from chunk to chunk
  std::chrono::steady_clock::time_point lastBeat_;
  const WorkerTasks& tasks_;
  WorkerOutput out_;
};

int WorkerLoop::Run() {
  std::fflush(stdout);
  if (!CatchInto(STDOUT_FILENO) || !CatchInto(STDERR_FILENO)) return 3;
  std::uint64_t chunk[2];
  while (ReceiveAll(socket_, chunk, sizeof chunk)) {
    out_.first_ = chunk[0];
    out_.jobs_.assign(chunk[1], WorkerOutput::Job());
    for (std::size_t job = chunk[0]; job < chunk[0] + chunk[1]; ++job) {
      out_.Attribute(job);
      tasks_.run(job, out_);
      if (job + 1 < chunk[0] + chunk[1]) Heartbeat(job + 1);
    }
    out_.Close();
    if (tasks_.finishChunk) tasks_.finishChunk(out_);
    out_.Close();
    if (!SendResults()) return 3;
    // The next chunk is caught from the start of the files again.
    if (ftruncate(STDOUT_FILENO, 0) != 0 || ftruncate(STDERR_FILENO, 0) != 0) return 3;
    lseek(STDOUT_FILENO, 0, SEEK_SET);
    lseek(STDERR_FILENO, 0, SEEK_SET);
  }
  return 0;
}

// Tells the parent, a few times a second at most, that the jobs of the
// chunk before next are converted: the progress line moves with them.
void WorkerLoop::Heartbeat(std::size_t next) {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastBeat_ < kHeartbeat) return;
  lastBeat_ = now;
  ResultHeader header = {ResultHeader::kHeartbeat, next, 0, 0, 0, 0};
  SendAll(socket_, &header, sizeof header);
}

// The chunk's results in as few messages as their size allows: a header
// per job, then what it wrote to standard output and error and its extra
// bytes.
bool WorkerLoop::SendResults() {
  message_.clear();
  for (std::size_t i = 0; i < out_.jobs_.size(); ++i) {
    const WorkerOutput::Job& job = out_.jobs_[i];
    const std::size_t at = message_.size();
    message_.resize(at + sizeof(ResultHeader));
    std::uint64_t sizes[2] = {0, 0};
    for (int stream = 0; stream < 2; ++stream) {
      const std::size_t begin = message_.size();
      for (const WorkerOutput::Segment& s : job.segments) {
        if (stream == 0) AppendRange(STDOUT_FILENO, s.outBegin, s.outEnd, message_);
        if (stream == 1) AppendRange(STDERR_FILENO, s.errBegin, s.errEnd, message_);
      }
      sizes[stream] = message_.size() - begin;
    }
    message_ += job.extra;
    const ResultHeader header = {ResultHeader::kResult, out_.first_ + i, job.status,
                                 sizes[0],          sizes[1],       job.extra.size()};
    std::memcpy(&message_[at], &header, sizeof header);
    if (message_.size() >= kSendAt && !Flush()) return false;
  }
  return Flush();
}

bool WorkerLoop::Flush() {
  const bool sent = SendAll(socket_, message_.data(), message_.size());
  message_.clear();
  if (message_.capacity() > kSendAt) message_.shrink_to_fit();
  return sent;
}

unsigned AvailableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

namespace {

struct Worker {
  pid_t pid = -1;
  int socket = -1;
  std::size_t first = 0, count = 0;  // the chunk it works on
  std::size_t received = 0;          // results of it received so far
  std::size_t converted = 0;         // jobs of it converted, as last told
  bool busy = false;
  // Bytes received and not yet taken apart: [start, end) of inbox.
  std::vector<char> inbox;
  std::size_t start = 0, end = 0;
};

// The parent's side: hands out chunks, receives results as they come and
// writes them in the order of the jobs.
class Dispatcher {
 public:
  Dispatcher(std::size_t count, const WorkerTasks& tasks) : tasks_(tasks), results_(count) {}
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  bool Start(unsigned workers);
  void Loop();

 private:
  void Assign(Worker& w);
  bool Receive(Worker& w);
  bool Take(Worker& w, void* data, std::size_t size);
  bool TakeResult(Worker& w, const ResultHeader& header);
  void Lose(Worker& w);
  void Emit();

  const WorkerTasks& tasks_;
  std::vector<Result> results_;
  std::vector<Worker> workers_;
  std::size_t next_ = 0;      // the first job not handed out
  std::size_t emitted_ = 0;   // the first job not written
  std::size_t current_ = 0;   // a job a worker is on, for the progress line
  std::size_t finished_ = 0;  // results received, lost ones included
};

bool Dispatcher::Start(unsigned workers) {
  // Whatever waits in the buffers is written once, not once per worker.
  std::fflush(stdout);
  std::fflush(stderr);
  for (unsigned i = 0; i < workers; ++i) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) break;
    pid_t pid = fork();
    if (pid < 0) {
      close(pair[0]);
      close(pair[1]);
      break;
    }
    if (pid == 0) {
      for (const Worker& w : workers_) close(w.socket);
      close(pair[0]);
      ForgetWorkers();
      int code = WorkerLoop(pair[1], tasks_).Run();
      // Not exit(): the parent's buffers and objects are the parent's.
      _exit(code);
    }
    close(pair[1]);
    RegisterWorker(pid);
    Worker w;
    w.pid = pid;
    w.socket = pair[0];
    workers_.push_back(w);
  }
  return !workers_.empty();
}

Dispatcher::~Dispatcher() {
  for (Worker& w : workers_) {
    if (w.socket >= 0) close(w.socket);
    if (w.pid > 0) {
      while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      UnregisterWorker(w.pid);
    }
  }
}

// Guided chunks: large while much is left, smaller towards the end, so
// that the workers finish together; but not so small that the flush each
// chunk ends with costs more than the wait it saves. In a short run the
// least is an eighth of a worker's share, which leaves the end of the run
// room to even out documents of different sizes.
void Dispatcher::Assign(Worker& w) {
  const std::size_t left = results_.size() - next_;
  if (left == 0) {
    shutdown(w.socket, SHUT_WR);  // no more: the worker ends
    return;
  }
  const std::size_t n = workers_.size();
  const std::size_t share = (left + 2 * n - 1) / (2 * n);
  const std::size_t least = std::min(kMinChunk, (results_.size() + 8 * n - 1) / (8 * n));
  const std::uint64_t chunk[2] = {next_, std::min({kMaxChunk, left, std::max(least, share)})};
  w.first = next_;
  w.count = chunk[1];
  w.received = 0;
  w.converted = 0;
  w.busy = true;
  next_ += w.count;
  if (!SendAll(w.socket, chunk, sizeof chunk)) Lose(w);
}

// Reads what the worker has sent, as much as one call brings, and takes
// every message in it apart. A message the call brought only in part is
// received to its end at once: the worker sends each whole.
bool Dispatcher::Receive(Worker& w) {
  if (w.start == w.end) w.start = w.end = 0;
  if (w.inbox.size() - w.end < kReceiveSize) w.inbox.resize(w.end + kReceiveSize);
  ssize_t n = recv(w.socket, w.inbox.data() + w.end, w.inbox.size() - w.end, 0);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  w.end += static_cast<std::size_t>(n);
  while (w.start < w.end) {
    ResultHeader header;
    if (!Take(w, &header, sizeof header)) return false;
    if (header.kind == ResultHeader::kHeartbeat) {
      if (header.job <= w.first || header.job >= w.first + w.count) return false;
      w.converted = std::max(w.converted, static_cast<std::size_t>(header.job - w.first));
      current_ = header.job;
    } else if (!TakeResult(w, header)) {
      return false;
    }
  }
  return true;
}

// size bytes of the worker's messages: what was received already, then the
// rest straight from the socket.
bool Dispatcher::Take(Worker& w, void* data, std::size_t size) {
  const std::size_t here = std::min(size, w.end - w.start);
  if (here > 0) std::memcpy(data, w.inbox.data() + w.start, here);
  w.start += here;
  return here == size || ReceiveAll(w.socket, static_cast<char*>(data) + here, size - here);
}

bool Dispatcher::TakeResult(Worker& w, const ResultHeader& header) {
  if (header.kind != ResultHeader::kResult || header.job != w.first + w.received) return false;
  Result& r = results_[header.job];
  r.status = static_cast<int>(header.status);
  r.out.resize(header.outSize);
  r.err.resize(header.errSize);
  r.extra.resize(header.extraSize);
  if (!Take(w, &r.out[0], r.out.size()) || !Take(w, &r.err[0], r.err.size()) ||
      !Take(w, &r.extra[0], r.extra.size())) {
    return false;
  }
  r.ready = true;
  ++w.received;
  ++finished_;
  w.converted = std::max(w.converted, w.received);
  return true;
}

// A worker that died: its unfinished jobs are lost, and it gets no more.
void Dispatcher::Lose(Worker& w) {
  for (std::size_t job = w.first + w.received; job < w.first + w.count; ++job) {
    results_[job] = Result();
    results_[job].status = kWorkerLost;
    results_[job].ready = true;
    ++finished_;
  }
  w.busy = false;
  close(w.socket);
  w.socket = -1;
}

void Dispatcher::Emit() {
  while (emitted_ < results_.size() && results_[emitted_].ready) {
    Result& r = results_[emitted_];
    const bool writes =
        !r.out.empty() || !r.err.empty() || !r.extra.empty() || r.status == kWorkerLost;
    if (writes && tasks_.clear) tasks_.clear();
    if (tasks_.beforeOutput && !r.extra.empty()) tasks_.beforeOutput(emitted_, r.extra);
    if (!r.out.empty()) std::fwrite(r.out.data(), 1, r.out.size(), stdout);
    if (!r.err.empty()) {
      std::fflush(stdout);
      std::fwrite(r.err.data(), 1, r.err.size(), stderr);
    }
    if (tasks_.done) tasks_.done(emitted_, r.status, r.extra);
    r = Result();
    r.ready = true;
    ++emitted_;
  }
}

void Dispatcher::Loop() {
  for (Worker& w : workers_) Assign(w);
  std::vector<pollfd> fds;
  std::vector<Worker*> polled;
  while (emitted_ < results_.size()) {
    fds.clear();
    polled.clear();
    for (Worker& w : workers_) {
      if (!w.busy) continue;
      fds.push_back({w.socket, POLLIN, 0});
      polled.push_back(&w);
    }
    if (fds.empty()) {
      // Every worker is gone: what was never handed out is lost too.
      for (; next_ < results_.size(); ++next_) {
        results_[next_].status = kWorkerLost;
        results_[next_].ready = true;
      }
      Emit();
      break;
    }
    int ready = poll(fds.data(), fds.size(), kTickMs);
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Worker& w = *polled[i];
      if (!Receive(w)) {
        Lose(w);
      } else if (w.received == w.count) {
        w.busy = false;
        Assign(w);
      }
    }
    Emit();
    if (tasks_.tick && emitted_ < results_.size()) {
      // Results in, and jobs converted whose results are still to come.
      std::size_t finished = finished_;
      for (const Worker& w : workers_) {
        if (w.busy) finished += w.converted - w.received;
      }
      tasks_.tick(finished, std::max(current_, emitted_));
    }
  }
}

}  // namespace

bool RunOrdered(std::size_t count, unsigned workers, const WorkerTasks& tasks) {
  if (count == 0) return true;
  Dispatcher dispatcher(count, tasks);
  if (!dispatcher.Start(std::max(1u, static_cast<unsigned>(std::min<std::size_t>(workers, count)))))
    return false;
  dispatcher.Loop();
  return true;
}
