#include "file_run.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "progress.h"
#include "workers.h"

namespace {

// Puts the batch's files in place; a file whose replacement failed gets its
// message (told to the worker output as its own) and the failed outcome.
template <typename Attribute, typename Fail>
void Commit(DurableBatch& batch, Attribute attribute, Fail fail) {
  for (Settled& s : batch.Commit()) {
    if (s.error == 0) continue;
    attribute(s.entry.tag);
    ReportSettledFailure(s);
    fail(s.entry.tag);
  }
}

// One file, or a run whose workers could not be started: each file is
// converted and settled before the next begins.
void RunHere(std::size_t count, const FileRunTasks& tasks) {
  DurableBatch batch;
  for (std::size_t i = 0; i < count; ++i) {
    int outcome = tasks.convert(i, batch, nullptr);
    Commit(
        batch, [](std::size_t) {}, [&](std::size_t) { outcome = tasks.failedOutcome; });
    tasks.settle(i, outcome);
  }
}

// Report lines caught in memory for the parent to write, one file's at a
// time: one stream serves every file a worker converts.
class CaughtLines {
 public:
  CaughtLines() : stream_(open_memstream(&data_, &size_)) {}
  ~CaughtLines() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(data_);
  }
  CaughtLines(const CaughtLines&) = delete;
  CaughtLines& operator=(const CaughtLines&) = delete;
  FILE* Stream() { return stream_; }
  // The lines caught since the last call.
  std::string Take() {
    std::string lines;
    if (stream_ == nullptr) return lines;
    const off_t caught = std::fflush(stream_) == 0 ? ftello(stream_) : -1;
    if (caught > 0) lines.assign(data_, static_cast<std::size_t>(caught));
    std::clearerr(stream_);
    fseeko(stream_, 0, SEEK_SET);
    return lines;
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  FILE* stream_;
};

}  // namespace

void RunFiles(std::size_t count, const FileRunOptions& options, const FileRunTasks& tasks) {
  if (count <= 1) {
    RunHere(count, tasks);
    return;
  }
  DurableBatch batch;  // each worker's own copy
  ProgressLine progress(STDERR_FILENO, count, options.progress);
  CaughtLines lines;  // each worker's own copy
  WorkerTasks work;
  work.run = [&](std::size_t i, WorkerOutput& out) {
    out.SetStatus(i, tasks.convert(i, batch, lines.Stream()));
    out.SetExtra(i, lines.Take());
    if (options.commitEachFile || batch.Full()) work.finishChunk(out);
  };
  work.finishChunk = [&](WorkerOutput& out) {
    Commit(
        batch, [&out](std::size_t i) { out.Attribute(i); },
        [&](std::size_t i) { out.SetStatus(i, tasks.failedOutcome); });
  };
  if (progress.Wanted()) {
    work.tick = [&](std::size_t finished, std::size_t current) {
      progress.Update(finished, tasks.name(current));
    };
  }
  work.clear = [&progress]() { progress.Erase(); };
  work.beforeOutput = [&](std::size_t i, const std::string& extra) { tasks.report(i, extra); };
  work.done = [&](std::size_t i, int status, const std::string&) {
    if (status == kWorkerLost) {
      std::fprintf(stderr, "vok: %s: the worker converting it ended unexpectedly\n",
                   tasks.name(i).c_str());
      status = tasks.failedOutcome;
    }
    tasks.settle(i, status);
  };
  if (!RunOrdered(count, options.workers, work)) RunHere(count, tasks);
}
