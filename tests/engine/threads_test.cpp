// Conversions and parses in several threads at once: every thread converts
// and parses its own share of the corpus, in both modes, through the C++
// and the C interfaces and with settings shared between the threads, round
// after round, and every result must equal the one the same work gave
// alone. Built and run under ThreadSanitizer too (VOK_TSAN), which reports
// any state two conversions share.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "library_documents.h"
#include "mxlparser.h"
#include "vok.h"
#include "vok.hpp"

namespace {

// The events of a parse, as one text, through handlers with context and a
// report stream of the parser's own.
struct Trace {
  std::string text;
};

void OnStart(void* trace, unsigned long* name, long length, pair**, long count) {
  std::string& t = static_cast<Trace*>(trace)->text;
  t += "<" + std::to_string(length) + ":" + std::to_string(count);
  if (length > 0) t += static_cast<char>(name[0] & 0x7F);
}
void OnEnd(void* trace, unsigned long*, long length) {
  static_cast<Trace*>(trace)->text += ">" + std::to_string(length);
}
void OnText(void* trace, unsigned long* text, long length) {
  std::string& t = static_cast<Trace*>(trace)->text;
  t += "#" + std::to_string(length);
  for (long i = 0; i < length; ++i) t += static_cast<char>(text[i] & 0x7F);
}
void OnError(void* trace, long line, char* message, char*, bool) {
  static_cast<Trace*>(trace)->text += "!" + std::to_string(line) + message;
}

std::string Parse(const std::string& doc) {
  Trace trace;
  char* report = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&report, &size);
  {
    MxlParser parser;
    parser.SetOptions(true, false, false);
    parser.SetReportStream(stream);
    parser.SetContextCallbacks(&trace, OnError, OnStart, OnEnd, OnText, nullptr, nullptr, nullptr,
                               nullptr);
    parser.Parse(doc.data(), doc.size(), true);
  }
  std::fclose(stream);
  std::free(report);
  return trace.text;
}

const char* const kSwitches[] = {"-f", "-m", "-m -nw -sl --force"};
const char kIni[] = "[vokFullTaggingOptions]\nTablesConvert=no\n[WikiSymbolReplacement]\n~=s\n";

// All the work one document gives: its parse, and its conversions with each
// switch string, with the default settings and with shared ones, through
// both interfaces.
std::string Work(const std::string& doc, const vok::Settings& shared) {
  std::string all = Parse(doc) + "\n";
  for (const char* text : kSwitches) {
    vok::Switches switches;
    vok::Switches::Parse(text, switches);
    for (const vok::Settings* settings : {static_cast<const vok::Settings*>(nullptr), &shared}) {
      const vok::Result r = settings ? vok::Convert(doc, switches, *settings)
                                     : vok::Convert(doc, switches);
      all += std::to_string(r.problems) + (r.converted ? "+" : "-") + r.output + "|" + r.report;
    }
    char* output = nullptr;
    size_t length = 0;
    char* report = nullptr;
    const long problems = vok_convert(doc.data(), doc.size(), text, kIni, sizeof kIni - 1, &output,
                                      &length, &report);
    all += std::to_string(problems) + (output ? std::string(output, length) : "(none)") +
           (report ? report : "") + "\n";
    vok_free(output);
    vok_free(report);
  }
  return all;
}

TEST(ConvertThreads, ThreadsConvertAndParseAsOneAfterTheOther) {
  const std::vector<Document> docs = LibraryDocuments();
  ASSERT_GT(docs.size(), 20u);
  const vok::Settings shared = vok::Settings::FromIni(kIni);
  std::vector<std::string> alone;
  for (const Document& doc : docs) alone.push_back(Work(doc.bytes, shared));

  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::vector<std::string>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread starts at another document, so that different
        // documents are converted at the same time.
        for (std::size_t k = 0; k < docs.size(); ++k) {
          const std::size_t i = (k + static_cast<std::size_t>(t) * docs.size() / kThreads +
                                 static_cast<std::size_t>(round)) %
                                docs.size();
          results[t].push_back(std::to_string(i) + ":" + Work(docs[i].bytes, shared));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      for (std::size_t k = 0; k < docs.size(); ++k) {
        const std::string& got = results[t][k];
        const std::size_t i = std::stoul(got);
        SCOPED_TRACE(docs[i].name);
        EXPECT_EQ(got.substr(got.find(':') + 1), alone[i]) << "thread " << t << ", round " << round;
      }
    }
  }
}

}  // namespace
