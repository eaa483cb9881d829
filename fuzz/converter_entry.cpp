// The converter's fuzz entry point: both conversions over any input, the
// promise that a well-formed source gives well-formed output, that full
// tagging changes nothing it wrote itself, that minimizing loses nothing
// full tagging keeps, and the round trip: minimizing a full-tagged document
// and full tagging the result gives that document back.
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
// (exactly one root, every element ended, nothing after the root), its
// attributes and comments, and the trace of all its events.
struct Check {
  long warnings = 0;
  std::string first_warning;
  long depth = 0;
  long roots = 0;
  bool unbalanced = false;
  std::vector<std::string> attributes;  // "name=value", sorted once parsed
  std::vector<std::string> comments;    // in document order
  std::string trace;                    // every event, in order
  std::vector<std::string> open;        // names of the open elements
  bool nestedParagraph = false;         // a p element directly inside a p element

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

std::string Utf8(unsigned long* values, long count) {
  std::unique_ptr<unsigned char[]> s(MxlParser::U32to8Str(values, count));
  return s ? std::string(reinterpret_cast<char*>(s.get())) : std::string();
}

void CountStart(unsigned long* name, long length, pair** attrs, long count) {
  if (g_check->depth == 0) {
    if (++g_check->roots > 1) g_check->unbalanced = true;
  }
  ++g_check->depth;
  const std::string element = Utf8(name, length);
  if (element == "p" && !g_check->open.empty() && g_check->open.back() == "p") {
    g_check->nestedParagraph = true;
  }
  g_check->open.push_back(element);
  g_check->trace += "|S:" + element;
  for (long i = 0; attrs != nullptr && i < count; ++i) {
    std::string attribute =
        Utf8(attrs[i]->name, attrs[i]->namelen) + "=" + Utf8(attrs[i]->val, attrs[i]->vallen);
    g_check->trace += " " + attribute;
    g_check->attributes.push_back(attribute);
  }
}

void CountEnd(unsigned long* name, long length) {
  if (--g_check->depth < 0) g_check->unbalanced = true;
  if (!g_check->open.empty()) g_check->open.pop_back();
  g_check->trace += "|E:" + Utf8(name, length);
}

void KeepText(unsigned long* text, long length) {
  g_check->trace += "|T:" + Utf8(text, length);
}
void KeepComment(char* text) {
  g_check->comments.push_back(text ? text : "");
  g_check->trace += "|C:" + std::string(text ? text : "");
}

Check Examine(const char* path) {
  Check check;
  g_check = &check;
  MxlParser parser;
  parser.SetOptions(true, false, false);
  parser.SetCommentDelivery(true);
  parser.SetCallbacks(nullptr, CountWarning, CountStart, CountEnd, KeepText, nullptr, nullptr,
                      nullptr, KeepComment);
  parser.ParseFile(path, nullptr);
  g_check = nullptr;
  std::sort(check.attributes.begin(), check.attributes.end());
  return check;
}

// One conversion of source into output, through the engine the tool runs;
// returns the output's bytes.
std::string Convert(SettingsStore& settings, const char* source, MemFile& output, bool full) {
  ConversionOptions options(settings);
  options.fullTagging = full;
  options.minimizing = !full;
  MemorySink sink;
  WarningReport report;
  report.stream = NullStream();
  {
    Engine engine(settings, options, sink);
    engine.Convert(source, report);
  }
  std::string bytes = sink.Take();
  output.Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return bytes;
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
  static MemFile back("vok-fuzz-back");
  if (!input.Load(data, size)) return 0;  // no memory file: nothing to test
  MxlParser::OutFile = NullStream();
  SettingsStore& settings = Settings();

  const Check source = Examine(input.path());
  const std::string fullBytes = Convert(settings, input.path(), full, true);
  const std::string minimizedBytes = Convert(settings, input.path(), minimized, false);
  const std::string againBytes = Convert(settings, full.path(), again, false);
  const std::string backBytes = Convert(settings, again.path(), back, true);

  int failures = 0;
  struct Output {
    const char* what;
    const MemFile& file;
    const std::string& bytes;
  };
  const Output outputs[] = {{"full tagging", full, fullBytes},
                            {"minimizing", minimized, minimizedBytes},
                            {"minimizing the full-tagged form", again, againBytes}};
  // Whatever the input, no conversion writes a NUL byte.
  for (const Output& out : outputs) {
    if (out.bytes.find('\0') != std::string::npos) {
      fprintf(stderr, "FuzzConverter: %s wrote a NUL byte\n", out.what);
      ++failures;
    }
  }

  // The promise covers every document that draws no warning, whatever its
  // root element.
  if (!source.WellFormed()) return failures;
  bool fullNestsParagraphs = false;
  for (const Output& out : outputs) {
    Check check = Examine(out.file.path());
    if (&out.file == &full) fullNestsParagraphs = check.nestedParagraph;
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
  if (failures != 0) return failures;

  // Minimizing writes a symbol, a short tag or no tag only where full tagging
  // reads the same markup back at the same place: full tagging the minimized
  // full-tagged form gives that form back. An element without content
  // reaches minimizing as the same events whether it was written <x/> or
  // <x></x>, and a tag minimizing writes anew may be spelled otherwise than
  // its source, so the two are compared as documents when their bytes
  // differ. A full-tagged form with a paragraph directly inside another
  // (full tagging makes one when a short tag for a paragraph follows text in
  // an item, as in <l/>text<d/>more) is left out: minimizing writes the inner
  // paragraph as a <p>, which full tagging splits at a blank line where the
  // short tag's paragraph was not split.
  auto sameDocument = [](const std::string& a, const MemFile& aFile, const std::string& b,
                         const MemFile& bFile) {
    return a == b || Examine(aFile.path()).trace == Examine(bFile.path()).trace;
  };

  // Full tagging is idempotent: what it wrote, it leaves byte for byte.
  static MemFile refull("vok-fuzz-refull");
  const std::string refullBytes = Convert(settings, full.path(), refull, true);
  if (refullBytes != fullBytes) {
    fprintf(stderr,
            "FuzzConverter: full tagging changes what it wrote\n  once:  %s\n  twice: %s\n",
            fullBytes.c_str(), refullBytes.c_str());
    ++failures;
  }
  // Minimizing loses nothing full tagging keeps: full tagging the minimized
  // source gives the same document (elements, attributes, characters,
  // comments) as full tagging the source.
  static MemFile fromMin("vok-fuzz-from-min");
  const std::string fromMinBytes = Convert(settings, minimized.path(), fromMin, true);
  if (!sameDocument(fromMinBytes, fromMin, fullBytes, full)) {
    fprintf(stderr,
            "FuzzConverter: full tagging the minimized source gives another document than "
            "full tagging the source\n  full:     %s\n  min:      %s\n  min full: %s\n",
            fullBytes.c_str(), minimizedBytes.c_str(), fromMinBytes.c_str());
    ++failures;
  }
  if (failures != 0) return failures;
  if (!fullNestsParagraphs && !sameDocument(backBytes, back, fullBytes, full)) {
    fprintf(stderr,
            "FuzzConverter: full tagging the minimized form does not give the full-tagged "
            "form back\n  full:  %s\n  min:   %s\n  again: %s\n",
            fullBytes.c_str(), againBytes.c_str(), backBytes.c_str());
    ++failures;
  }
  return failures;
}
