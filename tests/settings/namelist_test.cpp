// Keyed lists and the text helpers.
#include "namelist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// The whole list as "name=value|...", values as numbers; a null name shows
// as "-" so that every entry is visible.
std::string Dump(const NameList& list) {
  std::string out;
  for (const NameEntry* e = list.First(); e != nullptr; e = e->next) {
    if (!out.empty()) out += '|';
    out += e->name == 0 ? "-" : WordText(e->name);
    out += '=' + std::to_string(e->value);
  }
  return out;
}

TEST(NameListTest, NewListFindsAndRemovesNothing) {
  NameList list;
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Find("a"), 0u);
  EXPECT_EQ(list.Find(""), 0u);
  EXPECT_EQ(list.Find(nullptr), 0u);
  EXPECT_EQ(list.FindName(1), 0u);
  EXPECT_EQ(list.FindName(0), 0u);  // the head's zero value is never a match
  list.Remove("a");
  list.Remove("");
  list.RemoveValue(1);
  EXPECT_EQ(list.First(), nullptr);
}

TEST(NameListTest, AppendRefusesOnlyAnEntryWithoutNameAndValue) {
  NameList list;
  EXPECT_EQ(list.Append(nullptr, 0), nullptr);
  EXPECT_EQ(list.Append("", 0), nullptr);
  EXPECT_EQ(list.First(), nullptr);

  NameEntry* zero_value = list.Append("z", 0);
  ASSERT_NE(zero_value, nullptr);
  EXPECT_EQ(list.Find("z"), 0u);  // indistinguishable from a missing entry

  static const char kEmpty[] = "";
  NameEntry* empty_name = list.Append(kEmpty, 5);
  ASSERT_NE(empty_name, nullptr);
  EXPECT_EQ(empty_name->name, ToWord(kEmpty));
  EXPECT_EQ(empty_name->value, 5u);
  EXPECT_EQ(empty_name->next, nullptr);
  EXPECT_EQ(list.Find(""), 0u);                 // an empty name finds nothing
  EXPECT_EQ(list.FindName(5), ToWord(kEmpty));  // but its value finds it

  ASSERT_NE(list.Append(nullptr, 6), nullptr);
  EXPECT_EQ(list.FindName(6), 0u);  // its name word is none
  EXPECT_EQ(Dump(list), "z=0|=5|-=6");
}

TEST(NameListTest, AppendNumberStoresTheNameWordAsIs) {
  NameList list;
  list.AppendNumber(0, 7);
  list.AppendNumber(3, 0);  // refused: a zero value
  list.AppendNumber(3, 8);
  ASSERT_NE(list.First(), nullptr);
  EXPECT_EQ(list.First()->name, 0u);
  EXPECT_EQ(list.First()->value, 7u);
  ASSERT_NE(list.First()->next, nullptr);
  EXPECT_EQ(list.First()->next->name, 3u);
  EXPECT_EQ(list.First()->next->next, nullptr);
  EXPECT_EQ(list.FindName(8), 3u);
}

TEST(NameListTest, AppendPairsStopsAtTheFirstZeroValue) {
  const TablePair table[] = {{1, "a"}, {2, ""}, {3, nullptr}, {0, "stop"}, {4, "after"}};
  NameList list;
  list.AppendPairs(table);
  list.AppendPairs(nullptr);
  EXPECT_EQ(Dump(list), "a=1|=2|-=3");
}

TEST(NameListTest, SearchesIgnoreAsciiCaseAndTheFirstMatchWins) {
  NameList list;
  list.Append("ListsConvert", 1);
  list.Append("dup", 2);
  list.Append("DUP", 3);
  EXPECT_EQ(list.Find("LISTSCONVERT"), 1u);
  EXPECT_EQ(list.Find("listsconvert"), 1u);
  EXPECT_EQ(list.Find("ListsConver"), 0u);
  EXPECT_EQ(list.Find("ListsConverts"), 0u);
  EXPECT_EQ(list.Find("Dup"), 2u);

  list.Replace("dUp", 20);
  EXPECT_EQ(Dump(list), "ListsConvert=1|dup=20|DUP=3");
  list.Remove("DUP");
  EXPECT_EQ(Dump(list), "ListsConvert=1|DUP=3");
  EXPECT_EQ(list.Find("dup"), 3u);
}

TEST(NameListTest, ReplaceAppendsOnlyToAListThatHasEntries) {
  NameList list;
  list.Replace("a", 1);  // an empty list takes nothing
  EXPECT_EQ(list.First(), nullptr);

  list.Append("a", 1);
  list.Replace("b", 2);  // no match: appended at the end
  list.Replace("", 3);
  list.Replace(nullptr, 4);
  list.Replace("A", 5);
  EXPECT_EQ(Dump(list), "a=5|b=2");
}

TEST(NameListTest, RemovalsUnlinkTheFirstMatchOnly) {
  NameList list;
  list.AppendNumber(ToWord("1"), 1);
  list.AppendNumber(ToWord("2"), 2);
  list.AppendNumber(ToWord("3a"), 3);
  list.AppendNumber(ToWord("3b"), 3);
  list.RemoveValue(3);
  EXPECT_EQ(Dump(list), "1=1|2=2|3b=3");
  list.RemoveValue(0);
  list.RemoveValue(9);
  list.Remove(nullptr);
  list.Remove("x");
  EXPECT_EQ(Dump(list), "1=1|2=2|3b=3");

  // An empty name cannot be found, but it can be removed.
  list.Append("", 4);
  list.Remove("");
  EXPECT_EQ(Dump(list), "1=1|2=2|3b=3");
}

TEST(NameListTest, AppendsFollowTheLastEntryAfterRemovals) {
  NameList list;
  list.Append("a", 1);
  list.Append("b", 2);
  list.Remove("b");  // the last entry goes: the next append must follow "a"
  list.Append("c", 3);
  list.RemoveValue(3);
  list.AppendNumber(ToWord("d"), 4);
  list.Remove("a");
  list.Remove("d");  // empty again: appends start from the head
  EXPECT_EQ(list.First(), nullptr);
  list.Append("e", 5);
  list.Append("f", 6);
  EXPECT_EQ(Dump(list), "e=5|f=6");
}

TEST(NameListTest, ListsWorkAsDepthKeyedStacks) {
  // The converter keys entries by depth (a number in the name word) and finds
  // and removes them by value.
  NameList stack;
  for (Word depth = 1; depth <= 4; ++depth) stack.AppendNumber(depth, depth * 10);
  EXPECT_EQ(stack.FindName(30), 3u);
  stack.RemoveValue(40);
  stack.RemoveValue(30);
  stack.AppendNumber(3, 31);
  EXPECT_EQ(stack.FindName(31), 3u);
  EXPECT_EQ(stack.FindName(30), 0u);
}

TEST(TextHelpersTest, InWordListMatchesSingleSpaceSeparatedWords) {
  struct Case {
    const char* list;
    const char* word;
    bool expected;
  };
  const Case cases[] = {
      {"l li", "LI", true},
      {"l li", "l", true},
      {"t title d p l li", "title", true},
      {"t title d p l li", "tit", false},
      {"t title d p l li", "titles", false},
      {"l li", "", false},
      {"l li", nullptr, false},
      {"", "l", false},
      {nullptr, "l", false},
      {"l  li", "li", true},  // two spaces make an empty word between
      {"l li ", "x", false},
      {"l li ", "li", true},
      {" l", "l", true},
      {"l\tli", "li", false},  // a tab is an ordinary character
      {"l\tli", "L\tLI", true},
      {"li", "li", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list ? c.list : "(none)") + " / " + (c.word ? c.word : "(none)"));
    EXPECT_EQ(InWordList(c.list, c.word), c.expected);
  }
  const char list[] = "a b";
  InWordList(list, "b");
  EXPECT_STREQ(list, "a b");
}

TEST(TextHelpersTest, DupStrCopiesIntoAZeroedBufferOfTheGivenSize) {
  std::unique_ptr<char[]> exact(DupStr("abc", 0));
  EXPECT_STREQ(exact.get(), "abc");

  // Room left for appending, all of it zero.
  std::unique_ptr<char[]> roomy(DupStr("ab", 6));
  EXPECT_EQ(std::memcmp(roomy.get(), "ab\0\0\0\0\0", 7), 0);
  std::strcat(roomy.get(), "cdef");
  EXPECT_STREQ(roomy.get(), "abcdef");

  std::unique_ptr<char[]> empty(DupStr("", 0));
  EXPECT_STREQ(empty.get(), "");
  std::unique_ptr<char[]> none(DupStr(nullptr, 2));
  EXPECT_EQ(std::memcmp(none.get(), "\0\0\0", 3), 0);

  std::unique_ptr<char[]> zeroed(AllocZeroed(4));
  EXPECT_EQ(std::memcmp(zeroed.get(), "\0\0\0\0\0", 5), 0);
}

TEST(TextHelpersTest, StrCmpIFoldsAsciiLettersOnly) {
  EXPECT_EQ(StrCmpI("ListsConvert", "LISTSCONVERT"), 0);
  EXPECT_EQ(StrCmpI("", ""), 0);
  EXPECT_LT(StrCmpI("abc", "ABD"), 0);
  EXPECT_GT(StrCmpI("ABD", "abc"), 0);
  EXPECT_LT(StrCmpI("ab", "AB c"), 0);
  EXPECT_GT(StrCmpI("ab ", "AB"), 0);
  EXPECT_NE(StrCmpI("\xC4", "\xE4"), 0);  // no folding beyond ASCII
  EXPECT_NE(StrCmpI("[", "{"), 0);        // nor of the punctuation next to the letters
  EXPECT_GT(StrCmpI("\xE4", "a"), 0);     // bytes compare as unsigned
}

}  // namespace
