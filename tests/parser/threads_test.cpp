// Parser objects in several threads at once: each thread parses documents
// with its own parsers, handlers with context and report streams, and every
// result must equal the one the same parse gave alone. Built and run under
// ThreadSanitizer too (VOK_TSAN), which reports any state the parsers share.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "context_trace.h"
#include "parser_test_util.h"

namespace {

// A stream that writes into memory, read back once closed.
class MemStream {
 public:
  MemStream() : stream_(open_memstream(&data_, &size_)) {}
  ~MemStream() {
    Close();
    std::free(data_);
  }
  MemStream(const MemStream&) = delete;
  MemStream& operator=(const MemStream&) = delete;
  FILE* get() const { return stream_; }
  std::string Text() {
    Close();
    return data_ ? std::string(data_, size_) : std::string();
  }

 private:
  void Close() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
  }
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

// Everything one document gives under four ways of parsing it: context
// handlers fed in small pieces, the tree with events on the default
// reporters, the Expat-style default reporters, and ParseFile on a copy of
// the document, each parser with its own report stream.
std::string Results(const std::string& doc, const std::string& path) {
  std::string all;
  {
    std::string trace;
    MxlParser p;
    p.SetOptions(true, false, false);
    p.SetCommentDelivery(true);
    ctrace::Register(p, &trace);
    for (size_t at = 0; at < doc.size(); at += 5)
      p.Parse(doc.data() + at, std::min<size_t>(5, doc.size() - at), false);
    p.Parse(nullptr, 0, true);
    all += "context: " + trace + "\n";
  }
  {
    MemStream out;
    MxlParser p;
    p.SetOptions(true, true, true);
    p.SetReportStream(out.get());
    p.Parse(doc.data(), doc.size(), true);
    element* root = p.TakeTree();
    all += "tree: " + ctrace::Render(root) + "\n";
    MxlFreeTree(root);
    all += "default reporters:\n" + out.Text();
  }
  {
    MemStream out;
    MxlParser p;
    p.SetOptions(true, false, true);
    p.SetExpatCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr);
    p.SetReportStream(out.get());
    p.Parse(doc.data(), doc.size(), true);
    all += "Expat-style default reporters:\n" + out.Text();
  }
  {
    std::string trace;
    MxlParser p;
    p.SetOptions(true, false, true);
    ctrace::Register(p, &trace);
    p.ParseFile(path.c_str(), nullptr);
    all += "file: " + trace + "\n";
  }
  return all;
}

TEST(ParserThreads, ParsersInSeveralThreadsGiveTheSequentialResults) {
  std::vector<std::string> docs;
  for (const auto& file : ctrace::CorpusFiles()) docs.push_back(vt::ReadFile(file.string()));
  ASSERT_GT(docs.size(), 100u);
  std::vector<std::unique_ptr<vt::TempFile>> files;
  for (const std::string& doc : docs) files.push_back(std::make_unique<vt::TempFile>(doc));

  std::vector<std::string> alone;
  for (size_t i = 0; i < docs.size(); ++i) alone.push_back(Results(docs[i], files[i]->path()));

  // Every thread parses every document, each starting at a different one, so
  // that the same paths run in several threads at the same moment.
  constexpr size_t kThreads = 4;
  std::vector<std::vector<std::string>> got(kThreads, std::vector<std::string>(docs.size()));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t k = 0; k < docs.size(); ++k) {
        size_t i = (k + t * docs.size() / kThreads) % docs.size();
        got[t][i] = Results(docs[i], files[i]->path());
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (size_t t = 0; t < kThreads; ++t) {
    for (size_t i = 0; i < docs.size(); ++i) {
      SCOPED_TRACE("thread " + std::to_string(t) + ", document " + std::to_string(i));
      EXPECT_EQ(got[t][i], alone[i]);
    }
  }
}

}  // namespace
