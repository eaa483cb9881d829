// mxlbench: MxlParser beside libexpat on the same documents, the vok tool
// beside libexpat's parse of its input, and the resident peak of each.
//
//   mxlbench [-r ROUNDS] [--size MB] [--dir DIR] [--vok PATH] [--mxlcheck PATH] [FILE ...]
//   mxlbench [-r ROUNDS] [--dir DIR] [--vok PATH] --linear [MB,MB,...]
//   mxlbench [-r REPETITIONS] --hostile
//   mxlbench --once parse|expat|expat-bare|full|min FILE
//
// With no FILE a minimized document of --size MB (default 40) is generated,
// the same bytes as `mxdgen OUTPUT 40`; a FILE is a minimized document to use
// instead. The full-tagged form of each is made by `vok -f` once, before any
// timing: 40 MB minimized gives about 48 MB full-tagged. Every job runs in a
// fresh child process, and its CPU time (user + system) and resident peak
// come from the child's resource usage; all jobs take turns, one run each per
// round, and each figure is the median of the rounds (the peak: the largest).
// MB is 10^6 bytes.
//
// --linear times the parser and both vok filters on documents of the given
// sizes (default 4,16,64; the full check is 4,40,400) and prints CPU time per
// MB. --hostile measures inputs made to be slow beside ordinary ones of the
// same size. --once runs one job once and prints nothing, for counting its
// instructions (valgrind --tool=callgrind): parse with MxlParser, with
// libexpat (counting handlers, or none), or convert to the full or minimized
// form through the engine.
#include <expat.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "docgen.h"
#include "engine.h"
#include "mxlparser.h"
#include "settings.h"
#include "sink.h"

namespace {

long g_warnings = 0;

void CountWarning(long, char*, char*, bool) {
  ++g_warnings;
}
void NoStart(unsigned long*, long, pair**, long) {}
void NoEnd(unsigned long*, long) {}
void NoText(unsigned long*, long) {}

// MxlParser with events on, no tree, strict MicroXML and native code-point
// handlers that do nothing: the parser's own cost.
bool ParseMxl(const char* path) {
  MxlParser parser;
  parser.SetOptions(true, false, false);
  parser.SetCallbacks(nullptr, CountWarning, NoStart, NoEnd, NoText, nullptr, nullptr, nullptr,
                      nullptr);
  parser.ParseFile(path, nullptr);
  return !parser.InputFailed();
}

struct ExpatCounts {
  long starts = 0;
  long ends = 0;
  long texts = 0;
};

void XMLCALL CountStart(void* data, const XML_Char*, const XML_Char**) {
  ++static_cast<ExpatCounts*>(data)->starts;
}
void XMLCALL CountEnd(void* data, const XML_Char*) {
  ++static_cast<ExpatCounts*>(data)->ends;
}
void XMLCALL CountText(void* data, const XML_Char*, int) {
  ++static_cast<ExpatCounts*>(data)->texts;
}

// libexpat as an application would usually call it: XML_Parse fed 64 KiB
// pieces read from the file, with handlers that count the events, or with
// none at all.
bool ParseExpat(const char* path, bool counting) {
  FILE* in = fopen(path, "rb");
  if (in == nullptr) return false;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  ExpatCounts counts;
  if (counting) {
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(parser, CountStart, CountEnd);
    XML_SetCharacterDataHandler(parser, CountText);
  }
  std::vector<char> piece(64 * 1024);
  bool ok = true;
  for (;;) {
    const size_t n = fread(piece.data(), 1, piece.size(), in);
    const bool last = n < piece.size();
    if (XML_Parse(parser, piece.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
      fprintf(stderr, "libexpat: %s on line %lu\n", XML_ErrorString(XML_GetErrorCode(parser)),
              XML_GetCurrentLineNumber(parser));
      ok = false;
      break;
    }
    if (last) break;
  }
  XML_ParserFree(parser);
  fclose(in);
  return ok && (!counting || counts.starts == counts.ends);
}

SettingsStore& Settings() {
  // The built-in defaults only: a vok.ini in the working directory must not
  // change what is measured.
  static SettingsStore settings;
  static bool loaded = false;
  if (!loaded) {
    settings.LoadDefaults();
    loaded = true;
  }
  return settings;
}

// One conversion through the engine, as the tool makes it, written straight
// to a descriptor: no spool, no temporary file.
bool ConvertTo(const char* source, int fd, bool full) {
  ConversionOptions options(Settings());
  options.fullTagging = full;
  options.minimizing = !full;
  FdSink sink(fd);
  // Warnings are counted, not printed: a hostile input draws thousands.
  static FILE* nowhere = fopen("/dev/null", "w");
  WarningReport report;
  report.stream = nowhere;
  ConvertResult result;
  {
    Engine engine(Settings(), options, sink);
    result = engine.Convert(source, report);
  }
  g_warnings += result.problems;
  return result.writeError == 0 && result.readError == 0;
}

bool Convert(const char* source, const char* target, bool full) {
  int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ConvertTo(source, fd, full);
  return close(fd) == 0 && ok;
}

// ---- Jobs in child processes ------------------------------------------------

double Seconds(const struct timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

struct Sample {
  double cpu = 0;    // user + system time of the child, seconds
  double sys = 0;    // system time alone
  double wall = 0;   // from fork to the child's end, seconds
  long peakKb = -1;  // resident peak of the child, kB
  bool ok = false;   // the child ended with status 0
};

// Where a child's standard output goes: nowhere, or a pipe that this process
// reads to its end, as the next program of a pipeline would.
enum class Output { kNull, kPipe };

void Drain(int fd) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
}

// Runs body in a fresh child process and returns its resource usage. The
// child starts as a copy of this process, which therefore holds no document
// in memory; an idle child shows what the copy alone holds.
Sample RunChild(const std::function<int()>& body, Output output) {
  Sample sample;
  fflush(nullptr);
  int fds[2] = {-1, -1};
  if (output == Output::kPipe && pipe(fds) != 0) return sample;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = output == Output::kPipe ? fds[1] : open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
    if (output == Output::kPipe) close(fds[0]);
    close(fd);
    _exit(body());
  }
  if (output == Output::kPipe) {
    close(fds[1]);
    if (pid > 0) Drain(fds[0]);
    close(fds[0]);
  }
  if (pid < 0) return sample;
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return sample;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  sample.wall = took.count();
  sample.sys = Seconds(usage.ru_stime);
  sample.cpu = Seconds(usage.ru_utime) + sample.sys;
  sample.peakKb = usage.ru_maxrss;
  sample.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return sample;
}

// A child's body that runs a program with standard input from a file (none:
// inherited), in a directory without a vok.ini.
std::function<int()> Program(std::vector<std::string> args, std::string input, std::string dir) {
  return [args, input, dir] {
    if (!input.empty()) {
      const int fd = open(input.c_str(), O_RDONLY);
      if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) return 126;
      close(fd);
    }
    if (chdir(dir.c_str()) != 0) return 126;
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    perror(argv[0]);
    return 127;
  };
}

std::function<int()> InProcess(std::function<bool()> job) {
  return [job] { return job() ? 0 : 1; };
}

struct Job {
  std::string label;
  double megabytes = 0;  // the input's size
  std::function<int()> body;
  Output output = Output::kNull;
  std::function<void()> before;  // untimed preparation of each run
  std::vector<Sample> samples;
};

Job NewJob(std::string label, double megabytes, std::function<int()> body,
           Output output = Output::kNull) {
  Job job;
  job.label = std::move(label);
  job.megabytes = megabytes;
  job.body = std::move(body);
  job.output = output;
  return job;
}

// Every job once per round, in turn, so that all see the same load on a
// shared machine; each round starts one job further on, so that no job
// always follows the same one.
void RunRounds(std::vector<Job>& jobs, int rounds) {
  const size_t n = jobs.size();
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < n; ++k) {
      Job& job = jobs[(static_cast<size_t>(r) + k) % n];
      if (job.before) job.before();
      job.samples.push_back(RunChild(job.body, job.output));
      if (!job.samples.back().ok)
        fprintf(stderr, "mxlbench: a run of %s failed\n", job.label.c_str());
    }
    if (isatty(STDERR_FILENO)) fprintf(stderr, "\rround %d of %d done", r + 1, rounds);
  }
  if (isatty(STDERR_FILENO)) fprintf(stderr, "\n");
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Summary {
  double cpu = 0;   // median
  double sys = 0;   // median
  double wall = 0;  // median
  long peakKb = 0;  // largest
};

Summary Summarize(const Job& job) {
  Summary s;
  std::vector<double> cpu;
  std::vector<double> sys;
  std::vector<double> wall;
  for (const Sample& sample : job.samples) {
    cpu.push_back(sample.cpu);
    sys.push_back(sample.sys);
    wall.push_back(sample.wall);
    s.peakKb = std::max(s.peakKb, sample.peakKb);
  }
  s.cpu = Median(cpu);
  s.sys = Median(sys);
  s.wall = Median(wall);
  return s;
}

// ---- Documents -------------------------------------------------------------

double FileMegabytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0.0;
}

bool Generate(const std::string& path, double megabytes) {
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  docgen::Generator generator(out, 1);
  generator.Document(static_cast<uint64_t>(megabytes * 1e6));
  const bool failed = ferror(out) != 0;
  return fclose(out) == 0 && !failed;
}

struct Tools {
  std::string vok;
  std::string mxlcheck;
  std::string dir;  // where the work files are, and the tools run
};

// The documents of one comparison: a minimized one and its full-tagged form.
struct Documents {
  std::string minimized;
  std::string full;
  double minimizedMb = 0;
  double fullMb = 0;
};

Documents NewDocuments(std::string minimized, std::string full) {
  Documents docs;
  docs.minimized = std::move(minimized);
  docs.full = std::move(full);
  return docs;
}

bool MakeFullForm(const Tools& tools, Documents& docs) {
  const Sample made = RunChild(
      Program({tools.vok, "-f", "-o", docs.full, docs.minimized}, "", tools.dir), Output::kNull);
  if (!made.ok) {
    fprintf(stderr, "mxlbench: %s -f could not convert %s\n", tools.vok.c_str(),
            docs.minimized.c_str());
    return false;
  }
  docs.minimizedMb = FileMegabytes(docs.minimized);
  docs.fullMb = FileMegabytes(docs.full);
  return true;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> cwd(4096);
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return path;
  return std::string(cwd.data()) + "/" + path;
}

}  // namespace

namespace {

// ---- The comparison ----------------------------------------------------------

// The jobs of one comparison, in the order of the table.
enum JobIndex {
  kIdle,
  kParseMin,
  kExpatBareMin,
  kExpatMin,
  kVokFilterF,
  kEngineF,
  kVokFileF,
  kParseFull,
  kExpatBareFull,
  kExpatFull,
  kVokFilterM,
  kEngineM,
  kMxlcheck,
  kVokStart,
  kJobCount
};

std::vector<Job> ComparisonJobs(const Tools& tools, const Documents& docs) {
  const std::string min = docs.minimized;
  const std::string full = docs.full;
  const std::string out = tools.dir + "/out.mxd";
  const double minMb = docs.minimizedMb;
  const double fullMb = docs.fullMb;
  std::vector<Job> jobs(kJobCount);
  jobs[kIdle] =
      NewJob("idle child (held by every in-process job)", 0, InProcess([] { return true; }));
  jobs[kParseMin] = NewJob("MxlParser, no-op handlers", minMb,
                           InProcess([min] { return ParseMxl(min.c_str()); }));
  jobs[kExpatBareMin] = NewJob("libexpat, no handlers", minMb,
                               InProcess([min] { return ParseExpat(min.c_str(), false); }));
  jobs[kExpatMin] = NewJob("libexpat, counting handlers", minMb,
                           InProcess([min] { return ParseExpat(min.c_str(), true); }));
  jobs[kVokFilterF] = NewJob("vok -f < min | (pipe)", minMb,
                             Program({tools.vok, "-f"}, min, tools.dir), Output::kPipe);
  jobs[kEngineF] = NewJob("engine -f to the pipe, no spool", minMb,
                          InProcess([min] { return ConvertTo(min.c_str(), STDOUT_FILENO, true); }),
                          Output::kPipe);
  jobs[kVokFileF] = NewJob("vok -f -o out.mxd min (temp, flush, rename)", minMb,
                           Program({tools.vok, "-f", "-o", out, min}, "", tools.dir));
  // A new file each time: an output equal to the existing one is not written.
  jobs[kVokFileF].before = [out] { std::remove(out.c_str()); };
  jobs[kParseFull] = NewJob("MxlParser, no-op handlers", fullMb,
                            InProcess([full] { return ParseMxl(full.c_str()); }));
  jobs[kExpatBareFull] = NewJob("libexpat, no handlers", fullMb,
                                InProcess([full] { return ParseExpat(full.c_str(), false); }));
  jobs[kExpatFull] = NewJob("libexpat, counting handlers", fullMb,
                            InProcess([full] { return ParseExpat(full.c_str(), true); }));
  jobs[kVokFilterM] = NewJob("vok -m < full | (pipe)", fullMb,
                             Program({tools.vok, "-m"}, full, tools.dir), Output::kPipe);
  jobs[kEngineM] = NewJob(
      "engine -m to the pipe, no spool", fullMb,
      InProcess([full] { return ConvertTo(full.c_str(), STDOUT_FILENO, false); }), Output::kPipe);
  jobs[kMxlcheck] = NewJob("mxlcheck full", fullMb, Program({tools.mxlcheck, full}, "", tools.dir));
  jobs[kVokStart] =
      NewJob("vok --version (starting alone)", 0, Program({tools.vok, "--version"}, "", tools.dir));
  return jobs;
}

void PrintTable(const std::vector<Job>& jobs, const Documents& docs) {
  printf("%-46s %-10s %8s %8s %8s %8s %9s\n", "job (median of the rounds; peak: largest)", "input",
         "CPU s", "sys s", "wall s", "MB/s", "peak kB");
  for (const Job& job : jobs) {
    const Summary s = Summarize(job);
    const char* input = job.megabytes == 0             ? ""
                        : job.megabytes == docs.fullMb ? "full"
                                                       : "minimized";
    printf("%-46s %-10s %8.3f %8.3f %8.3f %8.1f %9ld\n", job.label.c_str(), input, s.cpu, s.sys,
           s.wall, s.cpu > 0 ? job.megabytes / s.cpu : 0.0, s.peakKb);
  }
}

void PrintTargets(const std::vector<Job>& jobs) {
  auto cpu = [&jobs](int i) { return Summarize(jobs[static_cast<size_t>(i)]).cpu; };
  printf("\nTargets, ratios of median CPU times:\n");
  printf(
      "  MxlParser speed / libexpat (counting) speed, minimized: %5.2f  (target >= 2.5, aim 3)\n",
      cpu(kExpatMin) / cpu(kParseMin));
  printf(
      "  MxlParser speed / libexpat (counting) speed, full:      %5.2f  (target >= 2.5, aim 3)\n",
      cpu(kExpatFull) / cpu(kParseFull));
  printf("  MxlParser speed / libexpat (no handlers) speed:         %5.2f minimized, %.2f full\n",
         cpu(kExpatBareMin) / cpu(kParseMin), cpu(kExpatBareFull) / cpu(kParseFull));
  printf("  vok -f filter / libexpat parse of the minimized input:  %5.2f  (target <= 1.0)\n",
         cpu(kVokFilterF) / cpu(kExpatMin));
  printf("  vok -m filter / libexpat parse of the full input:       %5.2f  (target <= 1.3)\n",
         cpu(kVokFilterM) / cpu(kExpatFull));
  printf("  vok -f into a file / libexpat parse of the minimized:   %5.2f  (target <= 1.5)\n",
         cpu(kVokFileF) / cpu(kExpatMin));
  // What the filter costs beyond the engine writing straight to the pipe,
  // less the cost of starting the program: the spool's share.
  const double start = cpu(kVokStart);
  const double spool = cpu(kVokFilterF) - cpu(kEngineF) - start;
  printf(
      "  vok -f filter beyond engine and start-up (spool):       %5.3f s, %4.1f%% of the filter"
      "  (target <= 5%%)\n",
      spool, 100 * spool / cpu(kVokFilterF));
  const double spoolM = cpu(kVokFilterM) - cpu(kEngineM) - start;
  printf(
      "  vok -m filter beyond engine and start-up (spool):       %5.3f s, %4.1f%% of the filter\n",
      spoolM, 100 * spoolM / cpu(kVokFilterM));
  long peak = 0;
  for (int i : {kVokFilterF, kVokFileF, kVokFilterM, kMxlcheck}) {
    peak = std::max(peak, Summarize(jobs[static_cast<size_t>(i)]).peakKb);
  }
  printf("  largest resident peak of vok and mxlcheck:             %6ld kB  (target < 16384 kB)\n",
         peak);
}

bool Compare(const Tools& tools, Documents& docs, int rounds) {
  if (!MakeFullForm(tools, docs)) return false;
  printf("\nminimized %s: %.2f MB; full-tagged form %.2f MB; %d rounds\n", docs.minimized.c_str(),
         docs.minimizedMb, docs.fullMb, rounds);
  fflush(stdout);
  std::vector<Job> jobs = ComparisonJobs(tools, docs);
  RunRounds(jobs, rounds);
  PrintTable(jobs, docs);
  PrintTargets(jobs);
  std::remove((tools.dir + "/out.mxd").c_str());
  return true;
}

}  // namespace

namespace {

// ---- Linearity ---------------------------------------------------------------

std::vector<double> ParseSizes(const char* list) {
  std::vector<double> sizes;
  const char* p = list;
  while (*p != '\0') {
    char* end = nullptr;
    const double mb = strtod(p, &end);
    if (end == p || mb <= 0) return {};
    sizes.push_back(mb);
    p = *end == ',' ? end + 1 : end;
    if (*end != ',' && *end != '\0') return {};
  }
  return sizes;
}

// Time per MB of the parser and of both filters on documents of each size:
// flat figures mean time linear in the input, flat peaks memory that does
// not grow with it.
bool Linearity(const Tools& tools, const std::vector<double>& sizes, int rounds) {
  std::vector<Documents> docs;
  for (double mb : sizes) {
    const std::string stem = tools.dir + "/linear-" + std::to_string(docs.size());
    Documents d = NewDocuments(stem + ".min.mxd", stem + ".full.mxd");
    fprintf(stderr, "generating %.0f MB\n", mb);
    if (!Generate(d.minimized, mb) || !MakeFullForm(tools, d)) return false;
    docs.push_back(d);
  }
  std::vector<Job> jobs;
  for (const Documents& d : docs) {
    const std::string full = d.full;
    jobs.push_back(NewJob("MxlParser on the full form", d.fullMb,
                          InProcess([full] { return ParseMxl(full.c_str()); })));
    jobs.push_back(NewJob("vok -f < min |", d.minimizedMb,
                          Program({tools.vok, "-f"}, d.minimized, tools.dir), Output::kPipe));
    jobs.push_back(NewJob("vok -m < full |", d.fullMb,
                          Program({tools.vok, "-m"}, d.full, tools.dir), Output::kPipe));
  }
  RunRounds(jobs, rounds);
  printf("\nCPU time per MB of input (ms/MB; median of %d rounds) and resident peak (kB):\n",
         rounds);
  printf("%10s  %-28s %-28s %s\n", "minimized", "MxlParser (full form)", "vok -f < min |",
         "vok -m < full |");
  std::vector<double> first(3);
  std::vector<double> last(3);
  for (size_t i = 0; i < docs.size(); ++i) {
    printf("%7.1f MB ", docs[i].minimizedMb);
    for (size_t k = 0; k < 3; ++k) {
      const Job& job = jobs[i * 3 + k];
      const Summary s = Summarize(job);
      const double perMb = 1000 * s.cpu / job.megabytes;
      printf("  %8.2f ms/MB %9ld kB", perMb, s.peakKb);
      if (i == 0) first[k] = perMb;
      last[k] = perMb;
    }
    printf("\n");
  }
  printf("Largest over smallest, per MB (linear: about 1.0): %.2f, %.2f, %.2f\n",
         last[0] / first[0], last[1] / first[1], last[2] / first[2]);
  for (const Documents& d : docs) {
    std::remove(d.minimized.c_str());
    std::remove(d.full.c_str());
  }
  return true;
}

// ---- Hostile inputs ----------------------------------------------------------

double WallSeconds(const std::function<bool()>& job, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  *ok = job() && *ok;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

// The best wall times of two jobs that are compared, run in turn.
struct Pair {
  double first = 1e300;
  double second = 1e300;
};

Pair BestOfPair(int repetitions, const std::function<bool()>& first,
                const std::function<bool()>& second) {
  Pair best;
  bool ok = true;
  for (int i = 0; i < repetitions; ++i) {
    best.first = std::min(best.first, WallSeconds(first, &ok));
    best.second = std::min(best.second, WallSeconds(second, &ok));
  }
  if (!ok) fprintf(stderr, "mxlbench: a run failed\n");
  return best;
}

long PeakKilobytes(const std::function<bool()>& job) {
  const Sample sample = RunChild(InProcess(job), Output::kNull);
  return sample.ok ? sample.peakKb : -1;
}

std::string WriteTemp(const std::string& name, const std::string& text) {
  const std::string path = "/tmp/mxlbench-" + std::to_string(getpid()) + "-" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return std::string();
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return path;
}

std::string Repeat(const std::string& piece, int times) {
  std::string s;
  s.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// One hostile input beside an ordinary one: time (best of the repetitions)
// and resident peak of a job on each.
void CompareHostile(const char* what, const std::string& hostile, const std::string& ordinary,
                    const std::function<bool(const std::string&)>& job, int repetitions,
                    const char* target) {
  const Pair times = BestOfPair(
      repetitions, [&] { return job(hostile); }, [&] { return job(ordinary); });
  const long hostilePeak = PeakKilobytes([&] { return job(hostile); });
  const long ordinaryPeak = PeakKilobytes([&] { return job(ordinary); });
  printf(
      "  %s: %.3f s, %ld kB peak; ordinary input of the same size %.3f s, %ld kB: ratio %.2f "
      "(target: %s)\n",
      what, times.first, hostilePeak, times.second, ordinaryPeak, times.first / times.second,
      target);
}

void MeasureHostile(int repetitions) {
  printf("Hostile inputs, best of %d (wall clock):\n", repetitions);
  const int tags = 30000;
  const std::string mismatched = WriteTemp(
      "mismatched.mxd", "<vok>" + Repeat("<a>", tags) + Repeat("</b>", tags) + "</vok>\n");
  const std::string nested =
      WriteTemp("nested.mxd", "<vok>" + Repeat("<a>", tags) + Repeat("</a>", tags) + "</vok>\n");
  const std::string converted = "/tmp/mxlbench-" + std::to_string(getpid()) + "-out.mxd";
  CompareHostile(
      "30,000 end tags matching nothing, parse", mismatched, nested,
      [](const std::string& path) { return ParseMxl(path.c_str()); }, repetitions, "about as fast");
  CompareHostile(
      "30,000 end tags matching nothing, vok -f", mismatched, nested,
      [&](const std::string& path) { return Convert(path.c_str(), converted.c_str(), true); },
      repetitions, "linear: a few milliseconds more for the warnings");

  const size_t tenMB = 10 * 1000 * 1000;
  const std::string run =
      WriteTemp("run.mxd", "<vok><p>" + std::string(tenMB, 'x') + "</p></vok>\n");
  std::string text = "<vok>\n";
  while (text.size() < tenMB) {
    text +=
        "<section><title>A title</title>Some *bold* text and a <b>tag</b>, then more\n"
        "text on a second line.<ul><l/>one<l/>two</ul></section>\n";
  }
  text += "</vok>\n";
  const std::string ordinary = WriteTemp("ordinary.mxd", text);
  CompareHostile(
      "one 10 MB text run, vok -f", run, ordinary,
      [&](const std::string& path) { return Convert(path.c_str(), converted.c_str(), true); },
      repetitions, "ratio <= 8, peak < 150 MB");
  for (const std::string& path : {mismatched, nested, run, ordinary, converted}) {
    std::remove(path.c_str());
  }
}

// ---- The command line ----------------------------------------------------------

int Once(const std::string& job, const char* path) {
  const std::string out = "/tmp/mxlbench-" + std::to_string(getpid()) + "-once.mxd";
  const bool ok = job == "parse"        ? ParseMxl(path)
                  : job == "expat"      ? ParseExpat(path, true)
                  : job == "expat-bare" ? ParseExpat(path, false)
                  : job == "full"       ? Convert(path, out.c_str(), true)
                  : job == "min"        ? Convert(path, out.c_str(), false)
                                        : false;
  std::remove(out.c_str());
  return ok ? 0 : 1;
}

struct Options {
  int rounds = 5;
  double size = 40;
  bool hostile = false;
  const char* linear = nullptr;
  std::string dir;
  Tools tools{VOK_BENCH_VOK, VOK_BENCH_MXLCHECK, ""};
  std::vector<std::string> files;
};

int Usage() {
  fprintf(stderr,
          "Usage: mxlbench [-r ROUNDS] [--size MB] [--dir DIR] [--vok PATH] [--mxlcheck PATH] "
          "[FILE ...]\n"
          "       mxlbench [-r ROUNDS] [--dir DIR] [--vok PATH] --linear [MB,MB,...]\n"
          "       mxlbench [-r REPETITIONS] --hostile\n"
          "       mxlbench --once parse|expat|expat-bare|full|min FILE\n");
  return 2;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "-r" && hasValue) {
      o.rounds = atoi(argv[++i]);
    } else if (arg == "--size" && hasValue) {
      o.size = atof(argv[++i]);
    } else if (arg == "--dir" && hasValue) {
      o.dir = AbsolutePath(argv[++i]);
    } else if (arg == "--vok" && hasValue) {
      o.tools.vok = AbsolutePath(argv[++i]);
    } else if (arg == "--mxlcheck" && hasValue) {
      o.tools.mxlcheck = AbsolutePath(argv[++i]);
    } else if (arg == "--hostile") {
      o.hostile = true;
    } else if (arg == "--linear") {
      o.linear = hasValue && argv[i + 1][0] != '-' ? argv[++i] : "4,16,64";
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      o.files.push_back(AbsolutePath(arg));
    }
  }
  return o.rounds >= 1 && o.size > 0;
}

// A fresh directory for the work files, removed at the end.
bool MakeWorkDirectory(Options& o) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      (o.dir.empty() ? std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") : o.dir) +
      "/mxlbench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    perror(pattern.c_str());
    return false;
  }
  o.tools.dir = pattern;
  return true;
}

int Run(Options& o) {
  if (o.linear != nullptr) {
    const std::vector<double> sizes = ParseSizes(o.linear);
    if (sizes.empty()) return Usage();
    return Linearity(o.tools, sizes, o.rounds) ? 0 : 1;
  }
  std::vector<Documents> docs;
  for (const std::string& file : o.files) {
    const std::string stem = o.tools.dir + "/" + std::to_string(docs.size());
    docs.push_back(NewDocuments(file, stem + ".full.mxd"));
  }
  if (docs.empty()) {
    Documents d =
        NewDocuments(o.tools.dir + "/generated.min.mxd", o.tools.dir + "/generated.full.mxd");
    fprintf(stderr, "generating %.1f MB\n", o.size);
    if (!Generate(d.minimized, o.size)) return 1;
    docs.push_back(d);
  }
  bool ok = true;
  for (Documents& d : docs) {
    ok = Compare(o.tools, d, o.rounds) && ok;
    std::remove(d.full.c_str());
  }
  if (o.files.empty()) std::remove(docs[0].minimized.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--once") == 0) return Once(argv[2], argv[3]);
  Options options;
  if (!ParseOptions(argc, argv, options)) return Usage();
  if (options.hostile) MeasureHostile(options.rounds);
  if (options.hostile && options.files.empty() && options.linear == nullptr) return 0;
  if (!MakeWorkDirectory(options)) return 1;
  printf("vok: %s\nmxlcheck: %s\nwork files in %s\n", options.tools.vok.c_str(),
         options.tools.mxlcheck.c_str(), options.tools.dir.c_str());
  const int status = Run(options);
  rmdir(options.tools.dir.c_str());
  return status;
}
