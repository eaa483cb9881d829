// The output writer and the classification lookups, called directly with the
// output going to memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert_helper.h"
#include "state.h"

namespace {

// Points OutputStream at memory for one test and prepares the per-file state
// from the default settings (or a settings text read after them).
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFlags();
    settings_.LoadDefaults();
    Begin();
  }
  void TearDown() override {
    EndConversion();
    OutputStream = nullptr;
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(data_);
  }
  void Begin() {
    stream_ = open_memstream(&data_, &size_);
    OutputStream = stream_;
    BeginConversion(settings_);
  }
  void ReadSettings(const char* text) {
    FILE* f = fmemopen(const_cast<char*>(text), std::strlen(text), "r");
    settings_.ReadSettingsFile(f);
    std::fclose(f);
    BeginConversion(settings_);
  }
  std::string Take() {
    FlushOutput();
    std::fflush(stream_);
    std::string text(data_, size_);
    std::fclose(stream_);
    std::free(data_);
    data_ = nullptr;
    Begin();
    return text;
  }

  SettingsStore settings_;
  FILE* stream_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0;
};

// Code points of an ASCII text, owned by the test.
std::vector<unsigned long> CodePoints(const char* text) {
  std::vector<unsigned long> cps(text, text + std::strlen(text));
  cps.push_back(0);
  return cps;
}

TEST_F(WriterTest, EscapeTextReplacesOnlyTheThreeMarkupCharacters) {
  EXPECT_EQ(EscapeText("a<b & c>d"), "a&lt;b &amp; c&gt;d");
  EXPECT_EQ(EscapeText("plain \"text\" 'here'"), "plain \"text\" 'here'");
  WriteEscaped(std::string("x<y>&z\xC3\xA9"));
  EXPECT_EQ(Take(), "x&lt;y&gt;&amp;z\xC3\xA9");
}

TEST_F(WriterTest, AttributeQuotesFollowTheValue) {
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {"plain", " k=\"plain\""}, {"say \"hi\"", " k='say \"hi\"'"},
      {"it's", " k=\"it's\""},   {"it's \"both\"", " k=\"it's &quot;both&quot;\""},
      {"", " k=\"\""},           {"a<b&c", " k=\"a&lt;b&amp;c\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WriteAttribute("k", 1, c.value, std::strlen(c.value));
    EXPECT_EQ(Take(), c.expected);
  }
}

TEST_F(WriterTest, StartTagStopsBeforeItsClosingBracket) {
  WriteStartTag("li", 2, nullptr, 0);
  EXPECT_EQ(Take(), "<li");
  auto idName = CodePoints("id"), idValue = CodePoints("3");
  auto className = CodePoints("class"), classValue = CodePoints("x");
  pair id{idName.data(), 2, idValue.data(), 1};
  pair cls{className.data(), 5, classValue.data(), 1};
  pair empty{className.data(), 5, nullptr, 0};
  pair* attrs[] = {&id, &cls, nullptr, &empty};
  WriteStartTag("li", 2, attrs, 4);  // a missing entry ends the list
  EXPECT_EQ(Take(), "<li id=\"3\" class=\"x\"");
  pair* emptyOnly[] = {&empty};
  WriteStartTag("li", 2, emptyOnly, 1);
  EXPECT_EQ(Take(), "<li class=\"\"");
}

TEST_F(WriterTest, TrimPendingTextKeepsTheTrailingNewlinesAndTabs) {
  struct Case {
    const char* text;
    const char* written;
    const char* kept;
  } cases[] = {
      {"word\n\t\n", "word", "\n\t\n"}, {"\n\n", "", "\n\n"},      {"word", "word", ""},
      {"word  ", "word  ", ""},         {"a<b\n", "a&lt;b", "\n"}, {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    TrimPendingText(text);
    EXPECT_EQ(Take(), c.written);
    EXPECT_EQ(text, c.kept);
  }
}

TEST_F(WriterTest, TagSymbolsWithDefaultSettings) {
  EXPECT_TRUE(WriteTagSymbol("tt", true));
  EXPECT_EQ(State.HeldSymbols, "`");  // held for the next text
  EXPECT_EQ(Take(), "");
  EXPECT_FALSE(WriteTagSymbol("pre", true));
  EXPECT_FALSE(WriteTagSymbol("div", true));
  EXPECT_TRUE(WriteTagSymbol("b", false));
  EXPECT_TRUE(WriteTagSymbol("Q", true));
  EXPECT_EQ(Take(), "*\"");
}

TEST_F(WriterTest, SymbolValuesSplitAtSingleBlanks) {
  struct Case {
    const char* value;
    const char* tag;
    const char* opening;
    const char* closing;
  } cases[] = {
      {"b", "b", "", ""},
      {"tt &lt;", "tt", "&lt;", ""},
      {"tt &lt; &gt;", "tt", "&lt;", "&gt;"},
      {"q x y z", "q", "x", "y z"},
      {"-b", "", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SymbolValue v = SplitSymbolValue(c.value);
    EXPECT_EQ(v.tag, c.tag);
    EXPECT_EQ(v.opening, c.opening);
    EXPECT_EQ(v.closing, c.closing);
    EXPECT_EQ(v.hasTag, c.tag[0] != '\0');
  }
}

TEST_F(WriterTest, ElementTypesAndCodeElements) {
  EXPECT_EQ(GetElementType("l"), ElementType::Block);
  EXPECT_EQ(GetElementType("r"), ElementType::Block);
  EXPECT_EQ(GetElementType("c"), ElementType::Block);
  EXPECT_EQ(GetElementType("t"), ElementType::Text);
  EXPECT_EQ(GetElementType("D"), ElementType::Text);
  EXPECT_EQ(GetElementType("b"), ElementType::Inline);
  EXPECT_EQ(GetElementType("t20"), ElementType::Inline);
  EXPECT_EQ(GetElementType("section"), ElementType::Block);
  EXPECT_TRUE(IsCodeElement("pre"));
  EXPECT_TRUE(IsCodeElement("TT"));
  EXPECT_FALSE(IsCodeElement("b"));
  EXPECT_FALSE(IsCodeElement(nullptr));

  // Type words match exactly: "Inline" is none of them, so a block.
  ReadSettings("[ElementTypes]\nnote=Inline\nsection=text\nvar=\n");
  EXPECT_EQ(GetElementType("note"), ElementType::Block);
  EXPECT_EQ(GetElementType("section"), ElementType::Text);
  EXPECT_EQ(GetElementType("var"), ElementType::Block);
}

}  // namespace
