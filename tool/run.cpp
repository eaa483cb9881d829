// The run over the files of a command line. Its one promise is that no
// failure, of the input, the output, the disk or the process, ever costs
// the user a file: a document is converted only when it was read to its end
// without a problem, and a replacement is a complete, synced temporary file
// renamed over its target in one step.
#include "run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "file_conversion.h"
#include "file_run.h"
#include "files.h"
#include "notices.h"
#include "options.h"
#include "plan.h"
#include "vok_version.h"
#include "workers.h"

namespace {

class Run {
 public:
  Run(SettingsStore& settings, const VokHooks& hooks) : settings_(settings), hooks_(hooks) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int Main(int argc, char** argv);

 private:
  void Execute();
  void RunJobs();
  Outcome ConvertJob(std::size_t i, DurableBatch& batch, FILE* reportCapture);
  void WriteReport(std::size_t i, const std::string& lines);
  void Settle(std::size_t i, int outcome);
  FILE* ReportStream(const std::string& path);
  void PrintSettingsProblems();
  void Tell(const std::string& shown, const char* what);
  void Count(Outcome outcome);
  int FinalStatus();

  SettingsStore& settings_;
  const VokHooks& hooks_;
  CommandLine line_;
  RunPlan plan_;
  // The report files of -e, each opened once per run, when its first
  // warning comes, then written by every later file.
  std::map<std::string, std::unique_ptr<ReportFile>> reports_;
  bool settingsTold_ = false;
  long files_ = 0;
  long counts_[5] = {};
  bool failed_ = false;
};

int Run::Main(int argc, char** argv) {
  if (!ReadCommandLine(argc, argv, line_) || !plan_.Make(line_, settings_)) return kVokExitUsage;
  InstallInterruptCleanup();
  Execute();
  return FinalStatus();
}

// The files, then the help or the version asked for after them.
void Run::Execute() {
  RunJobs();
  if (!plan_.Ending()) return;
  if (*plan_.Ending() == Argument::kVersion) {
    std::printf("vok %s\n", VOK_VERSION);
    return;
  }
  PrintHelp(*plan_.Ending() == Argument::kLongHelp);
}

void Run::RunJobs() {
  const std::vector<Job>& jobs = plan_.Jobs();
  if (jobs.empty()) return;
  // Told once here, before any worker starts, and so never once per worker.
  PrintSettingsProblems();
  FileRunTasks tasks;
  tasks.convert = [this](std::size_t i, DurableBatch& batch, FILE* capture) {
    return static_cast<int>(ConvertJob(i, batch, capture));
  };
  tasks.report = [this](std::size_t i, const std::string& lines) { WriteReport(i, lines); };
  tasks.settle = [this](std::size_t i, int outcome) { Settle(i, outcome); };
  tasks.name = [&jobs](std::size_t i) {
    return jobs[i].name.empty() ? std::string(kStdinName) : jobs[i].name;
  };
  tasks.failedOutcome = static_cast<int>(Outcome::kFailed);
  FileRunOptions options;
  const unsigned jobCount = line_.run.jobs;
  options.workers = jobCount != 0 ? jobCount : std::min(AvailableProcessors(), kMaxJobs);
  options.commitEachFile = plan_.FilesOverlap();
  plan_.ForgetKeys();  // the plan is done
  if (options.commitEachFile) options.workers = 1;
  options.progress = !line_.run.verbose;
  RunFiles(jobs.size(), options, tasks);
}

// Converts file i of the run in this process, with what was in force where
// it was named.
Outcome Run::ConvertJob(std::size_t i, DurableBatch& batch, FILE* reportCapture) {
  const Job& job = plan_.Jobs()[i];
  switch (job.kind) {
    case Job::kUnreadableDirectory:
      ReportReadFailure(job.name, job.error);
      return Outcome::kFailed;
    case Job::kEmptyDirectory:
      std::fprintf(stderr, "vok: %s: no .mxd file in this directory\n", Shown(job.name).c_str());
      return Outcome::kFailed;
    default:
      break;
  }
  PrintSettingsProblems();
  ConversionContext context;
  context.settings = &settings_;
  context.switches = &job.switches;
  context.run = &line_.run;
  context.output = job.output ? &*job.output : nullptr;
  context.outputMakesDirectory = job.output && plan_.MakesDirectory(*job.output);
  // In a worker, a report file's lines are caught for the parent to write.
  context.warnings = [this, &job, reportCapture]() -> FILE* {
    if (!job.report) return nullptr;
    return reportCapture != nullptr ? reportCapture : ReportStream(*job.report);
  };
  context.handover.batch = &batch;
  context.handover.job = i;
  context.handover.beforeReplace = &hooks_.beforeReplace;
  return ConvertFile(job.name.empty() ? nullptr : job.name.c_str(), context);
}

// The lines a worker caught for file i's report file. Report files are
// written by this process alone, in the order of the files.
void Run::WriteReport(std::size_t i, const std::string& lines) {
  const Job& job = plan_.Jobs()[i];
  if (lines.empty() || !job.report) return;
  FILE* stream = ReportStream(*job.report);
  std::fflush(stdout);  // the report may be standard output, written past its buffer
  std::fwrite(lines.data(), 1, lines.size(), stream);
  std::fflush(stream);
}

// The final result of file i, in the order of the files.
void Run::Settle(std::size_t i, int outcome) {
  static const char* const kTold[] = {"converted", "unchanged", "would change", "not converted",
                                      "failed"};
  const Job& job = plan_.Jobs()[i];
  const Outcome result = static_cast<Outcome>(outcome);
  Count(result);
  // A document that was not converted has had its line, with the reason; a
  // directory that gave no files has had its message.
  if (job.kind == Job::kFile && result != Outcome::kNotConverted) {
    Tell(job.name.empty() ? kStdinName : job.name, kTold[outcome]);
  }
}

FILE* Run::ReportStream(const std::string& path) {
  // "rep.txt" and "./rep.txt" name one file: opened a second time, it would
  // be emptied of what the first name wrote to it.
  for (auto& named : reports_) {
    if (named.first != path && SameFile(named.first, path)) return named.second->Stream();
  }
  std::unique_ptr<ReportFile>& report = reports_[path];
  if (!report) report = std::make_unique<ReportFile>(path);
  return report->Stream();
}

void Run::PrintSettingsProblems() {
  if (settingsTold_) return;
  settingsTold_ = true;
  for (const SettingsProblem& p : settings_.FileProblems()) {
    std::fprintf(stderr, "vok.ini:%ld: %s\n", p.line, Shown(p.message).c_str());
  }
}

void Run::Tell(const std::string& shown, const char* what) {
  if (line_.run.verbose) std::fprintf(stderr, "vok: %s: %s\n", Shown(shown).c_str(), what);
}

void Run::Count(Outcome outcome) {
  ++files_;
  ++counts_[static_cast<int>(outcome)];
  if (outcome != Outcome::kConverted && outcome != Outcome::kUnchanged) failed_ = true;
}

// Closes the report files and standard output, whose failures count too,
// sums up a verbose run of several files, and gives the exit status.
int Run::FinalStatus() {
  for (auto& entry : reports_) {
    if (!entry.second->Close()) failed_ = true;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    ReportWriteFailure(kStdoutName, errno != 0 ? errno : EIO);
    failed_ = true;
  }
  if (line_.run.verbose && files_ > 1) {
    std::fprintf(stderr,
                 "vok: %ld files: %ld converted, %ld unchanged, %ld %s, %ld not converted, "
                 "%ld failed\n",
                 files_, counts_[0], counts_[1], counts_[2], "would change", counts_[3],
                 counts_[4]);
  }
  return failed_ ? kVokExitFailure : kVokExitSuccess;
}

}  // namespace

int VokMain(int argc, char** argv) {
  return VokMain(argc, argv, VokHooks());
}

int VokMain(int argc, char** argv, const VokHooks& hooks) {
  SettingsStore settings;
  settings.Load();
  Run run(settings, hooks);
  return run.Main(argc, argv);
}
