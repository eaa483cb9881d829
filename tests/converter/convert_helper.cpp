/*
 * Runs a document held in a string through the engine the tool uses: the text is written to a
 * temporary file, the engine's output is gathered in memory, and its warnings go to a second
 * temporary file that is read back afterwards. Both land in one Conversion. ConvertFragment wraps
 * a fragment in a vok root and cuts the root's tags off again. XmlProblem checks a text with
 * expat.
 */
#include "convert_helper.h"

#include <expat.h>

#include <cstdio>
#include <sstream>

#include "engine.h"

Conversion Convert(const std::string& doc, Direction direction, const SettingsStore& settings,
                   const ConversionFlags& flags, bool restoreCrLf) {
  ConversionOptions options;
  options.fullTagging = direction == Direction::kFull;
  options.minimizing = direction == Direction::kMinimize;
  options.flags = flags;
  // The engine reads from a path, so the document goes into a file; the report file starts empty
  // and is reopened for writing just below.
  vt::TempFile source(doc);
  vt::TempFile report("");
  Conversion result;
  MemorySink out;
  CrLfSink crlf(out);
  {
    // The stream is closed inside this scope, before vt::ReadFile reads the report, so every
    // warning written to it is in the file when it is read.
    FILE* stream = std::fopen(report.path(), "w");
    // With restoreCrLf the engine writes to crlf, which passes on to out, so the output is taken
    // from out either way.
    Engine engine(settings, options, restoreCrLf ? static_cast<ByteSink&>(crlf) : out);
    engine.LineEndsRestored(restoreCrLf);
    WarningReport where;
    where.stream = stream;
    result.problems = engine.Convert(source.path(), where).problems;
    std::fclose(stream);
  }
  result.output = out.Take();
  result.warnings = vt::ReadFile(report.path());
  return result;
}

Conversion Convert(const std::string& doc, Direction direction, const SettingsStore& settings,
                   bool restoreCrLf) {
  return Convert(doc, direction, settings, settings.Flags(), restoreCrLf);
}

std::string ConvertFragment(const std::string& fragment, Direction direction,
                            const SettingsStore& settings) {
  return ConvertFragment(fragment, direction, settings, settings.Flags());
}

std::string ConvertFragment(const std::string& fragment, Direction direction,
                            const SettingsStore& settings, const ConversionFlags& flags) {
  // For the fragment "<ul><l/>a</ul>", the engine converts "<vok><ul><l/>a</ul></vok>", and the 5
  // bytes of "<vok>" and the 6 of "</vok>" are cut off the result.
  std::string out = Convert("<vok>" + fragment + "</vok>", direction, settings, flags).output;
  const std::string open = "<vok>";
  const std::string close = "</vok>";
  // An output shorter than the 11 bytes of the two root tags, or not starting and ending with
  // them, is returned whole behind the marker instead of being cut.
  if (out.size() < open.size() + close.size() || out.compare(0, open.size(), open) != 0 ||
      out.compare(out.size() - close.size(), close.size(), close) != 0) {
    return "(root lost) " + out;
  }
  return out.substr(open.size(), out.size() - open.size() - close.size());
}

std::string XmlProblem(const std::string& text) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  std::string problem;
  // The whole text goes in one call marked as final, so an element left open at the end is
  // reported as an error too.
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_ERROR) {
    std::ostringstream s;
    s << XML_ErrorString(XML_GetErrorCode(parser)) << " at line "
      << XML_GetCurrentLineNumber(parser) << ", column " << XML_GetCurrentColumnNumber(parser);
    problem = s.str();
  }
  XML_ParserFree(parser);
  return problem;
}
