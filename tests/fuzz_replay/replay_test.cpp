// Replays the saved fuzzing corpus, and inputs too large to keep in it,
// through the fuzz entry points: every finding once fixed stays fixed, under
// the sanitizers of the test build as under the fuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_entries.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(FuzzReplay, EveryCorpusFilePassesBothEntryPoints) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(VOK_FUZZ_CORPUS_DIR)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no corpus in " << VOK_FUZZ_CORPUS_DIR;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string input = ReadAll(file);
    EXPECT_EQ(0, FuzzParser(Bytes(input), input.size()));
    EXPECT_EQ(0, FuzzConverter(Bytes(input), input.size()));
  }
}

// Inputs whose size is the point: the parser must neither crash nor run out
// of fixed storage, whatever the nesting depth, attribute count or line length.
TEST(FuzzReplay, HugeInputsPassTheParserEntryPoint) {
  struct Case {
    const char* name;
    std::string input;
  };
  auto repeat = [](const std::string& piece, int times) {
    std::string s;
    s.reserve(piece.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) s += piece;
    return s;
  };
  std::string attrs = "<e";
  for (int i = 0; i < 100000; ++i) attrs += " a" + std::to_string(i) + "='v'";
  attrs += "/>\n";
  const Case cases[] = {
      {"100000 levels of nesting, left open", repeat("<a>", 100000)},
      {"100000 levels of nesting, closed", repeat("<a>", 100000) + "x" + repeat("</a>", 100000)},
      {"100000 attributes", attrs},
      {"10 MB line", "<a>" + std::string(10 * 1000 * 1000, 'y') + "</a>\n"},
      {"1 MB text run over many lines",
       "<a>" + repeat("forty-odd bytes of text on one line of a run \xc3\xa9\n", 20000) + "</a>\n"},
      {"1 MB attribute value", "<a v='" + std::string(1000 * 1000, 'v') + "'/>\n"},
      {"1 MB comment on one line", "<a><!--" + std::string(1000 * 1000, 'c') + "--></a>\n"},
      {"NUL in a long line", "<a>" + std::string(100000, 'x') + std::string(1, '\0') + "<b></a>\n"},
      {"multi-byte character across 2047 bytes",
       "<a>" + std::string(2044, 'x') + "\xe2\x82\xac" + std::string(2047, 'y') + "</a>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, FuzzParser(Bytes(c.input), c.input.size()));
  }
}

}  // namespace
