// Helpers for the parser tests: a recording handler set that writes a whole
// event trace into one string, and capture of the report stream written by
// the default reporters. Scratch files come from the shared test support.
#ifndef VOK_TESTS_PARSER_TEST_UTIL_H
#define VOK_TESTS_PARSER_TEST_UTIL_H

#include <cstdio>
#include <string>

#include "mxlparser.h"
#include "support.h"

namespace ptest {

// Code points as UTF-8, with a line feed shown as \n, a tab as \t, a carriage
// return as \r and the value 0 as \0.
inline std::string Show(const unsigned long* v, long n) {
  std::string s;
  for (long i = 0; i < n; ++i) {
    unsigned long c = v[i];
    if (c == 10) {
      s += "\\n";
    } else if (c == 9) {
      s += "\\t";
    } else if (c == 13) {
      s += "\\r";
    } else if (c == 0) {
      s += "\\0";
    } else {
      unsigned char buf[8];
      MxlParser::U32to8Chr(c, buf);
      s += reinterpret_cast<char*>(buf);
    }
  }
  return s;
}

inline std::string ShowBytes(const char* t) {
  std::string s;
  for (; t && *t; ++t) {
    if (*t == '\n')
      s += "\\n";
    else if (*t == '\r')
      s += "\\r";
    else
      s += *t;
  }
  return s;
}

// Records native events as "S:a x=1 y=|T:Hi|E:a|W2:message+detail".
struct Recorder {
  static std::string trace;
  static void Add(const std::string& s) {
    if (!trace.empty()) trace += '|';
    trace += s;
  }
  static void Start(unsigned long* name, long namelen, pair** attrs, long attrcnt) {
    std::string s = "S:" + Show(name, namelen);
    for (long i = 0; i < attrcnt; ++i) {
      s += " " + Show(attrs[i]->name, attrs[i]->namelen) + "=";
      if (attrs[i]->val)
        s += Show(attrs[i]->val, attrs[i]->vallen);
      else if (attrs[i]->vallen != 0)
        s += "<bad empty value>";
    }
    if (attrcnt == 0 && attrs) s += " <non-null attrs>";
    Add(s);
  }
  static void End(unsigned long* name, long namelen) { Add("E:" + Show(name, namelen)); }
  static void Text(unsigned long* text, long len) {
    if (text[len] != 0) Add("<text not 0-terminated>");
    Add("T:" + Show(text, len));
  }
  static void Error(long line, char* message, char* detail, bool fatal) {
    Add(std::string(fatal ? "F" : "W") + std::to_string(line) + ":" + message +
        (detail ? ShowBytes(detail) : std::string()));
  }
  static void Comment(char* t) { Add("C:" + ShowBytes(t)); }
  static void PI(char* t) { Add("P:" + ShowBytes(t)); }
  static void Doctype(char* t) { Add("D:" + ShowBytes(t)); }
  static void CData(char* t) { Add("X:" + ShowBytes(t)); }

  static void Register(MxlParser& p) {
    p.SetCallbacks(nullptr, Error, Start, End, Text, CData, PI, Doctype, Comment);
  }
};
inline std::string Recorder::trace;

struct Options {
  bool events = true;
  bool tree = false;
  bool xml = false;
  bool comments = false;
};

// Parses doc with the recording handlers and returns the whole trace.
inline std::string Trace(const std::string& doc, Options o = Options()) {
  vt::TempFile f(doc);
  Recorder::trace.clear();
  MxlParser p;
  p.SetOptions(o.events, o.tree, o.xml);
  p.SetCommentDelivery(o.comments);
  Recorder::Register(p);
  element* root = p.ParseFile(f.path(), nullptr);
  MxlFreeTree(root);
  return Recorder::trace;
}

// Redirects the report stream into a scratch file while alive.
class CaptureReports {
 public:
  CaptureReports()
      : saved_(MxlParser::OutFile), scratch_(""), file_(std::fopen(scratch_.path(), "w")) {
    MxlParser::OutFile = file_;
  }
  ~CaptureReports() {
    MxlParser::OutFile = saved_;
    if (file_) std::fclose(file_);
  }
  CaptureReports(const CaptureReports&) = delete;
  CaptureReports& operator=(const CaptureReports&) = delete;
  std::string Text() {
    if (file_) std::fflush(file_);
    return vt::ReadFile(scratch_.path());
  }

 private:
  FILE* saved_;
  vt::TempFile scratch_;
  FILE* file_;
};

// Parses doc with the default reporters and returns what they printed.
inline std::string Printed(const std::string& doc, Options o = Options()) {
  vt::TempFile f(doc);
  CaptureReports cap;
  MxlParser p;
  p.SetOptions(o.events, o.tree, o.xml);
  p.SetCommentDelivery(o.comments);
  element* root = p.ParseFile(f.path(), nullptr);
  MxlFreeTree(root);
  return cap.Text();
}

// Parses doc in Expat mode with the default Expat-style reporters.
inline std::string PrintedExpat(const std::string& doc, bool allowXml = true) {
  vt::TempFile f(doc);
  CaptureReports cap;
  MxlParser p;
  p.SetOptions(true, false, allowXml);
  p.SetExpatCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr);
  p.ParseFile(f.path(), nullptr);
  return cap.Text();
}

}  // namespace ptest

#endif  // VOK_TESTS_PARSER_TEST_UTIL_H
