#include "convert_helper.h"

#include <expat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine.h"
#include "mxlparser.h"

namespace {

// Holds the document in a temporary file for the parser, removed afterwards.
class TempDocument {
 public:
  explicit TempDocument(const std::string& text) {
    char name[] = "/tmp/vok_engine_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return;
    path_ = name;
    FILE* f = fdopen(fd, "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  ~TempDocument() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  TempDocument(const TempDocument&) = delete;
  TempDocument& operator=(const TempDocument&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// An in-memory stream whose text is read after it is closed.
class MemoryStream {
 public:
  MemoryStream() { stream_ = open_memstream(&data_, &size_); }
  ~MemoryStream() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(data_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  FILE* stream() const { return stream_; }
  std::string Take() {
    std::fclose(stream_);
    stream_ = nullptr;
    return std::string(data_ != nullptr ? data_ : "", size_);
  }

 private:
  FILE* stream_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

Conversion Convert(const std::string& doc, Direction direction, SettingsStore& settings) {
  FullTagging = direction == Direction::kFull;
  Minimizing = direction == Direction::kMinimize;
  TempDocument source(doc);
  MemoryStream out;
  MemoryStream report;
  FILE* savedReport = MxlParser::OutFile;
  MxlParser::OutFile = report.stream();
  OutputStream = out.stream();
  BeginConversion(settings);
  {
    MxlParser parser;
    parser.SetOptions(true, false, false);
    parser.SetCommentDelivery(true);
    parser.SetCallbacks(nullptr, nullptr, OnStartTag, OnEndTag, OnText, nullptr, nullptr, nullptr,
                        OnComment);
    parser.ParseFile(source.path(), nullptr);
  }
  EndConversion();
  OutputStream = nullptr;
  MxlParser::OutFile = savedReport;
  Conversion result;
  result.output = out.Take();
  result.warnings = report.Take();
  return result;
}

std::string ConvertFragment(const std::string& fragment, Direction direction,
                            SettingsStore& settings) {
  std::string out = Convert("<vok>" + fragment + "</vok>", direction, settings).output;
  const std::string open = "<vok>";
  const std::string close = "</vok>";
  if (out.size() < open.size() + close.size() || out.compare(0, open.size(), open) != 0 ||
      out.compare(out.size() - close.size(), close.size(), close) != 0) {
    return "(root lost) " + out;
  }
  return out.substr(open.size(), out.size() - open.size() - close.size());
}

void ResetFlags() {
  for (bool* flag :
       {&AddPTagsInBlocks, &BlankLinesInTextConvert, &ListsConvert, &PairListsConvert,
        &TablesConvert, &WikiSymbolsConvert, &RemovePTagsFromBlocks,
        &TextEndStartTagsToBlanklinesConvert, &ListsToShortTagsConvert,
        &PairListsToShortTagsConvert, &TablesToShortTagsConvert, &InlineTagsToWikiSymbolsConvert}) {
    *flag = true;
  }
}

std::string XmlProblem(const std::string& text) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  std::string problem;
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_ERROR) {
    std::ostringstream s;
    s << XML_ErrorString(XML_GetErrorCode(parser)) << " at line "
      << XML_GetCurrentLineNumber(parser) << ", column " << XML_GetCurrentColumnNumber(parser);
    problem = s.str();
  }
  XML_ParserFree(parser);
  return problem;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
