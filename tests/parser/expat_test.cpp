// The Expat-style interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parser_test_util.h"

using ptest::PrintedExpat;

namespace {

// A document and the exact text its handlers are expected to print.
struct Case {
  const char* doc;
  const char* printed;
};

TEST(Expat, DefaultReporters) {
  const Case cases[] = {
      {"<a>Hi</a>", "ExStartTag: \"a\"\nExTextContent: \"Hi\"\nExEndTag: \"a\"\n"},
      {"<a x='1' y=''/>", "ExStartTag: \"a\"\n  \"x\" = \"1\"\n  \"y\" = \"\"\nExEndTag: \"a\"\n"},
      {"<?xml version=\"1.0\" encoding='UTF-8'?><a/>",
       "ExXMLDecl: version = \"1.0\", encoding = \"UTF-8\"\nExStartTag: \"a\"\nExEndTag: \"a\"\n"},
      {"<?xml encoding='x'?><a/>",
       "ExXMLDecl: encoding = \"x\"\nExStartTag: \"a\"\nExEndTag: \"a\"\n"},
      {"<?xml standalone='yes'?><a/>", "ExXMLDecl: \nExStartTag: \"a\"\nExEndTag: \"a\"\n"},
      {"\n<?xml version=\"1.0\"?><a/>",
       "ExPI: xml version=\"1.0\"\nExTextContent: \"\\n\"\nExStartTag: \"a\"\nExEndTag: \"a\"\n"},
      {"<?target?><a/>", "ExPI: target\nExStartTag: \"a\"\nExEndTag: \"a\"\n"},
      {"<?t  d1\nd2?><a/>", "ExPI: t  d1\nExStartTag: \"a\"\nExEndTag: \"a\"\n"},
      {"<!DOCTYPE html><a/>",
       "ExStartDoctype: \"html\"\nExEndDoctype\nExStartTag: \"a\"\nExEndTag: \"a\"\n"},
      {"<!DOCTYPE doc PUBLIC \"-//X//Y\" 'doc.dtd'><a/>",
       "ExStartDoctype: \"doc\"\n  Public: \"-//X//Y\"\n  System: \"doc.dtd\"\nExEndDoctype\n"
       "ExStartTag: \"a\"\nExEndTag: \"a\"\n"},
      {"<!DOCTYPE doc SYSTEM \"s.dtd\"><a/>",
       "ExStartDoctype: \"doc\"\n  System: \"s.dtd\"\nExEndDoctype\nExStartTag: \"a\"\n"
       "ExEndTag: \"a\"\n"},
      {"<!DOCTYPE doc\n  PUBLIC 'p'\n  's'><a/>",
       "ExStartDoctype: \"doc\\n\"\n  Public: \"p\"\n  System: \"s\"\nExEndDoctype\n"
       "ExStartTag: \"a\"\nExEndTag: \"a\"\n"},
      {"<a><![CDATA[a<b]]></a>",
       "ExStartTag: \"a\"\nExStartCdataSection\nExTextContent: \"a<b\"\nExEndCdataSection\n"
       "ExEndTag: \"a\"\n"},
      // A CDATA section is handed on as bytes, less any that is not UTF-8
      // (each reported).
      {"<a><![CDATA[x\xC0\x80y]]></a>",
       "ExStartTag: \"a\"\nWarning, on line 1: Invalid UTF-8 byte. c0\n"
       "Warning, on line 1: Invalid UTF-8 byte. 80\nExStartCdataSection\nExTextContent: \"xy\"\n"
       "ExEndCdataSection\nExEndTag: \"a\"\n"},
      {"<a><![CDATA[x\ny]]></a>",
       "ExStartTag: \"a\"\nExStartCdataSection\nExTextContent: \"x\\ny\"\nExEndCdataSection\n"
       "ExEndTag: \"a\"\n"},
      {"<a><!-- c\nd --></a>",
       "ExStartTag: \"a\"\nExComment: \"- c\\n\"\nExComment: \"d \"\n"
       "ExEndTag: \"a\"\n"},
      {"<a>&#65;x</a>",
       "ExStartTag: \"a\"\nWarning, on line 1: Invalid numeric char reference: "
       "&#65\nExTextContent: \"\"\nExEndTag: \"a\"\n"},
      {"<a>\xC3\xA9</a>", "ExStartTag: \"a\"\nExTextContent: \"\\u00E9\"\nExEndTag: \"a\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(PrintedExpat(c.doc), c.printed);
  }
}

// A handler set that records what it receives and releases what it owns.
struct ExpatRecorder {
  // Handlers append here. Seen is the user data every handler must be passed; any other pointer
  // marks the trace with "<wrong user data>".
  static std::string trace;
  static void* seen;
  static void Add(void* u, const std::string& s) {
    if (u != seen) trace += "<wrong user data>";
    if (!trace.empty()) trace += '|';
    trace += s;
  }
  // Attributes come as a null-terminated list of name/value pairs. The handler releases each
  // string, the list and the name with delete[]. In the cases, an empty value (y='') arrives as
  // null.
  static void Start(void* u, const char* name, const char** attrs) {
    std::string s = std::string("S:") + name;
    if (attrs) {
      for (size_t i = 0; attrs[i]; i += 2) {
        s += std::string(" ") + attrs[i] + "=" + (attrs[i + 1] ? attrs[i + 1] : "(null)");
        delete[] attrs[i];
        delete[] attrs[i + 1];
      }
      delete[] attrs;
    }
    Add(u, s);
    delete[] name;
  }
  static void End(void* u, const char* name) {
    Add(u, std::string("E:") + name);
    delete[] name;
  }
  // Text inside a CDATA section is not released by the handler; text outside it is. The section
  // events switch this flag.
  static bool inCData;
  // The text is read up to its terminator and printed with its length in bytes, so "é" shows as
  // /2.
  static void Text(void* u, const char* t, int len) {
    Add(u, "T:" + std::string(t) + "/" + std::to_string(len));
    if (!inCData) delete[] t;
  }
  static void StartCData(void* u) {
    inCData = true;
    Add(u, "[");
  }
  static void EndCData(void* u) {
    inCData = false;
    Add(u, "]");
  }
  static void PI(void* u, const char* target, const char* data) {
    Add(u, std::string("P:") + target + "/" + (data ? ptest::ShowBytes(data) : "(null)"));
  }
  // The version and encoding are released here. In the cases, a declaration with no standalone
  // gives -1.
  static void XmlDecl(void* u, const char* v, const char* e, int standalone) {
    Add(u, std::string("X:") + (v ? v : "(null)") + "/" + (e ? e : "(null)") + "/" +
               std::to_string(standalone));
    delete[] v;
    delete[] e;
  }
  // The name, system and public identifiers are released here. With "SYSTEM 's' PUBLIC 'p' 'q'",
  // the cases expect system q and public p.
  static void StartDoctype(void* u, const char* name, const char* sys, const char* pub, int sub) {
    Add(u, std::string("D:") + name + "/" + (sys ? sys : "(null)") + "/" + (pub ? pub : "(null)") +
               "/" + std::to_string(sub));
    delete[] name;
    delete[] sys;
    delete[] pub;
  }
  static void EndDoctype(void* u) { Add(u, "/D"); }
  static void Comment(void* u, char* t) { Add(u, std::string("C:") + t); }
};
std::string ExpatRecorder::trace;
void* ExpatRecorder::seen;
bool ExpatRecorder::inCData;

// Writes the document to a temporary file and clears both traces. It then passes the address of a
// local token as user data, so Add can check every handler got it. The handler trace is returned,
// with any warnings after " W:".
std::string ExpatTrace(const std::string& doc) {
  vt::TempFile f(doc);
  int token = 0;
  ExpatRecorder::trace.clear();
  ExpatRecorder::seen = &token;
  ptest::Recorder::trace.clear();
  MxlParser p;
  p.SetOptions(true, false, true);
  p.SetExpatCallbacks(nullptr, ptest::Recorder::Error, ExpatRecorder::Start, ExpatRecorder::End,
                      ExpatRecorder::Text, ExpatRecorder::StartCData, ExpatRecorder::EndCData,
                      ExpatRecorder::PI, ExpatRecorder::XmlDecl, ExpatRecorder::StartDoctype,
                      ExpatRecorder::EndDoctype, ExpatRecorder::Comment, &token);
  // Only the handler trace matters; the returned tree is not looked at.
  p.ParseFile(f.path(), nullptr);
  return ExpatRecorder::trace +
         (ptest::Recorder::trace.empty() ? "" : " W:" + ptest::Recorder::trace);
}

TEST(Expat, HandlersReceiveUserDataAndOwnedStrings) {
  const Case cases[] = {
      {"<a x='1' y=''>\xC3\xA9</a>", "S:a x=1 y=(null)|T:\xC3\xA9/2|E:a"},
      {"<?xml version='1.0' encoding='UTF-8'?><a/>", "X:1.0/UTF-8/-1|S:a|E:a"},
      {"<a/><?target?>", "S:a|E:a|P:target/(null)"},
      {"<a/><?t a\nb?>", "S:a|E:a|P:t/a\\nb"},
      {"<!DOCTYPE html><a/>", "D:html/(null)/(null)/0|/D|S:a|E:a"},
      {"<!DOCTYPE d SYSTEM 's' PUBLIC 'p' 'q'><a/>", "D:d/q/p/0|/D|S:a|E:a"},
      {"<!DOCTYPE d PUBLIC 'p'><a/>", "D:d/(null)/p/0|/D|S:a|E:a"},
      {"<a><![CDATA[a<b]]></a>", "S:a|[|T:a<b/3|]|E:a"},
      {"<a>&#65;</a>", "S:a|T:/0|E:a W:W1:Invalid numeric char reference: &#65"},
      {"<a><!--x--></a>", "S:a|C:x|E:a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(ExpatTrace(c.doc), c.printed);
  }
}

// A PI and a CDATA section of 5000 + 1 + 5000 bytes, each with a line feed inside, each come as
// one event. The text length is 10001, and the PI data keeps its line feed, shown as \n.
TEST(Expat, LongConstructsAreDeliveredWhole) {
  std::string body(5000, 'x');
  std::string doc = "<a><?p " + body + "\n" + body + "?><![CDATA[" + body + "\n" + body + "]]></a>";
  std::string want =
      "S:a|P:p/" + body + "\\n" + body + "|[|T:" + body + "\n" + body + "/10001|]|E:a";
  EXPECT_EQ(ExpatTrace(doc), want);
}

// Exposes the two protected quote readers for direct calls.
class QuotedVal : public MxlParser {
 public:
  using MxlParser::GetAttrVal;
  using MxlParser::GetQuotedVal;
};

// GetAttrVal takes optional spaces, '=', then a quoted value. GetQuotedVal skips anything before
// the first quote. End points just past the closing quote: in " = \"1.0\" rest" that quote is at
// offset 7, so end is 8. With no '=', no quote or no closing quote, the result is null.
TEST(Expat, GetAttrValAndGetQuotedVal) {
  struct QCase {
    const char* text;
    bool attr;
    const char* want;
    long endOffset;
  } cases[] = {
      {" = \"1.0\" rest", true, "1.0", 8}, {"='x'", true, "x", 4},
      {" no equals", true, nullptr, -1},   {"= 'open", true, nullptr, -1},
      {"  'a'b", false, "a", 5},           {"junk \"q\"", false, "q", 8},
      {"none", false, nullptr, -1},        {"''", false, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string t = c.text;
    char* end = nullptr;
    char* v = c.attr ? QuotedVal::GetAttrVal(&t[0], &end) : QuotedVal::GetQuotedVal(&t[0], &end);
    if (!c.want) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_STREQ(v, c.want);
      EXPECT_EQ(end - &t[0], c.endOffset);
    }
    // Values are new strings released with delete[]; the end pointer is checked only when a value
    // came back.
    delete[] v;
  }
}

}  // namespace
