// The library interfaces: every corpus document, in both modes and with a
// few switch strings, with and without a settings text, converted through
// the C interface (called from C) and the C++ interface, and compared with
// what the vok tool writes and prints for the same document on standard
// input; and the errors and null pointers the C interface takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c_caller.h"
#include "library_documents.h"
#include "support.h"
#include "vok.h"
#include "vok.hpp"

namespace {

// What the C interface gave, its memory released.
struct CResult {
  long problems = 0;
  bool hasOutput = false;
  std::string output;
  bool hasReport = false;
  std::string report;
};

CResult ConvertWithC(const std::string& doc, const char* switches, const std::string* ini) {
  CResult r;
  char* output = nullptr;
  size_t length = 0;
  char* report = nullptr;
  r.problems = ConvertFromC(doc.data(), doc.size(), switches, ini ? ini->data() : nullptr,
                            ini ? ini->size() : 0, &output, &length, &report);
  if (output != nullptr) {
    r.hasOutput = true;
    r.output.assign(output, length);
    EXPECT_EQ(output[length], '\0');
  }
  if (report != nullptr) {
    r.hasReport = true;
    r.report = report;
  }
  FreeFromC(output);
  FreeFromC(report);
  return r;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// The tool's standard error without what is not a warning of the document:
// the settings file's problems and the closing "not converted" line, whose
// count is kept.
std::string WarningLines(const std::string& err, long* notConverted) {
  const std::string refused = "vok: (standard input): not converted: ";
  std::string lines;
  *notConverted = -1;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(at, end - at);
    if (line.compare(0, refused.size(), refused) == 0) {
      *notConverted = std::stol(line.substr(refused.size()));
    } else if (line.compare(0, 8, "vok.ini:") != 0) {
      lines += line;
    }
    at = end;
  }
  return lines;
}

void ExpectSameAsTool(const Document& doc, const char* switches, const std::string* ini,
                      const vt::ScratchDir& dir) {
  SCOPED_TRACE(doc.name + " with '" + switches + "'" + (ini ? " and the settings text" : ""));
  vt::RunOptions run;
  run.input = doc.bytes;
  run.cwd = dir.path();
  const vt::RunResult tool = vt::RunTool(VOK_BINARY, Words(switches), run);
  ASSERT_EQ(tool.signal, 0);
  long notConverted = -1;
  const std::string warnings = WarningLines(tool.err, &notConverted);

  const CResult c = ConvertWithC(doc.bytes, switches, ini);
  ASSERT_GE(c.problems, 0);
  EXPECT_EQ(c.hasReport, !warnings.empty());
  EXPECT_EQ(c.report, warnings);
  EXPECT_EQ(c.hasOutput, notConverted < 0);
  if (c.hasOutput) {
    EXPECT_EQ(c.output, tool.out);
  } else {
    EXPECT_EQ(c.problems, notConverted);
    EXPECT_EQ(tool.out, "");
  }
  EXPECT_EQ(c.problems == 0, warnings.empty());

  // The C++ interface gives the same.
  vok::Switches parsed;
  ASSERT_TRUE(vok::Switches::Parse(switches, parsed));
  const vok::Settings settings = ini ? vok::Settings::FromIni(*ini) : vok::Settings();
  const vok::Result cpp = vok::Convert(doc.bytes, parsed, settings);
  EXPECT_EQ(cpp.problems, c.problems);
  EXPECT_EQ(cpp.converted, c.hasOutput);
  EXPECT_EQ(cpp.output, c.output);
  EXPECT_EQ(cpp.report, c.report);
}

TEST(Library, ConvertsEveryDocumentAsTheToolConvertsStandardInput) {
  const std::vector<Document> docs = LibraryDocuments();
  ASSERT_GT(docs.size(), 50u);
  const std::string ini = vt::ReadFile(std::string(VOK_SOURCE_DIR) + "/tests/settings/data/vok.ini");
  ASSERT_FALSE(ini.empty());
  struct Pass {
    const std::string* ini;
    std::vector<const char*> switches;
  };
  const Pass passes[] = {
      {nullptr, {"", "-m", "-m -nw -sl", "-f --force", "-m --force -np -nb", "-nsa -w -b"}},
      {&ini, {"-f", "-m", "-m --force -sa"}},
  };
  for (const Pass& pass : passes) {
    vt::ScratchDir dir;
    if (pass.ini != nullptr) {
      ASSERT_TRUE(dir.Write("vok.ini", *pass.ini));
    }
    for (const Document& doc : docs) {
      for (const char* switches : pass.switches) ExpectSameAsTool(doc, switches, pass.ini, dir);
    }
  }
}

TEST(Library, UnusableSwitchesConvertNothing) {
  const char* const bad[] = {"-x",  "-m -o out", "--check", "-",      "-nf",    "-nm",
                             "-n",  "-s",        "-sx",     "--forc", "-m,-nw", "-j2",
                             "-e",  "--",        "-F",      "force",  "-M",     "-nsa -h"};
  const std::string doc = "<vok><ul><l/>x</ul></vok>";
  for (const char* switches : bad) {
    SCOPED_TRACE(switches);
    char* output = reinterpret_cast<char*>(1);
    size_t length = 99;
    char* report = reinterpret_cast<char*>(1);
    EXPECT_EQ(ConvertFromC(doc.data(), doc.size(), switches, nullptr, 0, &output, &length, &report),
              -1);
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(report, nullptr);

    vok::Switches parsed;
    std::string error;
    EXPECT_FALSE(vok::Switches::Parse(switches, parsed, &error));
    EXPECT_NE(error.find("unknown switch '"), std::string::npos) << error;
  }
}

TEST(Library, SwitchesAreSeparatedByAnyBlanks) {
  const std::string doc = "<vok><p>*a*</p><ul><l/>x</ul></vok>";
  const CResult plain = ConvertWithC(doc, "-nw -nsl", nullptr);
  EXPECT_EQ(plain.output, "<vok><p>*a*</p><ul><l/><p>x</p></ul></vok>");
  EXPECT_EQ(ConvertWithC(doc, " \t-nw\n -nsl  ", nullptr).output, plain.output);
  // Null, empty and blank switches are the tool's defaults.
  const CResult defaults = ConvertWithC(doc, "-f", nullptr);
  for (const char* none : {static_cast<const char*>(nullptr), "", "  "}) {
    EXPECT_EQ(ConvertWithC(doc, none, nullptr).output, defaults.output);
  }
}

TEST(Library, NullPointersAreLeftAlone) {
  const std::string doc = "<vok><p>x</vok>";  // problems, converted all the same
  const long problems = ConvertWithC(doc, "--force", nullptr).problems;
  ASSERT_GT(problems, 0);
  struct Case {
    bool output, length, report;
  };
  const Case cases[] = {{false, false, false}, {true, false, false}, {false, true, true},
                        {false, false, true}};
  for (const Case& c : cases) {
    char* output = nullptr;
    size_t length = 0;
    char* report = nullptr;
    EXPECT_EQ(ConvertFromC(doc.data(), doc.size(), "--force", nullptr, 0,
                           c.output ? &output : nullptr, c.length ? &length : nullptr,
                           c.report ? &report : nullptr),
              problems);
    EXPECT_EQ(output != nullptr, c.output);
    EXPECT_EQ(length != 0, c.length && c.output);
    EXPECT_EQ(report != nullptr, c.report);
    FreeFromC(output);
    FreeFromC(report);
  }
  // No input at all is an empty document; a length without input is an error.
  char* report = nullptr;
  EXPECT_EQ(ConvertFromC(nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, &report),
            ConvertWithC("", nullptr, nullptr).problems);
  FreeFromC(report);
  EXPECT_EQ(ConvertFromC(nullptr, 3, nullptr, nullptr, 0, nullptr, nullptr, nullptr), -1);
  // A settings length without a text is the defaults.
  EXPECT_EQ(ConvertFromC("<vok/>", 6, nullptr, nullptr, 40, nullptr, nullptr, nullptr), 0);
  vok_free(nullptr);
  FreeFromC(nullptr);
}

TEST(Library, SettingsTextProblemsAreKeptWithTheSettings) {
  const vok::Settings settings =
      vok::Settings::FromIni("[vokFullTaggingOptions]\nListsConvert=off\n[Nonsense]\n");
  ASSERT_EQ(settings.Problems().size(), 2u);
  EXPECT_EQ(settings.Problems()[0].line, 2);
  EXPECT_EQ(settings.Problems()[1].line, 3);
  EXPECT_TRUE(vok::Settings().Problems().empty());
  // The flag is off as the text says, for this conversion alone.
  const std::string doc = "<vok><ul><l/>x</ul></vok>";
  EXPECT_EQ(vok::Convert(doc, vok::Switches(), settings).output, "<vok><ul><l/><p>x</p></ul></vok>");
  EXPECT_EQ(vok::Convert(doc).output, "<vok><ul><li><p>x</p></li></ul></vok>");
}

}  // namespace
