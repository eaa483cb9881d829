// The output writer and the classification lookups, called directly with the
// output going to memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "state.h"
#include "support.h"

namespace {

// Makes a conversion state and output block active for one test, with the
// output going to memory, prepared from the default settings (or a settings
// text read after them).
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.LoadDefaults();
    Begin();
  }
  void TearDown() override {
    State = nullptr;
    Out = nullptr;
  }
  void Begin() {
    state_ = std::make_unique<ConversionState>();
    output_ = std::make_unique<OutputBlock>();
    output_->sink = &sink_;
    State = state_.get();
    Out = output_.get();
    PrepareConversion(settings_);
  }
  void ReadSettings(const char* text) {
    FILE* f = fmemopen(const_cast<char*>(text), std::strlen(text), "r");
    settings_.ReadSettingsFile(f);
    std::fclose(f);
    Begin();
  }
  std::string Take() {
    FlushOutput();
    return sink_.Take();
  }
  void SetPendingText(const std::string& text) {
    State->PendingText.clear();
    char* p = State->PendingText.Reserve(text.size());
    std::memcpy(p, text.data(), text.size());
    State->PendingText.Commit(p + text.size());
    State->PendingPresent = true;
  }
  std::string PendingText() const {
    return std::string(State->PendingText.data(), State->PendingText.length);
  }
  char Symbol(const char* name) {
    return SymbolFor(Classify(name, std::strlen(name)), name, std::strlen(name));
  }

  vt::DefaultFlags flags_;
  SettingsStore settings_;
  MemorySink sink_;
  std::unique_ptr<ConversionState> state_;
  std::unique_ptr<OutputBlock> output_;
};

// Code points of a UTF-8 text, owned by the test.
std::vector<unsigned long> CodePoints(const char* text) {
  std::vector<unsigned long> cps;
  unsigned char* p = reinterpret_cast<unsigned char*>(const_cast<char*>(text));
  while (*p != 0) cps.push_back(MxlParser::U8to32Chr(&p));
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
    std::vector<unsigned long> value;
    const char* expected;
  } cases[] = {
      {CodePoints("plain"), " k=\"plain\""},
      {CodePoints("say \"hi\""), " k='say \"hi\"'"},
      {CodePoints("it's"), " k=\"it's\""},
      {CodePoints("it's \"both\""), " k=\"it's &quot;both&quot;\""},
      {CodePoints("a<b&c>"), " k=\"a&lt;b&amp;c&gt;\""},
      {CodePoints("caf\xC3\xA9 \xF0\x9F\x98\x80"), " k=\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      // A reference the parser refused arrives as the value 0: it leaves
      // nothing, never a NUL byte.
      {{'a', 0, 'b', 0}, " k=\"ab\""},
  };
  auto name = CodePoints("k");
  for (Case& c : cases) {
    SCOPED_TRACE(c.expected);
    pair attribute{name.data(), 1, c.value.data(), static_cast<long>(c.value.size()) - 1};
    pair* attrs[] = {&attribute};
    WriteAttributes(attrs, 1);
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

TEST_F(WriterTest, TrimPendingKeepsTheTrailingNewlinesAndTabs) {
  struct Case {
    const char* text;
    const char* written;
    const char* kept;
  } cases[] = {
      {"word\n\t\n", "word", "\n\t\n"}, {"\n\n", "", "\n\n"},         {"word", "word", ""},
      {"word  ", "word  ", ""},         {"a&lt;b\n", "a&lt;b", "\n"}, {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetPendingText(c.text);
    TrimPending();
    EXPECT_EQ(Take(), c.written);
    EXPECT_EQ(PendingText(), c.kept);
    EXPECT_TRUE(State->PendingPresent);  // an empty rest is still present
  }
}

// A tag becomes a symbol only when full tagging reads that symbol back as the
// very same element: the same name in the same letter case, no text added.
TEST_F(WriterTest, SymbolsStandOnlyForTheElementFullTaggingReadsBack) {
  EXPECT_EQ(Symbol("b"), '*');
  EXPECT_EQ(Symbol("q"), '"');
  EXPECT_EQ(Symbol("tt"), '`');
  EXPECT_EQ(Symbol("B"), 0);    // read back as <b>
  EXPECT_EQ(Symbol("pre"), 0);  // a code block has no symbol
  EXPECT_EQ(Symbol("div"), 0);

  // kbd written as the grave accent would come back as tt.
  ReadSettings("[CodeElements]\nkbd=inline\n[WikiTagReplacement]\nkbd=`\nu=~\ns=**\n");
  EXPECT_EQ(Symbol("kbd"), 0);
  EXPECT_EQ(Symbol("u"), 0);  // no symbol ~ to read it back
  EXPECT_EQ(Symbol("s"), 0);  // two characters
  ReadSettings("[WikiSymbolReplacement]\n|=kbd\n~=u &#8220;\n[WikiTagReplacement]\nkbd=|\n");
  EXPECT_EQ(Symbol("kbd"), '|');
  EXPECT_EQ(Symbol("u"), 0);  // full tagging would add its opening text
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
