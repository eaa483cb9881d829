// Ordered workers: whatever order the worker processes finish in, each job's
// standard output, standard error, status and extra bytes reach the parent
// whole and in job order; work a chunk does at its end is still told per
// job; a worker that dies costs only its unfinished jobs.
#include "workers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"

namespace {

// Catches this process's standard output and error in files for the life
// of the object.
class CaughtOutput {
 public:
  CaughtOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      saved_[i] = dup(i + 1);
      files_[i] = std::tmpfile();
      dup2(fileno(files_[i]), i + 1);
    }
  }
  ~CaughtOutput() { Restore(); }
  // Puts the streams back; returns what was written to fd (1 or 2).
  std::string Text(int fd) {
    Restore();
    std::string text;
    std::rewind(files_[fd - 1]);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, files_[fd - 1])) > 0) text.append(chunk, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_[0] < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      dup2(saved_[i], i + 1);
      close(saved_[i]);
      saved_[i] = -1;
    }
  }
  int saved_[2] = {-1, -1};
  std::FILE* files_[2] = {nullptr, nullptr};
};

struct Seen {
  std::vector<std::size_t> order;
  std::vector<int> statuses;
  std::vector<std::string> extras;
};

WorkerTasks Tasks(Seen& seen) {
  WorkerTasks tasks;
  tasks.run = [](std::size_t job, WorkerOutput& out) {
    // Uneven work, so that the workers finish out of order.
    usleep(static_cast<useconds_t>((job * 7919) % 5) * 2000);
    std::printf("out %zu\n", job);
    std::fprintf(stderr, "err %zu (%d)\n", job, static_cast<int>(getpid()));
    out.SetStatus(job, static_cast<int>(job % 3));
    out.SetExtra(job, "extra " + std::to_string(job));
  };
  tasks.done = [&seen](std::size_t job, int status, const std::string& extra) {
    seen.order.push_back(job);
    seen.statuses.push_back(status);
    seen.extras.push_back(extra);
  };
  return tasks;
}

TEST(OrderedWorkers, ResultsComeInJobOrder) {
  for (unsigned workers : {1u, 3u}) {
    SCOPED_TRACE(workers);
    const std::size_t kJobs = 60;
    Seen seen;
    WorkerTasks tasks = Tasks(seen);
    std::size_t ticks = 0, badTicks = 0;
    tasks.tick = [&](std::size_t finished, std::size_t current) {
      ++ticks;
      badTicks += finished > kJobs || current >= kJobs;
    };
    CaughtOutput caught;
    ASSERT_TRUE(RunOrdered(kJobs, workers, tasks));
    EXPECT_GT(ticks, 0u);
    EXPECT_EQ(badTicks, 0u);
    const std::string out = caught.Text(1), err = caught.Text(2);
    std::string expectedOut;
    std::set<std::string> pids;
    for (std::size_t job = 0; job < kJobs; ++job) {
      expectedOut += "out " + std::to_string(job) + "\n";
      ASSERT_EQ(seen.order[job], job);
      EXPECT_EQ(seen.statuses[job], static_cast<int>(job % 3));
      EXPECT_EQ(seen.extras[job], "extra " + std::to_string(job));
    }
    EXPECT_EQ(out, expectedOut);
    std::size_t at = 0;
    for (std::size_t job = 0; job < kJobs; ++job) {
      const std::string head = "err " + std::to_string(job) + " (";
      ASSERT_EQ(err.compare(at, head.size(), head), 0) << err;
      const std::size_t close = err.find(")\n", at);
      pids.insert(err.substr(at + head.size(), close - at - head.size()));
      at = close + 2;
    }
    EXPECT_EQ(pids.count(std::to_string(getpid())), 0u) << "jobs run in workers";
    EXPECT_EQ(pids.size(), workers);
  }
}

// What the end of a chunk writes for a job joins that job's output.
TEST(OrderedWorkers, ChunkEndWritesPerJob) {
  std::vector<std::size_t> pending;  // in the worker's copy
  WorkerTasks tasks;
  tasks.run = [&pending](std::size_t job, WorkerOutput&) {
    std::fprintf(stderr, "run %zu\n", job);
    pending.push_back(job);
  };
  tasks.finishChunk = [&pending](WorkerOutput& out) {
    for (std::size_t job : pending) {
      out.Attribute(job);
      std::fprintf(stderr, "settled %zu\n", job);
      out.SetStatus(job, 7);
    }
    pending.clear();
  };
  int statuses = 0;
  tasks.done = [&statuses](std::size_t, int status, const std::string&) { statuses += status; };
  CaughtOutput caught;
  ASSERT_TRUE(RunOrdered(20, 2, tasks));
  std::string expected;
  for (int job = 0; job < 20; ++job) {
    expected += "run " + std::to_string(job) + "\nsettled " + std::to_string(job) + "\n";
  }
  EXPECT_EQ(caught.Text(2), expected);
  EXPECT_EQ(statuses, 20 * 7);
}

// Outputs of every size reach the parent whole: none, a few bytes, more
// than the parent reads at once, more than a worker holds before sending,
// in both streams and the extra bytes, mixed in one chunk.
TEST(OrderedWorkers, OutputsOfEverySizeArriveWhole) {
  const std::size_t kSizes[] = {0, 1, 70000, 1500000, 13, 0, 300000};
  const std::size_t kCount = sizeof kSizes / sizeof kSizes[0];
  auto text = [](std::size_t job, std::size_t size, char base) {
    std::string bytes(size, base);
    for (std::size_t i = 0; i < size; i += 97) bytes[i] = static_cast<char>(base + job % 7);
    return bytes;
  };
  for (unsigned workers : {1u, 2u}) {
    SCOPED_TRACE(workers);
    WorkerTasks tasks;
    tasks.run = [&](std::size_t job, WorkerOutput& out) {
      const std::size_t size = kSizes[job % kCount];
      const std::string o = text(job, size, 'a'), e = text(job, size / 3, 'k');
      std::fwrite(o.data(), 1, o.size(), stdout);
      std::fwrite(e.data(), 1, e.size(), stderr);
      out.SetExtra(job, text(job, size / 2, 'u'));
    };
    std::vector<std::string> extras;
    tasks.done = [&](std::size_t, int, const std::string& extra) { extras.push_back(extra); };
    const std::size_t kJobs = 3 * kCount;
    std::string expectedOut, expectedErr;
    for (std::size_t job = 0; job < kJobs; ++job) {
      expectedOut += text(job, kSizes[job % kCount], 'a');
      expectedErr += text(job, kSizes[job % kCount] / 3, 'k');
    }
    CaughtOutput caught;
    ASSERT_TRUE(RunOrdered(kJobs, workers, tasks));
    const std::string out = caught.Text(1), err = caught.Text(2);
    EXPECT_TRUE(out == expectedOut) << out.size() << " bytes, not " << expectedOut.size();
    EXPECT_TRUE(err == expectedErr) << err.size() << " bytes, not " << expectedErr.size();
    ASSERT_EQ(extras.size(), kJobs);
    for (std::size_t job = 0; job < kJobs; ++job) {
      EXPECT_TRUE(extras[job] == text(job, kSizes[job % kCount] / 2, 'u')) << job;
    }
  }
}

TEST(OrderedWorkers, DeadWorkerLosesOnlyItsJobs) {
  WorkerTasks tasks;
  tasks.run = [](std::size_t job, WorkerOutput& out) {
    if (job == 3) _exit(9);
    out.SetStatus(job, 1);
  };
  std::vector<int> statuses;
  tasks.done = [&statuses](std::size_t, int status, const std::string&) {
    statuses.push_back(status);
  };
  ASSERT_TRUE(RunOrdered(40, 2, tasks));
  ASSERT_EQ(statuses.size(), 40u);
  EXPECT_EQ(statuses[3], kWorkerLost);
  int lost = 0;
  for (int s : statuses) lost += s == kWorkerLost;
  EXPECT_LT(lost, 40) << "the other worker carried on";
}

}  // namespace
