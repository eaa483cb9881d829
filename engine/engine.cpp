// The engine object: one document's conversion state, the parser run over
// the document with the converter's handlers, and the warnings it draws.
#include "engine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversion.h"
#include "messages.h"

namespace {

// What one read of a file the engine is given asks for.
constexpr std::size_t kReadBlock = std::size_t(1) << 16;

ConversionState& StateOf(void* conversion) {
  return *static_cast<ConversionState*>(conversion);
}

void OnWarning(void* conversion, long line, char* message, char* detail, bool fatal) {
  StateOf(conversion).Warn(line, message, detail, fatal);
}

// The parser the engine runs: it tells the line it has reached, and keeps
// the names of the elements it has opened and not yet closed, so that a
// document whose end tags were lost (swallowed by a refused reference, or
// never written) can still be closed at its end.
class EngineParser : public MxlParser {
 public:
  long Line() const { return LineNumber; }

  void Opened(const unsigned long* name, long length) {
    if (static_cast<std::size_t>(open_) == names_.size()) names_.emplace_back();
    names_[open_++].assign(name, name + length);  // storage reused from tag to tag
  }
  // An end tag closes the innermost open element of its name and, as the
  // parser's recovery from a mismatch does, every element inside it.
  void Closed(const unsigned long* name, long length) {
    for (long i = open_; i > 0; --i) {
      const std::vector<unsigned long>& open = names_[i - 1];
      if (static_cast<long>(open.size()) == length && std::equal(open.begin(), open.end(), name)) {
        open_ = i - 1;
        return;
      }
    }
  }
  // Delivers an end tag for every element still open, innermost first.
  void CloseAll(ConversionState& state) {
    while (open_ > 0) {
      std::vector<unsigned long>& name = names_[--open_];
      const long length = static_cast<long>(name.size());
      name.push_back(0);  // as the parser delivers names
      state.HandleEndTag(name.data(), length);
    }
  }

 private:
  std::vector<std::vector<unsigned long>> names_;
  long open_ = 0;
};

EngineParser* ParserOf(const ConversionState& state) {
  return static_cast<EngineParser*>(state.report.parser);
}

void TrackStartTag(void* conversion, unsigned long* name, long length, pair** attrs, long count) {
  ParserOf(StateOf(conversion))->Opened(name, length);
  StateOf(conversion).HandleStartTag(name, length, attrs, count);
}

void TrackEndTag(void* conversion, unsigned long* name, long length) {
  ParserOf(StateOf(conversion))->Closed(name, length);
  StateOf(conversion).HandleEndTag(name, length);
}

// The closing line of a report that was cut.
void ReportUnshown(const ConversionState& state) {
  const WarningReport& report = state.report;
  if (report.limit <= 0 || state.problems <= report.limit) return;
  FILE* stream = report.stream != nullptr ? report.stream : stderr;
  if (report.name != nullptr) std::fprintf(stream, "%s: ", Readable(report.name).c_str());
  std::fprintf(stream, "%ld more warnings not shown\n", state.problems - report.limit);
}

}  // namespace

// Counts a warning and prints it as the parser's default reporter does,
// after the document's name when it has one, so that the warnings of a run
// over several files can be told apart.
void ConversionState::Warn(long line, const char* message, const char* detail, bool fatal) {
  // A read error is not a problem of the document: the driver reports it.
  if (!fatal) ++problems;
  if (!fatal && report.limit > 0 && problems > report.limit) return;
  FILE* stream = report.stream != nullptr ? report.stream : stderr;
  // Whatever the document holds, the warning stays one short line.
  if (report.name != nullptr) std::fprintf(stream, "%s: ", Readable(report.name).c_str());
  std::fprintf(stream, "Warning, on line %lu: %s%s\n", static_cast<unsigned long>(line),
               Readable(message).c_str(), ReadableDetail(detail).c_str());
}

void ConversionState::ReportUnknownSwitch(const unsigned long* value, long length) {
  std::string quoted = "\"";
  if (value != nullptr && length > 0) {  // an empty value comes as null
    std::unique_ptr<unsigned char[]> text(
        MxlParser::U32to8Str(const_cast<unsigned long*>(value), length));
    if (text) quoted += reinterpret_cast<const char*>(text.get());
  }
  quoted += "\"";
  const EngineParser* reader = ParserOf(*this);
  Warn(reader != nullptr ? reader->Line() : 0,
       "The switch attribute names no mode (none, nofull or nomin): ", quoted.c_str(), false);
}

Engine::Engine(const SettingsStore& settings, const ConversionOptions& options, ByteSink& out)
    // Default-initialised, not value-initialised: the output blocks' bytes
    // are written before they are read, and zeroing them (and the rest of
    // the state) would cost a small document more than its conversion.
    : state_(new ConversionState), output_(new OutputBlock) {
  output_->sink = &out;
  state_->Out = output_.get();
  state_->FullTagging = options.fullTagging;
  state_->Minimizing = options.minimizing;
  state_->flags = options.flags;
  state_->PrepareConversion(settings);
}

Engine::~Engine() = default;

template <typename Feed>
ConvertResult Engine::Run(const WarningReport& report, Feed feed) {
  ConversionState& state = *state_;
  state.report = report;
  state.crlfRestored = crlfRestored_;
  ConvertResult result;
  {
    EngineParser parser;
    state.report.parser = &parser;
    // Events on, no tree, strict MicroXML: processing instructions, DOCTYPE
    // and CDATA draw their warnings. Comments are part of the document and
    // are delivered all the same, so that they survive the conversion.
    parser.SetOptions(true, false, false);
    parser.SetCommentDelivery(true);
    // What is not converted is written back as the source spelled it: the
    // references in text, and the tags that stay tags.
    parser.SetSourceSpelling(true);
    state.parser = &parser;
    // The open elements are tracked only when they are to be closed: the
    // common run pays nothing for it.
    parser.SetContextCallbacks(&state, OnWarning, closeAtEnd_ ? TrackStartTag : OnStartTag,
                               closeAtEnd_ ? TrackEndTag : OnEndTag, nullptr, nullptr, nullptr,
                               nullptr, OnComment);
    // Text as UTF-8: escaped and copied as the bytes it is, often straight
    // from the parser's input, never widened to code points.
    parser.SetUtf8Callbacks(&state, nullptr, nullptr, OnText);
    errno = 0;
    const int fedError = feed(parser);
    if (parser.InputFailed()) {
      result.readError = errno != 0 ? errno : EIO;
    } else {
      result.readError = fedError;
    }
    // The parser has reported what it left open; an output that is to be
    // kept all the same is closed, so that it is well-formed.
    if (closeAtEnd_) parser.CloseAll(state);
    state.report.parser = nullptr;
    state.parser = nullptr;
  }
  state.FinishConversion();
  ReportUnshown(state);
  if (state.report.stream != nullptr) std::fflush(state.report.stream);
  result.problems = state.problems;
  result.writeError = output_->sink->Error();
  return result;
}

ConvertResult Engine::Convert(const char* source, const WarningReport& report) {
  return Run(report, [source](EngineParser& parser) {
    parser.ParseFile(source, nullptr);
    return 0;
  });
}

ConvertResult Engine::ConvertOpenFile(int fd, std::size_t offset, const char* name,
                                      const WarningReport& report) {
  return Run(report, [this, fd, offset, name](EngineParser& parser) {
    // Uninitialised: each read fills what the parser is given.
    std::unique_ptr<char[]> block(new char[kReadBlock]);
    std::size_t at = offset;
    for (;;) {
      const ssize_t n = pread(fd, block.get(), kReadBlock, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // As a read error of a file the parser opened itself: the line it
        // left half read is dropped, and nothing after it is delivered.
        const int err = errno != 0 ? errno : EIO;
        state_->Warn(parser.Line(), "Error reading from ", name != nullptr ? name : "", true);
        parser.Reset();
        return err;
      }
      const std::size_t got = static_cast<std::size_t>(n);
      if (got > 0) parser.Parse(block.get(), got, false);
      // A regular file reads short only at its end.
      if (got < kReadBlock) break;
      at += got;
    }
    parser.Parse(nullptr, 0, true);
    return 0;
  });
}

ConvertResult Engine::ConvertBytes(const char* data, std::size_t size,
                                   const WarningReport& report) {
  return Run(report, [data, size](EngineParser& parser) {
    parser.Parse(data, size, true);
    return 0;
  });
}
