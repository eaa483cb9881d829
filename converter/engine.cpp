// The engine object: one document's conversion state, the parser run over
// the document with the converter's handlers, and the warnings it draws.
#include "engine.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "messages.h"
#include "state.h"

namespace {

// Counts a warning and prints it as the parser's default reporter does,
// after the document's name when it has one, so that the warnings of a run
// over several files can be told apart.
void OnWarning(long line, char* message, char* detail, bool fatal) {
  // A read error is not a problem of the document: the driver reports it.
  if (!fatal) ++State->problems;
  const WarningReport& report = State->report;
  if (!fatal && report.limit > 0 && State->problems > report.limit) return;
  FILE* stream = report.stream != nullptr ? report.stream : stderr;
  // Whatever the document holds, the warning stays one short line.
  if (report.name != nullptr) std::fprintf(stream, "%s: ", Readable(report.name).c_str());
  std::fprintf(stream, "Warning, on line %lu: %s%s\n", static_cast<unsigned long>(line),
               Readable(message).c_str(), ReadableDetail(detail).c_str());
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
  void CloseAll() {
    while (open_ > 0) {
      std::vector<unsigned long>& name = names_[--open_];
      const long length = static_cast<long>(name.size());
      name.push_back(0);  // as the parser delivers names
      OnEndTag(name.data(), length);
    }
  }

 private:
  std::vector<std::vector<unsigned long>> names_;
  long open_ = 0;
};

EngineParser* ActiveParser() {
  return static_cast<EngineParser*>(State->report.parser);
}

void TrackStartTag(unsigned long* name, long length, pair** attrs, long count) {
  ActiveParser()->Opened(name, length);
  OnStartTag(name, length, attrs, count);
}

void TrackEndTag(unsigned long* name, long length) {
  ActiveParser()->Closed(name, length);
  OnEndTag(name, length);
}

// The closing line of a report that was cut.
void ReportUnshown() {
  const WarningReport& report = State->report;
  if (report.limit <= 0 || State->problems <= report.limit) return;
  FILE* stream = report.stream != nullptr ? report.stream : stderr;
  if (report.name != nullptr) std::fprintf(stream, "%s: ", Readable(report.name).c_str());
  std::fprintf(stream, "%ld more warnings not shown\n", State->problems - report.limit);
}

// Makes an engine's state and output the active ones for as long as it
// converts, and puts back what was active before.
class Activation {
 public:
  Activation(ConversionState* state, OutputBlock* output) : savedState_(State), savedOutput_(Out) {
    State = state;
    Out = output;
  }
  ~Activation() {
    State = savedState_;
    Out = savedOutput_;
  }
  Activation(const Activation&) = delete;
  Activation& operator=(const Activation&) = delete;

 private:
  ConversionState* savedState_;
  OutputBlock* savedOutput_;
};

}  // namespace

void ReportUnknownSwitch(const unsigned long* value, long length) {
  std::string quoted = "\"";
  if (value != nullptr && length > 0) {  // an empty value comes as null
    std::unique_ptr<unsigned char[]> text(
        MxlParser::U32to8Str(const_cast<unsigned long*>(value), length));
    if (text) quoted += reinterpret_cast<const char*>(text.get());
  }
  quoted += "\"";
  const EngineParser* parser = ActiveParser();
  char message[] = "The switch attribute names no mode (none, nofull or nomin): ";
  OnWarning(parser != nullptr ? parser->Line() : 0, message, &quoted[0], false);
}

Engine::Engine(const SettingsStore& settings, ByteSink& out)
    : state_(std::make_unique<ConversionState>()), output_(std::make_unique<OutputBlock>()) {
  output_->sink = &out;
  Activation active(state_.get(), output_.get());
  PrepareConversion(settings);
}

Engine::~Engine() = default;

ConvertResult Engine::Convert(const char* source, const WarningReport& report) {
  Activation active(state_.get(), output_.get());
  State->report = report;
  State->crlfRestored = crlfRestored_;
  ConvertResult result;
  {
    EngineParser parser;
    State->report.parser = &parser;
    // Events on, no tree, strict MicroXML: processing instructions, DOCTYPE
    // and CDATA draw their warnings. Comments are part of the document and
    // are delivered all the same, so that they survive the conversion.
    parser.SetOptions(true, false, false);
    parser.SetCommentDelivery(true);
    // What is not converted is written back as the source spelled it: the
    // references in text, and the tags that stay tags.
    parser.SetSourceSpelling(true);
    State->parser = &parser;
    // The open elements are tracked only when they are to be closed: the
    // common run pays nothing for it.
    parser.SetCallbacks(nullptr, OnWarning, closeAtEnd_ ? TrackStartTag : OnStartTag,
                        closeAtEnd_ ? TrackEndTag : OnEndTag, OnText, nullptr, nullptr, nullptr,
                        OnComment);
    errno = 0;
    parser.ParseFile(source, nullptr);
    if (parser.InputFailed()) result.readError = errno != 0 ? errno : EIO;
    // The parser has reported what it left open; an output that is to be
    // kept all the same is closed, so that it is well-formed.
    if (closeAtEnd_) parser.CloseAll();
    State->report.parser = nullptr;
    State->parser = nullptr;
  }
  FinishConversion();
  ReportUnshown();
  if (State->report.stream != nullptr) std::fflush(State->report.stream);
  result.problems = State->problems;
  result.writeError = output_->sink->Error();
  return result;
}
