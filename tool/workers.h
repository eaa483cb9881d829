// Ordered parallel work over the files of a run. The conversion engine keeps
// one document's state in process-wide variables, so the workers are
// processes, not threads: each takes a chunk of consecutive files at a
// time, and everything a file writes to standard output and standard error
// in the worker is kept and handed to the parent, which writes it whole, in
// the order of the files, whatever order the workers finish in.
#ifndef VOK_CONVERTER_WORKERS_H
#define VOK_CONVERTER_WORKERS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Inside a worker: which file of the run what is written belongs to, and
// what each file's result is.
class WorkerOutput {
 public:
  // What is written to standard output and error from now on belongs to
  // job (until the next call). The worker calls it before each job; a
  // chunk's closing work calls it again for each job it writes about.
  void Attribute(std::size_t job);
  void SetStatus(std::size_t job, int status);
  // Bytes the parent hands to `beforeOutput` and `done`.
  void SetExtra(std::size_t job, std::string extra);

 private:
  friend class WorkerLoop;
  struct Segment {
    long outBegin, outEnd, errBegin, errEnd;
  };
  struct Job {
    int status = 0;
    std::string extra;
    std::vector<Segment> segments;
  };
  void Close();
  std::size_t first_ = 0;
  std::vector<Job> jobs_;  // the chunk at hand, from first_ on
  long current_ = -1;      // the job written for, or -1
  long closedOut_ = 0;     // where the last segment closed ended
  long closedErr_ = 0;
};

struct WorkerTasks {
  // In a worker: runs job (its output already attributed to it) and sets
  // its status.
  std::function<void(std::size_t job, WorkerOutput& out)> run;
  // In a worker, after the jobs of a chunk and before their output goes to
  // the parent: work they share, such as making their files durable.
  std::function<void(WorkerOutput& out)> finishChunk;
  // In the parent, in the order of the jobs, before the job's standard
  // output and error are written: the bytes SetExtra gave (such as lines
  // for a file that may be one of those streams). Optional.
  std::function<void(std::size_t job, const std::string& extra)> beforeOutput;
  // In the parent, in the order of the jobs, once the job's standard output
  // and error have been written.
  std::function<void(std::size_t job, int status, const std::string& extra)> done;
  // In the parent, now and then while it waits: how many jobs the workers
  // have finished, and the job one of them works on now.
  std::function<void(std::size_t finished, std::size_t current)> tick;
  // In the parent, before a job's output is written.
  std::function<void()> clear;
};

// A job whose worker ended before handing its result over.
constexpr int kWorkerLost = -1;

// The number of processors this process may run on.
unsigned AvailableProcessors();

// Runs jobs 0 .. count-1 on up to `workers` worker processes. Returns false,
// having run nothing, when not even one worker could be started.
bool RunOrdered(std::size_t count, unsigned workers, const WorkerTasks& tasks);

#endif  // VOK_CONVERTER_WORKERS_H
