// The conversion engine: rewrites one document's events as its full-tagged
// or minimized form and writes the bytes to a sink. The driver, the library
// interface, the tests, the fuzzer and the benchmark all convert through
// Engine.
#ifndef VOK_ENGINE_ENGINE_H
#define VOK_ENGINE_ENGINE_H

#include <cstddef>
#include <cstdio>
#include <memory>

#include "mxlparser.h"
#include "settings.h"
#include "sinks.h"

// What the switches set for one conversion: the mode (exactly one of the
// two; the root element's "switch" attribute may suspend either for the
// document) and the twelve conversion flags, which start as the settings
// file left them.
struct ConversionOptions {
  bool fullTagging = true;
  bool minimizing = false;
  ConversionFlags flags;

  ConversionOptions() = default;
  explicit ConversionOptions(const SettingsStore& settings) : flags(settings.Flags()) {}
};

// Applies one conversion switch, spelled exactly: -f and -m (the mode),
// -p, -b, -w, -sa, -sl, -sp, -st (a conversion on) and each of these but
// the mode with "n" after the dash (off). False, with options unchanged,
// for anything else. The tool and the library read switches with it.
bool ApplyConversionSwitch(const char* spelling, ConversionOptions& options);

struct ConversionState;
struct OutputBlock;

// Where the warnings of one document go, and the name that starts each of
// their lines ("notes.mxd: Warning, on line 9: ..."); no name, no prefix.
struct WarningReport {
  FILE* stream = nullptr;  // null: standard error
  const char* name = nullptr;
  // At most this many warning lines; the rest are counted in one closing
  // line. 0: no limit.
  long limit = 0;
  // Set by the engine while it converts: the parser whose current line the
  // engine's own warnings carry.
  MxlParser* parser = nullptr;
};

struct ConvertResult {
  long problems = 0;   // warnings the reading of the document drew
  int readError = 0;   // errno when the source could not be opened or read to its end
  int writeError = 0;  // errno of the first write the sink could not take
};

// Owns the state of one document's conversion and hands it to the parser
// as its handlers' user data: engines in several threads at once share
// nothing but the settings, which they only read.
class Engine {
 public:
  Engine(const SettingsStore& settings, const ConversionOptions& options, ByteSink& out);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Converts the named file (standard input when source is null) in the
  // mode and with the conversion flags as they stand. Everything converted
  // reaches the sink, even when the document drew warnings: whether to keep
  // it is the caller's decision. Call once per engine.
  ConvertResult Convert(const char* source, const WarningReport& report = WarningReport());
  // The same for a regular file the caller has open: fd (not taken over) is
  // read from offset on with pread, so its own offset does not move. name
  // is the file's name for the warning a read error draws.
  ConvertResult ConvertOpenFile(int fd, std::size_t offset, const char* name,
                                const WarningReport& report = WarningReport());
  // The same for a document held in memory (size bytes at data).
  ConvertResult ConvertBytes(const char* data, std::size_t size,
                             const WarningReport& report = WarningReport());

  // Whether elements the input leaves open (their end tags lost or never
  // written) are closed at its end, so that an output kept in spite of its
  // problems is well-formed. Off: the output ends where the input did.
  void CloseOpenElementsAtEnd(bool close) { closeAtEnd_ = close; }

  // Whether the sink turns every line feed it is given into CR LF (a
  // document whose first line ends in CR LF). Markup copied from the source
  // is then written with line feeds where the source had CR LF, and as it
  // stands otherwise, so that it comes back byte for byte either way.
  void LineEndsRestored(bool restored) { crlfRestored_ = restored; }

 private:
  // Runs the parser over the document, as the tool does for a file, and
  // finishes the conversion.
  template <typename Feed>
  ConvertResult Run(const WarningReport& report, Feed feed);

  bool closeAtEnd_ = false;
  bool crlfRestored_ = false;
  std::unique_ptr<ConversionState> state_;
  std::unique_ptr<OutputBlock> output_;
};

// The handlers the engine registers with the parser: conversion is the
// parser's user data, the ConversionState of the document.
void OnStartTag(void* conversion, unsigned long* name, long length, pair** attrs, long count);
void OnEndTag(void* conversion, unsigned long* name, long length);
// Text comes as UTF-8 (the parser's UTF-8 text handler).
void OnText(void* conversion, const char* text, std::size_t length);
void OnComment(void* conversion, char* text);

#endif  // VOK_ENGINE_ENGINE_H
