// Helpers for the parser tests: temporary documents, a recording handler set
// that writes a whole event trace into one string, and capture of the report
// stream written by the default reporters.
#ifndef VOK_TESTS_PARSER_TEST_UTIL_H
#define VOK_TESTS_PARSER_TEST_UTIL_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mxlparser.h"

namespace ptest {

// A file that is removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& content, const char* suffix = ".mxd") {
    char tmpl[] = "/tmp/mxltestXXXXXX";
    int fd = mkstemp(tmpl);
    path_ = std::string(tmpl) + suffix;
    ::close(fd);
    std::rename(tmpl, path_.c_str());
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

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
  TempFile f(doc);
  Recorder::trace.clear();
  MxlParser p;
  p.SetOptions(o.events, o.tree, o.xml);
  p.SetCommentDelivery(o.comments);
  Recorder::Register(p);
  element* root = p.ParseFile(f.path(), nullptr);
  MxlFreeTree(root);
  return Recorder::trace;
}

// Redirects the report stream into a temporary file while alive.
class CaptureReports {
 public:
  CaptureReports() : saved_(MxlParser::OutFile), file_(std::tmpfile()) {
    MxlParser::OutFile = file_;
  }
  ~CaptureReports() {
    MxlParser::OutFile = saved_;
    std::fclose(file_);
  }
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return s;
  }

 private:
  FILE* saved_;
  FILE* file_;
};

// Parses doc with the default reporters and returns what they printed.
inline std::string Printed(const std::string& doc, Options o = Options()) {
  TempFile f(doc);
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
  TempFile f(doc);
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
