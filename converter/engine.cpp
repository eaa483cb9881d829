// The engine object: one document's conversion state, the parser run over
// the document with the converter's handlers, and the warnings it draws.
#include "engine.h"

#include <cerrno>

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
  if (report.name != nullptr) std::fprintf(stream, "%s: ", report.name);
  std::fprintf(stream, "Warning, on line %lu: %s%s\n", static_cast<unsigned long>(line),
               message != nullptr ? message : "", detail != nullptr ? detail : "");
}

// The closing line of a report that was cut.
void ReportUnshown() {
  const WarningReport& report = State->report;
  if (report.limit <= 0 || State->problems <= report.limit) return;
  FILE* stream = report.stream != nullptr ? report.stream : stderr;
  if (report.name != nullptr) std::fprintf(stream, "%s: ", report.name);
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
  ConvertResult result;
  {
    MxlParser parser;
    // Events on, no tree, strict MicroXML: processing instructions, DOCTYPE
    // and CDATA draw their warnings. Comments are part of the document and
    // are delivered all the same, so that they survive the conversion.
    parser.SetOptions(true, false, false);
    parser.SetCommentDelivery(true);
    // What is not converted is written back as the source spelled it: the
    // references in text, and the tags that stay tags.
    parser.SetSourceSpelling(true);
    State->parser = &parser;
    parser.SetCallbacks(nullptr, OnWarning, OnStartTag, OnEndTag, OnText, nullptr, nullptr, nullptr,
                        OnComment);
    errno = 0;
    parser.ParseFile(source, nullptr);
    if (parser.InputFailed()) result.readError = errno != 0 ? errno : EIO;
    State->parser = nullptr;
  }
  FinishConversion();
  ReportUnshown();
  if (State->report.stream != nullptr) std::fflush(State->report.stream);
  result.problems = State->problems;
  result.writeError = output_->sink->Error();
  return result;
}
