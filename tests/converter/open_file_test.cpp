// A file the caller has open converts as the same file named: the same
// bytes, warnings and problems, from any offset, in blocks or at once, and
// the caller's descriptor keeps its offset.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "engine.h"
#include "support.h"

namespace {

// What one conversion yields: the converted bytes, the text of the warning report, the problem
// count and the read error code (0 when reading succeeded, EISDIR for a directory below).
struct Result {
  std::string output;
  std::string warnings;
  long problems = 0;
  int readError = 0;
};

// Converts path by name (fd -1) or through fd from offset, minimizing or not.
Result ConvertWith(const SettingsStore& settings, bool minimize, const char* path, int fd,
                   std::size_t offset) {
  ConversionOptions options(settings);
  options.fullTagging = !minimize;
  options.minimizing = minimize;
  // The report file starts empty; warnings are written to it through a stdio stream and read back
  // only after that stream is closed.
  vt::TempFile report("");
  MemorySink out;
  Result result;
  {
    FILE* stream = std::fopen(report.path(), "w");
    Engine engine(settings, options, out);
    WarningReport where;
    where.stream = stream;
    where.name = "doc.mxd";
    ConvertResult r = fd < 0 ? engine.Convert(path, where)
                             : engine.ConvertOpenFile(fd, offset, path, where);
    result.problems = r.problems;
    result.readError = r.readError;
    // Closing here flushes the stream, so ReadFile below sees every warning; the engine also goes
    // out of scope before the output is taken.
    std::fclose(stream);
  }
  result.output = out.Take();
  result.warnings = vt::ReadFile(report.path());
  return result;
}

// Repeats a two-paragraph div holding a two-byte UTF-8 character until the text passes 200000
// bytes, so reading takes several blocks.
std::string ManyParagraphs() {
  std::string doc = "<vok>";
  // Past one read block, with a character cut at the block boundary likely.
  while (doc.size() < 200000) doc += "<div>caf\xC3\xA9 *bold*\n\ntext</div>\n";
  return doc + "</vok>\n";
}

TEST(OpenFileConversion, ConvertsAsTheNamedFile) {
  struct Case {
    const char* name;
    bool minimize;
    std::string doc;
  };
  const Case kCases[] = {
      {"plain", false, "<vok><ul><l/>a *b*</ul></vok>\n"},
      {"minimizing", true, "<vok><ul><li><p>a <b>b</b></p></li></ul></vok>\n"},
      {"warnings", false, "<vok><p>a &bogus; b</q>\n<?pi?></vok>"},
      {"cut off", false, "<vok><p>open"},
      {"CR LF", false, "<vok>\r\n<p>a\r\n\r\nb</p>\r\n</vok>\r\n"},
      {"empty", false, ""},
      {"past one read block", false, ManyParagraphs()},
      {"past one read block, minimizing", true, ManyParagraphs()},
  };
  SettingsStore settings;
  settings.LoadDefaults();
  // The second file holds these bytes and then the document, so converting it from offset
  // prefix.size() must match converting the whole file from 0.
  const std::string prefix = "bytes before the document";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    vt::TempFile whole(c.doc);
    vt::TempFile after(prefix + c.doc);
    // The conversion by name is the reference that every open-file conversion must reproduce.
    const Result named = ConvertWith(settings, c.minimize, whole.path(), -1, 0);
    for (const vt::TempFile* file : {&whole, &after}) {
      const std::size_t offset = file == &after ? prefix.size() : 0;
      SCOPED_TRACE(offset);
      const int fd = open(file->path(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      // Offset 3 differs from both read offsets (0 and the prefix length), so the engine has to
      // read from the offset it is given, and the check after the call shows that the descriptor's
      // own position is unchanged.
      ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
      const Result given = ConvertWith(settings, c.minimize, file->path(), fd, offset);
      EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3) << "the descriptor's offset moved";
      close(fd);
      EXPECT_EQ(given.output, named.output);
      EXPECT_EQ(given.warnings, named.warnings);
      EXPECT_EQ(given.problems, named.problems);
      // Holds for every case, including the empty and the cut-off documents.
      EXPECT_EQ(given.readError, 0);
    }
  }
}

TEST(OpenFileConversion, AReadErrorIsToldAsForANamedFile) {
  SettingsStore settings;
  settings.LoadDefaults();
  vt::ScratchDir dir;
  // A directory opens but cannot be read, so both ways of converting must report the same error,
  // warnings and output.
  const Result named = ConvertWith(settings, false, dir.path().c_str(), -1, 0);
  const int fd = open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const Result given = ConvertWith(settings, false, dir.path().c_str(), fd, 0);
  close(fd);
  EXPECT_EQ(named.readError, EISDIR);
  EXPECT_EQ(given.readError, EISDIR);
  EXPECT_EQ(given.warnings, named.warnings);
  EXPECT_NE(given.warnings.find("Error reading from"), std::string::npos);
  EXPECT_EQ(given.output, named.output);
}

}  // namespace
