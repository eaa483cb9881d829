// The output writer and the classification lookups, called directly with the
// output going to memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversion.h"
#include "support.h"

namespace {

// A conversion state and its output block for one test, with the output
// going to memory, prepared from the default settings (or a settings text
// read after them).
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.LoadDefaults();
    Begin();
  }
  void Begin() {
    state_ = std::make_unique<ConversionState>();
    output_ = std::make_unique<OutputBlock>();
    output_->sink = &sink_;
    state_->Out = output_.get();
    state_->PrepareConversion(settings_);
  }
  void ReadSettings(const char* text) {
    settings_.ReadSettingsText(text, std::strlen(text));
    Begin();
  }
  std::string Take() {
    state_->FlushOutput();
    return sink_.Take();
  }
  void SetPendingText(const std::string& text) {
    state_->PendingText.clear();
    char* p = state_->PendingText.Reserve(text.size());
    std::memcpy(p, text.data(), text.size());
    state_->PendingText.Commit(p + text.size());
    state_->PendingPresent = true;
  }
  std::string PendingText() const {
    return std::string(state_->PendingText.data(), state_->PendingText.length);
  }
  char Symbol(const char* name) {
    return state_->SymbolFor(state_->Classify(name, std::strlen(name)), name, std::strlen(name));
  }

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
  state_->WriteEscaped(std::string("x<y>&z\xC3\xA9"));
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
    state_->WriteAttributes(attrs, 1);
    EXPECT_EQ(Take(), c.expected);
  }
}

TEST_F(WriterTest, StartTagStopsBeforeItsClosingBracket) {
  state_->WriteStartTag("li", 2, nullptr, 0);
  EXPECT_EQ(Take(), "<li");
  auto idName = CodePoints("id"), idValue = CodePoints("3");
  auto className = CodePoints("class"), classValue = CodePoints("x");
  pair id{idName.data(), 2, idValue.data(), 1};
  pair cls{className.data(), 5, classValue.data(), 1};
  pair empty{className.data(), 5, nullptr, 0};
  pair* attrs[] = {&id, &cls, nullptr, &empty};
  state_->WriteStartTag("li", 2, attrs, 4);  // a missing entry ends the list
  EXPECT_EQ(Take(), "<li id=\"3\" class=\"x\"");
  pair* emptyOnly[] = {&empty};
  state_->WriteStartTag("li", 2, emptyOnly, 1);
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
    state_->TrimPending();
    EXPECT_EQ(Take(), c.written);
    EXPECT_EQ(PendingText(), c.kept);
    EXPECT_TRUE(state_->PendingPresent);  // an empty rest is still present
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
  EXPECT_EQ(state_->GetElementType("l"), ElementType::Block);
  EXPECT_EQ(state_->GetElementType("r"), ElementType::Block);
  EXPECT_EQ(state_->GetElementType("c"), ElementType::Block);
  EXPECT_EQ(state_->GetElementType("t"), ElementType::Text);
  EXPECT_EQ(state_->GetElementType("D"), ElementType::Text);
  EXPECT_EQ(state_->GetElementType("b"), ElementType::Inline);
  EXPECT_EQ(state_->GetElementType("t20"), ElementType::Inline);
  EXPECT_EQ(state_->GetElementType("section"), ElementType::Block);
  EXPECT_TRUE(state_->IsCodeElement("pre"));
  EXPECT_TRUE(state_->IsCodeElement("TT"));
  EXPECT_FALSE(state_->IsCodeElement("b"));
  EXPECT_FALSE(state_->IsCodeElement(nullptr));

  // Type words match exactly: "Inline" is none of them, so a block.
  ReadSettings("[ElementTypes]\nnote=Inline\nsection=text\nvar=\n");
  EXPECT_EQ(state_->GetElementType("note"), ElementType::Block);
  EXPECT_EQ(state_->GetElementType("section"), ElementType::Text);
  EXPECT_EQ(state_->GetElementType("var"), ElementType::Block);
}

TEST_F(WriterTest, AStartTagsNameFindsTheEntryItsBytesAndItsLowerCaseFind) {
  // The start tag handler hashes a name while encoding it; the settings
  // lookups hash the bytes. Both must reach one cache entry, whatever the
  // letter case, or every tag would add an entry until the cache is full.
  struct Case {
    const char* name;
    const char* lower;
  };
  const Case cases[] = {
      {"p", "p"},
      {"P", "p"},
      {"TT", "tt"},
      {"Section", "section"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xCE\xA9X", "\xCE\xA9x"},
      {"x\xF0\x9F\x98\x80Y", "x\xF0\x9F\x98\x80y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned long> cps = CodePoints(c.name);
    const long count = static_cast<long>(cps.size()) - 1;
    NameText encoded;
    NameText expected;
    std::size_t hash = EncodeHashedName(cps.data(), count, encoded);
    EncodeUtf8(cps.data(), count, expected);
    ASSERT_EQ(std::string(encoded.data(), encoded.size()), std::string(c.name));
    EXPECT_EQ(std::string(encoded.c_str()), std::string(expected.c_str()));
    const ElementInfo& byBytes = state_->Classify(c.name, std::strlen(c.name));
    EXPECT_EQ(&state_->ClassifyHashed(hash, encoded.data(), encoded.size()), &byBytes);
    EXPECT_EQ(&state_->Classify(c.lower, std::strlen(c.lower)), &byBytes);
  }
  EXPECT_TRUE(state_->Classify("P", 1).isP);
}

// The scan for marked bytes reads text in blocks of 16, the last one of a
// range overlapping the block before: every length and every place of the
// first mark must give the plain search's answer, and a mark just outside
// the range, on either side, must not be found.
TEST(FindMarked, FindsTheFirstMarkedByteWhereverTheRangeEnds) {
  unsigned char marks[256] = {};
  for (unsigned char m : {'*', '\n', '&'}) marks[m] = 1;
  const char fillers[][4] = {"a", "\xC3\xA9", "Z9 ", ".,'"};
  for (const char* filler : fillers) {
    std::string text;
    while (text.size() < 80) text += filler;
    for (std::size_t length = 0; length <= 48; ++length) {
      for (std::size_t mark = 0; mark <= length + 1; ++mark) {
        for (char m : {'*', '\n', '&'}) {
          std::string t = text;
          // The range is t[1, 1 + length); a mark at t[0] stands before it.
          t[0] = '&';
          t[1 + mark] = m;
          const char* p = t.data() + 1;
          const char* end = p + length;
          const char* expected = p;
          while (expected != end && marks[static_cast<unsigned char>(*expected)] == 0) ++expected;
          SCOPED_TRACE(testing::Message() << "filler " << filler << " length " << length
                                          << " mark at " << mark);
          ASSERT_EQ(FindMarked(p, end, marks) - p, expected - p);
        }
      }
    }
  }
}

// The search of a padded text looks at a short range in one block that
// reaches past its end: marks in the bytes read past the end, right after
// it or at the block's last byte, must not be found.
TEST(FindMarked, APaddedTextsRangeIgnoresTheMarksPastItsEnd) {
  unsigned char marks[256] = {};
  for (unsigned char m : {'*', '\n', '&'}) marks[m] = 1;
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t mark = 0; mark <= length + kTextSlack; ++mark) {
      std::string t(1 + length + kTextSlack, 'a');
      t[0] = '&';  // before the range
      t[1 + mark] = '*';
      t.back() = '\n';
      const char* p = t.data() + 1;
      const std::size_t expected = mark < length ? mark : length;
      SCOPED_TRACE(testing::Message() << "length " << length << " mark at " << mark);
      ASSERT_EQ(static_cast<std::size_t>(FindMarkedPadded(p, p + length, marks) - p), expected);
    }
  }
}

// A run of a padded text is moved in a piece longer than itself: what
// reaches the sink is the runs alone, whatever the room left in the block,
// and a longer run or a block nearly full takes the plain way.
TEST_F(WriterTest, RunsOfAPaddedTextReachTheOutputAsThemselves) {
  std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
  text.append(kTextSlack, '#');
  std::string expected;
  const std::size_t runs[] = {0, 1, 3, 7, 16, 17, 36};
  // Leaves fewer than kTextSlack bytes of room now and then.
  const std::size_t fill = OutputBlock::kSize / 3 - 5;
  for (int round = 0; round < 8; ++round) {
    for (std::size_t n : runs) {
      SCOPED_TRACE(testing::Message() << "round " << round << " run " << n);
      state_->WriteRun(text.data(), n);
      expected.append(text, 0, n);
    }
    const std::string filler(fill, 'f');
    state_->WriteRaw(filler);
    expected += filler;
  }
  EXPECT_EQ(Take(), expected);
}

}  // namespace
