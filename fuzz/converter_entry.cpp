// The converter's fuzz entry point: both conversions over any input, and the
// promise that a well-formed source gives well-formed output.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "fuzz_entries.h"
#include "mem_input.h"
#include "mxlparser.h"
#include "settings.h"

namespace {

FILE* NullStream() {
  static FILE* stream = fopen("/dev/null", "w");
  return stream;
}

// How a document parsed: its first warning, whether its elements balance
// (exactly one root, every element ended, nothing after the root), and
// whether its root is the vocabulary's root element.
struct Check {
  long warnings = 0;
  std::string first_warning;
  long depth = 0;
  long roots = 0;
  bool unbalanced = false;
  bool vok_root = false;
  std::vector<std::string> attributes;  // "name=value", sorted once parsed
  std::vector<std::string> comments;    // in document order

  bool WellFormed() const { return warnings == 0 && roots == 1 && depth == 0 && !unbalanced; }
};

Check* g_check = nullptr;  // the handlers have no user-data argument

void CountWarning(long line, char* message, char* detail, bool) {
  if (g_check == nullptr) return;
  if (g_check->warnings++ == 0) {
    g_check->first_warning =
        "line " + std::to_string(line) + ": " + (message ? message : "") + (detail ? detail : "");
  }
}

bool IsVok(const unsigned long* name, long length) {
  static const char kVok[] = "vok";
  if (length != 3) return false;
  for (int i = 0; i < 3; ++i) {
    if ((name[i] | 0x20) != static_cast<unsigned long>(kVok[i])) return false;
  }
  return true;
}

std::string Utf8(unsigned long* values, long count) {
  std::unique_ptr<unsigned char[]> s(MxlParser::U32to8Str(values, count));
  return s ? std::string(reinterpret_cast<char*>(s.get())) : std::string();
}

void CountStart(unsigned long* name, long length, pair** attrs, long count) {
  if (g_check->depth == 0) {
    if (++g_check->roots > 1) g_check->unbalanced = true;
    g_check->vok_root = IsVok(name, length);
  }
  ++g_check->depth;
  for (long i = 0; attrs != nullptr && i < count; ++i) {
    g_check->attributes.push_back(Utf8(attrs[i]->name, attrs[i]->namelen) + "=" +
                                  Utf8(attrs[i]->val, attrs[i]->vallen));
  }
}

void CountEnd(unsigned long*, long) {
  if (--g_check->depth < 0) g_check->unbalanced = true;
}

void IgnoreText(unsigned long*, long) {}
void KeepComment(char* text) {
  g_check->comments.push_back(text ? text : "");
}

Check Examine(const char* path) {
  Check check;
  g_check = &check;
  MxlParser parser;
  parser.SetOptions(true, false, false);
  parser.SetCommentDelivery(true);
  parser.SetCallbacks(nullptr, CountWarning, CountStart, CountEnd, IgnoreText, nullptr, nullptr,
                      nullptr, KeepComment);
  parser.ParseFile(path, nullptr);
  g_check = nullptr;
  std::sort(check.attributes.begin(), check.attributes.end());
  return check;
}

// One conversion of source into output, through the engine the tool runs.
void Convert(SettingsStore& settings, const char* source, MemFile& output, bool full) {
  FullTagging = full;
  Minimizing = !full;
  MemorySink sink;
  WarningReport report;
  report.stream = NullStream();
  Engine engine(settings, sink);
  engine.Convert(source, report);
  const std::string& bytes = sink.Bytes();
  output.Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

SettingsStore& Settings() {
  static SettingsStore settings;
  static bool loaded = false;
  if (!loaded) {
    settings.LoadDefaults();
    loaded = true;
  }
  return settings;
}

}  // namespace

int FuzzConverter(const uint8_t* data, size_t size) {
  static MemFile input("vok-fuzz-source");
  static MemFile full("vok-fuzz-full");
  static MemFile minimized("vok-fuzz-min");
  static MemFile again("vok-fuzz-again");
  if (!input.Load(data, size)) return 0;  // no memory file: nothing to test
  MxlParser::OutFile = NullStream();
  SettingsStore& settings = Settings();
  // The flags are run-wide; a converted document must not leave them changed.
  settings.LoadDefaults();

  // The promise covers the vocabulary's documents: a root other than vok is
  // an ordinary element to the converter, which may turn it into symbols or
  // unwrap it like any paragraph.
  const Check source = Examine(input.path());
  const bool well_formed = source.WellFormed() && source.vok_root;
  Convert(settings, input.path(), full, true);
  Convert(settings, input.path(), minimized, false);
  Convert(settings, full.path(), again, false);
  FullTagging = true;
  Minimizing = false;

  if (!well_formed) return 0;
  int failures = 0;
  struct Output {
    const char* what;
    const MemFile& file;
  };
  for (const Output& out : {Output{"full tagging", full}, Output{"minimizing", minimized},
                            Output{"minimizing the full-tagged form", again}}) {
    Check check = Examine(out.file.path());
    if (!check.WellFormed()) {
      fprintf(stderr,
              "FuzzConverter: %s turned a well-formed document into one that is not "
              "(%ld warnings%s%s, %ld roots, depth %ld at the end)\n",
              out.what, check.warnings, check.warnings ? ", first: " : "",
              check.first_warning.c_str(), check.roots, check.depth);
      ++failures;
    } else if (check.attributes != source.attributes) {
      fprintf(stderr, "FuzzConverter: %s lost, added or changed an attribute\n", out.what);
      ++failures;
    } else if (check.comments != source.comments) {
      fprintf(stderr, "FuzzConverter: %s lost, added, changed or reordered a comment\n", out.what);
      ++failures;
    }
  }
  return failures;
}
