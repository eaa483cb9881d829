// Start tags and attributes, end tags and recovery, character references and
// text runs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parser_test_util.h"

using ptest::Options;
using ptest::Trace;

namespace {

struct Case {
  const char* doc;
  const char* trace;
};

void RunCases(const Case* cases, size_t n, Options o = Options()) {
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].doc);
    EXPECT_EQ(Trace(cases[i].doc, o), cases[i].trace);
  }
}

TEST(StartTags, Attributes) {
  const Case cases[] = {
      {"<e a='1' b=\"2\"/>", "S:e a=1 b=2|E:e"},
      {"<e a = '1'/>", "S:e a=1|E:e"},
      {"<e a=''/>", "S:e a=|E:e"},
      {"<e a='x&amp;y'/>", "S:e a=x&y|E:e"},
      {"<e a='1' a='2'/>", "W1:Duplicate attribute name: a|S:e a=1 a=2|E:e"},
      {"<e xmlns='u'/>", "W1:Invalid attribute name: \"xmlns\"|S:e|E:e"},
      {"<e xmlnsx='u' xmln='v'/>", "S:e xmlnsx=u xmln=v|E:e"},
      {"<e a:b='1'/>", "W1:Invalid attribute name char: \":\"|S:e ab=1|E:e"},
      {"<a:b/>", "W1:Invalid element name char: \":\"|S:ab|E:ab"},
      {"<e a=1/>", "W1:Invalid attribute quote char.|W1:Incomplete attribute dropped: a|S:e|E:e"},
      {"<e/>", "S:e|E:e"},
      // Names that leave the plain ASCII path part way.
      {"<ab/c/>", "W1:Invalid name char. 2f|S:abc|E:abc"},
      {"<a\tb>x</a\tb>",
       "W1:Invalid MicroXML char. 9|W1:Invalid name char. 9|S:ab|T:x|"
       "W1:White space inside end tag name|E:ab"},
      {"<a.b-1_/>", "S:a.b-1_|E:a.b-1_"},
      {"<e a/>", "W1:Incomplete attribute dropped: a|S:e|E:e"},
      {"<e disabled/>", "W1:Incomplete attribute dropped: disabled|S:e|E:e"},
      {"<e a='1'b='2' c='3'/>", "W1:Missing white space between attributes|S:e a=1 b=2 c=3|E:e"},
      {"<e a='x\ty'/>", "W1:Invalid MicroXML char. 9|S:e a=xy|E:e"},
      {"<e a='x<y'/>", "W1:Invalid attribute value char: <|S:e a=xy|E:e"},
      {"<r><e a='x>y'/></e></r>",
       "S:r|W1:Incomplete attribute dropped: a|S:e|W1:Invalid MicroXML char. \">\"|T:y'/|E:e|E:r"},
      {"<e ='1'/>",
       "W1:Found \"=\" not after an attribute name|W1:Invalid name start char. 27|"
       "W1:Invalid name start char. 31|W1:Invalid name start char. 27|S:e|E:e"},
      {"<e a '1'/>", "W1:Missing \"=\" after attribute name|S:e a=1|E:e"},
      {"<e 1a='x'/>", "W1:Invalid name start char. 31|S:e a=x|E:e"},
      {"<e a\t=\t'1'\tb='2'/>",
       "W1:Invalid MicroXML char. 9|W1:Invalid name char. 9|S:e a=1 b=2|E:e"},
      {"<e a='&bad;x'/>", "W1:Invalid named char reference: &bad|S:e a=\\0x|E:e"},
      // A refused reference in a value swallows nothing beyond its tag.
      {"<r><e a='&x'>t\xFFy;</e></r>",
       "S:r|W1:Invalid named char reference: &x'|W1:Incomplete attribute dropped: a|S:e|"
       "W1:Invalid UTF-8 byte. ff|T:ty;|E:e|E:r"},
      {"<\xC3\xA9l \xC3\xA9='\xE2\x82\xAC'/>", "S:\xC3\xA9l \xC3\xA9=\xE2\x82\xAC|E:\xC3\xA9l"},
      {"<e a='1'>x</e>", "S:e a=1|T:x|E:e"},
      {"<e\ta='1'/>",
       "W1:Invalid MicroXML char. 9|W1:Invalid name char. 9|"
       "W1:Invalid name char. 3d|W1:Invalid name char. 27|"
       "W1:Invalid name char. 27|S:ea1|E:ea1"},
  };
  RunCases(cases, sizeof cases / sizeof cases[0]);
}

// Attributes read in one pass beside ones the general path reads, in one tag:
// their order, the duplicate check across both and the hash-table check for
// many attributes, with the tree kept and without.
TEST(StartTags, PlainAndGeneralAttributesMixed) {
  const Case cases[] = {
      {"<e a='1' a='&amp;'/>", "W1:Duplicate attribute name: a|S:e a=1 a=&|E:e"},
      {"<e a='&amp;' a='1'/>", "W1:Duplicate attribute name: a|S:e a=& a=1|E:e"},
      {"<e a = '1' a='2'/>", "W1:Duplicate attribute name: a|S:e a=1 a=2|E:e"},
      {"<e a=\"it's\" b='say \"x\"'/>", "S:e a=it's b=say \"x\"|E:e"},
      {"<e a='1' xmlns='u' b=''/>", "W1:Invalid attribute name: \"xmlns\"|S:e a=1 b=|E:e"},
      {"<e a='1'/ b='2'/>", "W1:Invalid name start char. 2f|S:e a=1 b=2|E:e"},
      {"<e a='x' b='y'>t</e>", "S:e a=x b=y|T:t|E:e"},
      {"<e a='x'  \n b='y'/>", "S:e a=x b=y|E:e"},
      // Where the attributes read in one pass stop, the tag's end is still
      // its first '>': after a value, after white space, inside a later value.
      {"<e a='1' >t</e>", "S:e a=1|T:t|E:e"},
      {"<e a='1' b='2' />", "S:e a=1 b=2|E:e"},
      {"<e a='1' b='x>y'>t</e>",
       "W1:Incomplete attribute dropped: b|S:e a=1|W1:Invalid MicroXML char. \">\"|T:y't|E:e"},
      {"<e a='1' b='&amp;' c='x>y'/>",
       "W1:Incomplete attribute dropped: c|S:e a=1 b=&|W1:Invalid MicroXML char. \">\"|T:y'/|"
       "W2:Unclosed element at end of input: e"},
      {"<e a='1' b='&amp;'\n c='3'>t</e>", "S:e a=1 b=& c=3|T:t|E:e"},
      {"<e a='1' b='2'\n/>", "S:e a=1 b=2|E:e"},
      {"<e a='1' b='2' c='3' d='4' e='5' f='6' g='7' h='8' i='9' c='&#x41;' j='10' a='1'/>",
       "W1:Duplicate attribute name: c|W1:Duplicate attribute name: a|"
       "S:e a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 c=A j=10 a=1|E:e"},
  };
  RunCases(cases, sizeof cases / sizeof cases[0]);
  Options tree;
  tree.tree = true;
  RunCases(cases, sizeof cases / sizeof cases[0], tree);
}

TEST(StartTags, SpanningLines) {
  const Case cases[] = {
      // The start event comes once the '>' is read; a value may span lines.
      {"<e a='1'\n b='x\ny'>t</e>", "S:e a=1 b=x\\ny|T:t|E:e"},
      {"<e\na='1'\n/>", "S:e a=1|E:e"},
      {"<e a='1'\n", "W2:Unclosed start tag at end of input: e"},
      {"<r><e",
       "S:r|W2:Unclosed start tag at end of input: e|W2:Unclosed element at end of input: r"},
      {"<e a=\n'1'/>", "S:e a=1|E:e"},
      {"<e a='1\r\n2'/>", "W1:Invalid MicroXML char. d|S:e a=1\\n2|E:e"},
      // Each start tag begins with a fresh attribute state.
      {"<r><e a=1></e><f b='2'/></r>",
       "S:r|W1:Invalid attribute quote char.|W1:Incomplete attribute dropped: a|S:e|E:e|S:f b=2|"
       "E:f|E:r"},
      {"<r><e a></e><f b='2'/></r>",
       "S:r|W1:Incomplete attribute dropped: a|S:e|E:e|S:f b=2|E:f|E:r"},
      {"<r><e a='x\n></e><f b='2'/></r>",
       "S:r|W2:Incomplete attribute dropped: a|S:e|E:e|S:f b=2|E:f|E:r"},
  };
  RunCases(cases, sizeof cases / sizeof cases[0]);
}

// Tags with an ASCII name and no attributes take a short path; those that
// stop being such a tag at their last byte go the general way. The events
// are the same with a tree kept and without.
TEST(StartTags, BareNamesAndTheirEdges) {
  const Case cases[] = {
      {"<r><a>x</a><b/><c.1-_/></r>", "S:r|S:a|T:x|E:a|S:b|E:b|S:c.1-_|E:c.1-_|E:r"},
      {"<r/>", "S:r|E:r"},
      {"<r/><s/>",
       "S:r|E:r|W1:Invalid MicroXML: start tag after root end|W1:Invalid MicroXML char. \">\"|"
       "T:s/"},
      {"<r><a\n>x</a></r>", "S:r|S:a|T:x|E:a|E:r"},
      {"<r><a/\n></r>",
       "S:r|W1:Invalid name char. 2f|S:a|W2:Mismatch of end tag to start tag: r|"
       "W3:Unclosed element at end of input: a|W3:Unclosed element at end of input: r"},
      {"<r><a/x></a/x></r>",
       "S:r|W1:Invalid name char. 2f|S:ax|W1:Invalid name char. 2f|E:ax|E:r"},
      {"<r><a\xC3\xA9>x</a\xC3\xA9></r>", "S:r|S:a\xC3\xA9|T:x|E:a\xC3\xA9|E:r"},
      {"<r><a b='1'/><c/></r>", "S:r|S:a b=1|E:a|S:c|E:c|E:r"},
      {"<r><a b/><c/></r>", "S:r|W1:Incomplete attribute dropped: b|S:a|E:a|S:c|E:c|E:r"},
  };
  for (bool tree : {false, true}) {
    SCOPED_TRACE(tree ? "tree" : "no tree");
    Options o;
    o.tree = tree;
    RunCases(cases, sizeof cases / sizeof cases[0], o);
  }
}

// Names whose tag ends on a later line, and so has no bound on its line but
// the line's end, long enough to be read outside the depth's own storage:
// each element keeps its whole name, at the root and below it, with and
// without a tree, and a short name reuses the depth afterwards.
TEST(StartTags, LongNamesEndingTheirLine) {
  const std::string a(1500, 'a');
  const std::string b(2000, 'b');
  const std::string doc = "<" + a + "\n><" + b + "\n>x</" + b + "><c>y</c></" + a + ">\n";
  const std::string want =
      "S:" + a + "|S:" + b + "|T:x|E:" + b + "|S:c|T:y|E:c|E:" + a + "|T:\\n";
  for (bool tree : {false, true}) {
    SCOPED_TRACE(tree ? "tree" : "no tree");
    Options o;
    o.tree = tree;
    EXPECT_EQ(Trace(doc, o), want);
  }
}

TEST(EndTags, MatchingAndRecovery) {
  const Case cases[] = {
      {"<a><b></b></a>", "S:a|S:b|E:b|E:a"},
      {"<a><b></a>",
       "S:a|S:b|W1:Mismatch of end tag to start tag: a|W2:Unclosed element at end of input: b|"
       "W2:Unclosed element at end of input: a"},
      {"<r><a><b><c></a>x</r>",
       "S:r|S:a|S:b|S:c|W1:Mismatch of end tag to start tag: a|"
       "W1:Recovering by closing up to matching tag|E:a|T:x|E:r"},
      {"<r><a><b></r></b></a></r>",
       "S:r|S:a|S:b|W1:Mismatch of end tag to start tag: r|E:b|E:a|E:r"},
      // After a first mismatch, open elements are counted per name: the
      // counts must follow every opened, closed and abandoned element.
      {"<r><a><b><c></x></a>y<a><a><b></a></a></r>",
       "S:r|S:a|S:b|S:c|W1:Mismatch of end tag to start tag: x|"
       "W1:Mismatch of end tag to start tag: a|W1:Recovering by closing up to matching tag|E:a|"
       "T:y|S:a|S:a|S:b|W1:Mismatch of end tag to start tag: a|"
       "W1:Recovering by closing up to matching tag|E:a|E:a|E:r"},
      {"<r><a><r><b></x></r></a></r>",
       "S:r|S:a|S:r|S:b|W1:Mismatch of end tag to start tag: x|"
       "W1:Mismatch of end tag to start tag: r|W1:Recovering by closing up to matching tag|E:r|"
       "E:a|E:r"},
      {"</a><a/>", "W1:Mismatch of end tag to start tag: a|S:a|E:a"},
      {"<a></ a ></a>",
       "S:a|E:a|W1:Invalid MicroXML: end tag after root end|"
       "W1:Invalid MicroXML char. \">\"|T:/a"},
      {"<ab></a b>", "S:ab|W1:White space inside end tag name|E:ab"},
      {"<a></>x</a>", "S:a|W1:Mismatch of end tag to start tag: |T:x|E:a"},
      {"<a><b></b\n>x</a>", "S:a|S:b|E:b|T:x|E:a"},
      {"<a></A></a>", "S:a|W1:Mismatch of end tag to start tag: A|E:a"},
      {"<a></a\n  x>",
       "S:a|E:a|W2:Missing \">\" after end tag|W2:Invalid MicroXML: text after root end|T:  x"},
      {"<a><b></b\n<c/></a>", "S:a|S:b|E:b|W2:Missing \">\" after end tag|S:c|E:c|E:a"},
      {"<a></1a>", "S:a|W1:Invalid name start char. 31|E:a"},
      {"<\xC3\xA9></\xC3\xA9>", "S:\xC3\xA9|E:\xC3\xA9"},
      // End tags that agree with the open name only in part, or only as
      // bytes against code points, are read and compared in full.
      {"<ab></a></ab>", "S:ab|W1:Mismatch of end tag to start tag: a|E:ab"},
      {"<a></ab></a>", "S:a|W1:Mismatch of end tag to start tag: ab|E:a"},
      {"<\xC3\x83></\xC3></\xC3\x83>",
       "S:\xC3\x83|W1:Invalid UTF-8 byte. c3|W1:Mismatch of end tag to start tag: |E:\xC3\x83"},
  };
  RunCases(cases, sizeof cases / sizeof cases[0]);
}

// Mismatch recovery on random sequences of tags, checked against a plain
// search of the open elements: the per-name counts that spare the parser that
// search must lead to the same events and warnings.
TEST(EndTags, RecoveryAgreesWithAPlainSearch) {
  std::mt19937 rng(7);
  const char names[] = "abcr";
  for (int round = 0; round < 300; ++round) {
    std::string doc = "<r>", expected = "S:r";
    std::vector<std::string> open{"r"};
    bool ended = false;
    for (int i = static_cast<int>(rng() % 60); i >= 0 && !ended; --i) {
      std::string name(1, names[rng() % 4]);
      if (rng() % 2 == 0) {
        doc += "<" + name + ">";
        open.push_back(name);
        expected += "|S:" + name;
        continue;
      }
      doc += "</" + name + ">";
      if (open.back() == name) {
        expected += "|E:" + name;
        if (open.size() == 1)
          ended = true;
        else
          open.pop_back();
        continue;
      }
      expected += "|W1:Mismatch of end tag to start tag: " + name;
      for (size_t j = open.size() - 1; j-- > 1;) {  // below the innermost, above the root
        if (open[j] == name) {
          expected += "|W1:Recovering by closing up to matching tag|E:" + name;
          open.resize(j);
          break;
        }
      }
    }
    if (!ended)
      for (size_t j = open.size(); j-- > 0;)
        expected += "|W2:Unclosed element at end of input: " + open[j];
    SCOPED_TRACE(doc);
    EXPECT_EQ(Trace(doc), expected);
  }
}

TEST(References, Table) {
  const Case cases[] = {
      {"<a>&amp;&lt;&gt;&quot;&apos;</a>", "S:a|T:&<>\"'|E:a"},
      {"<a>&amp &ampere;</a>", "S:a|T:& &ere;|E:a"},
      {"<a>&#x41;&#xe9;&#x;</a>", "S:a|W1:Invalid MicroXML char. 0|T:A\xC3\xA9|E:a"},
      {"<a>&#65;x</a>", "S:a|W1:Invalid numeric char reference: &#65|T:\\0x|E:a"},
      {"<a>&#X41;</a>", "S:a|W1:Invalid numeric char reference: &#X41|T:\\0|E:a"},
      {"<a>&#xD;</a>", "S:a|W1:Invalid numeric char reference to \\r: &#xD|T:\\r|E:a"},
      // A reference to a character that may not stand in a document is
      // refused like that character and contributes nothing.
      {"<a>&#x1;&#x0;&#xD800;&#xFFFE;&#x110000;&#x1F;x</a>",
       "S:a|W1:Invalid MicroXML char. 1|W1:Invalid MicroXML char. 0|"
       "W1:Invalid MicroXML char. d800|W1:Invalid MicroXML char. fffe|"
       "W1:Invalid MicroXML char. 110000|W1:Invalid MicroXML char. 1f|T:x|E:a"},
      {"<a v='&#x1;x&#xA;&#x9;'>&#xA;&#x9;</a>",
       "W1:Invalid MicroXML char. 1|S:a v=x\\n\\t|T:\\n\\t|E:a"},
      {"<a>&#x 41;&#x+42;&#x0x43;</a>",
       "S:a|W1:Invalid numeric char reference: &#x 41|W1:Invalid numeric char reference: &#x+42|"
       "W1:Invalid numeric char reference: &#x0x43|T:ABC|E:a"},
      // Long digit strings: leading zeros, and a value beyond every code point.
      {"<a>&#x0000000000000041;&#xFfE9;&#x10000000000000041;</a>",
       "S:a|W1:Invalid MicroXML char. ffffffffffffffff|T:A\xEF\xBF\xA9|E:a"},
      {"<a>&nbsp;</a>", "S:a|W1:Invalid named char reference: &nbsp|T:\\0|E:a"},
      {"<a>& words\n</a>", "S:a|W1:Invalid named char reference: & words|T:\\0|E:a"},
  };
  RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(TextRuns, Delivery) {
  const Case cases[] = {
      {"<a>x</a>", "S:a|T:x|E:a"},
      {"<a>\n<b/>\n</a>\n", "S:a|T:\\n|S:b|E:b|T:\\n|E:a|T:\\n"},
      {"  <a/>", "T:  |S:a|E:a"},
  };
  RunCases(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
