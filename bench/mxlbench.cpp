// mxlbench: MxlParser beside libexpat on the same document, and (when the
// conversion engine is built in) both conversions beside a plain parse of
// their input, with the resident peak of every job measured in a fresh child.
//
//   mxlbench [-r REPETITIONS] FILE [FILE ...]
//   mxlbench [-r REPETITIONS] --hostile
//   mxlbench --once parse|expat|full|min FILE
//
// FILE is a document in the minimized form (see mxdgen). Its full-tagged form
// is made by the first conversion and written next to the minimized output
// in /tmp. Times are the best of the repetitions, wall clock, the two jobs
// of each comparison taking turns; MB is 10^6 bytes. --hostile measures
// inputs made to be slow beside ordinary ones of the same size: end tags that
// match nothing open, and one very long text run. --once runs one job once
// and prints nothing, for counting its instructions (valgrind --tool=callgrind):
// parse with MxlParser or libexpat, or convert to the full or minimized form.
#include <expat.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine.h"
#include "mxlparser.h"
#include "settings.h"

namespace {

long g_warnings = 0;

void CountWarning(long, char*, char*, bool) {
  ++g_warnings;
}
void NoStart(unsigned long*, long, pair**, long) {}
void NoEnd(unsigned long*, long) {}
void NoText(unsigned long*, long) {}

// MxlParser with events on, no tree, strict MicroXML and handlers that do
// nothing: the parser's own cost.
bool ParseMxl(const char* path) {
  MxlParser parser;
  parser.SetOptions(true, false, false);
  parser.SetCallbacks(nullptr, CountWarning, NoStart, NoEnd, NoText, nullptr, nullptr, nullptr,
                      nullptr);
  parser.ParseFile(path, nullptr);
  return !parser.InputFailed();
}

void XMLCALL ExpatStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL ExpatEnd(void*, const XML_Char*) {}
void XMLCALL ExpatText(void*, const XML_Char*, int) {}

// libexpat over the same bytes, read in chunks straight into its own buffer.
bool ParseExpat(const char* path) {
  FILE* in = fopen(path, "rb");
  if (in == nullptr) return false;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetElementHandler(parser, ExpatStart, ExpatEnd);
  XML_SetCharacterDataHandler(parser, ExpatText);
  const int chunk = 64 * 1024;
  bool ok = true;
  for (;;) {
    void* buffer = XML_GetBuffer(parser, chunk);
    if (buffer == nullptr) {
      ok = false;
      break;
    }
    const size_t n = fread(buffer, 1, chunk, in);
    const bool last = n < static_cast<size_t>(chunk);
    if (XML_ParseBuffer(parser, static_cast<int>(n), last) != XML_STATUS_OK) {
      fprintf(stderr, "libexpat: %s on line %lu\n", XML_ErrorString(XML_GetErrorCode(parser)),
              XML_GetCurrentLineNumber(parser));
      ok = false;
      break;
    }
    if (last) break;
  }
  XML_ParserFree(parser);
  fclose(in);
  return ok;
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

// One conversion as the tool runs it, through the engine, the output
// written to a file.
bool Convert(const char* source, const char* target, bool full) {
  FullTagging = full;
  Minimizing = !full;
  int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  FdSink sink(fd);
  // Warnings are counted, not printed: a hostile input draws thousands.
  static FILE* nowhere = fopen("/dev/null", "w");
  WarningReport report;
  report.stream = nowhere;
  ConvertResult result;
  {
    Engine engine(Settings(), sink);
    result = engine.Convert(source, report);
  }
  g_warnings += result.problems;
  const bool ok = close(fd) == 0 && result.writeError == 0 && result.readError == 0;
  return ok;
}

double Seconds(const std::function<bool()>& job, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  *ok = job() && *ok;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

// The best times of two jobs that are compared, run in turn so that both see
// the same load on a shared machine. The warnings of the first job's last run
// are reported.
struct Pair {
  double first = 1e300;
  double second = 1e300;
  long warnings = 0;
};

Pair BestOfPair(int repetitions, const std::function<bool()>& first,
                const std::function<bool()>& second) {
  Pair best;
  bool ok = true;
  for (int i = 0; i < repetitions; ++i) {
    g_warnings = 0;
    best.first = std::min(best.first, Seconds(first, &ok));
    best.warnings = g_warnings;
    best.second = std::min(best.second, Seconds(second, &ok));
  }
  if (!ok) fprintf(stderr, "mxlbench: a run failed\n");
  return best;
}

// Resident peak (kB) of one job run in a fresh child process. The child
// starts as a copy of this process, so the parent keeps itself small and
// measures memory before any timing run; the baseline job shows what the
// copy alone holds.
long PeakKilobytes(const std::function<bool()>& job) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(job() ? 0 : 1);
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

double FileMegabytes(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0.0;
}

struct Input {
  std::string path;
  std::string full;       // its full-tagged form, made by the -f conversion
  std::string minimized;  // the full-tagged form minimized again
};

void MeasureMemory(const std::vector<Input>& inputs) {
  printf("Resident peak per job, each in a fresh child (kB; an idle child holds %ld kB):\n",
         PeakKilobytes([] { return true; }));
  printf("  %-34s %10s %10s %10s %10s\n", "file", "MxlParser", "libexpat", "vok -f", "vok -m");
  for (const Input& in : inputs) {
    const char* path = in.path.c_str();
    const long mxl = PeakKilobytes([path] { return ParseMxl(path); });
    const long expat = PeakKilobytes([path] { return ParseExpat(path); });
    long full = -1;
    long minimized = -1;
    full = PeakKilobytes([&in] { return Convert(in.path.c_str(), in.full.c_str(), true); });
    minimized =
        PeakKilobytes([&in] { return Convert(in.full.c_str(), in.minimized.c_str(), false); });
    char label[64];
    snprintf(label, sizeof label, "%.25s (%.1f MB)",
             in.path.size() > 25 ? in.path.c_str() + in.path.size() - 25 : path,
             FileMegabytes(path));
    printf("  %-34s %10ld %10ld %10ld %10ld\n", label, mxl, expat, full, minimized);
  }
}

void MeasureTime(const Input& in, int repetitions) {
  const char* path = in.path.c_str();
  const double mb = FileMegabytes(path);
  printf("\n%s: %.2f MB, best of %d\n", path, mb, repetitions);
  const Pair parse = BestOfPair(
      repetitions, [path] { return ParseMxl(path); }, [path] { return ParseExpat(path); });
  printf("  parse  MxlParser  %8.3f s  %7.1f MB/s  (%ld warnings)\n", parse.first, mb / parse.first,
         parse.warnings);
  printf("  parse  libexpat   %8.3f s  %7.1f MB/s\n", parse.second, mb / parse.second);
  printf("  MxlParser speed / libexpat speed: %.2f (target >= 1.0)\n", parse.second / parse.first);
  const Pair to_full = BestOfPair(
      repetitions, [&in] { return Convert(in.path.c_str(), in.full.c_str(), true); },
      [path] { return ParseMxl(path); });
  printf(
      "  vok -f   %8.3f s  (%ld warnings), parse of the same input %.3f s: ratio %.2f "
      "(target <= 2.0)\n",
      to_full.first, to_full.warnings, to_full.second, to_full.first / to_full.second);
  const char* full = in.full.c_str();
  const Pair to_min = BestOfPair(
      repetitions, [&in] { return Convert(in.full.c_str(), in.minimized.c_str(), false); },
      [full] { return ParseMxl(full); });
  printf(
      "  vok -m   %8.3f s  (%ld warnings) on the full form (%.2f MB), parse of it %.3f s: "
      "ratio %.2f (target <= 2.0)\n",
      to_min.first, to_min.warnings, FileMegabytes(full), to_min.second,
      to_min.first / to_min.second);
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
  printf("Hostile inputs, best of %d:\n", repetitions);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--once") == 0) {
    const std::string job = argv[2];
    const char* path = argv[3];
    const std::string out = "/tmp/mxlbench-" + std::to_string(getpid()) + "-once.mxd";
    bool ok = job == "parse"   ? ParseMxl(path)
              : job == "expat" ? ParseExpat(path)
              : job == "full"  ? Convert(path, out.c_str(), true)
              : job == "min"   ? Convert(path, out.c_str(), false)
                               : false;
    std::remove(out.c_str());
    return ok ? 0 : 1;
  }
  int repetitions = 5;
  bool hostile = false;
  std::vector<Input> inputs;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
      repetitions = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--hostile") == 0) {
      hostile = true;
    } else {
      const std::string stem =
          "/tmp/mxlbench-" + std::to_string(getpid()) + "-" + std::to_string(inputs.size());
      inputs.push_back({argv[i], stem + ".full.mxd", stem + ".min.mxd"});
    }
  }
  if ((inputs.empty() && !hostile) || repetitions < 1) {
    fprintf(stderr, "Usage: mxlbench [-r REPETITIONS] [--hostile] [FILE ...]\n");
    return 2;
  }
  if (hostile) MeasureHostile(repetitions);
  if (inputs.empty()) return 0;
  for (const Input& in : inputs) {
    if (FileMegabytes(in.path.c_str()) <= 0) {
      fprintf(stderr, "mxlbench: cannot read %s\n", in.path.c_str());
      return 1;
    }
  }
  MeasureMemory(inputs);
  for (const Input& in : inputs) MeasureTime(in, repetitions);
  for (const Input& in : inputs) {
    std::remove(in.full.c_str());
    std::remove(in.minimized.c_str());
  }
  return 0;
}
