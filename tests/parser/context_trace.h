// Whole event traces through handlers with context: every event, warning and
// line number of one parse goes into the string the user data points to, so
// that parses cut into pieces, or run in several threads at once, can be
// compared with one another. Also a trace of the Expat-style interface, a
// rendering of the element tree and the list of corpus documents.
#ifndef VOK_TESTS_PARSER_CONTEXT_TRACE_H
#define VOK_TESTS_PARSER_CONTEXT_TRACE_H

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mxlparser.h"
#include "parser_test_util.h"

namespace ctrace {

inline std::string& Out(void* user) {
  return *static_cast<std::string*>(user);
}

inline void Add(void* user, const std::string& s) {
  std::string& t = Out(user);
  if (!t.empty()) t += '|';
  t += s;
}

inline void Error(void* u, long line, char* message, char* detail, bool fatal) {
  Add(u, std::string(fatal ? "F" : "W") + std::to_string(line) + ":" + message +
             (detail ? ptest::ShowBytes(detail) : std::string()));
}
inline void Start(void* u, unsigned long* name, long namelen, pair** attrs, long attrcnt) {
  std::string s = "S:" + ptest::Show(name, namelen);
  for (long i = 0; i < attrcnt; ++i)
    s += " " + ptest::Show(attrs[i]->name, attrs[i]->namelen) + "=" +
         ptest::Show(attrs[i]->val, attrs[i]->val ? attrs[i]->vallen : 0);
  Add(u, s);
}
inline void End(void* u, unsigned long* name, long namelen) {
  Add(u, "E:" + ptest::Show(name, namelen));
}
inline void Text(void* u, unsigned long* text, long len) {
  Add(u, "T:" + ptest::Show(text, len));
}
inline void Comment(void* u, char* t) {
  Add(u, "C:" + ptest::ShowBytes(t));
}
inline void PI(void* u, char* t) {
  Add(u, "P:" + ptest::ShowBytes(t));
}
inline void Doctype(void* u, char* t) {
  Add(u, "D:" + ptest::ShowBytes(t));
}
inline void CData(void* u, char* t) {
  Add(u, "X:" + ptest::ShowBytes(t));
}

inline void Register(MxlParser& p, std::string* trace) {
  p.SetContextCallbacks(trace, Error, Start, End, Text, CData, PI, Doctype, Comment);
}

// The Expat-style handlers, releasing what they are given to own.
inline void ExStart(void* u, const char* name, const char** attrs) {
  std::string s = std::string("S:") + name;
  for (size_t i = 0; attrs && attrs[i]; i += 2) {
    s += std::string(" ") + attrs[i] + "=" + (attrs[i + 1] ? attrs[i + 1] : "");
    delete[] attrs[i];
    delete[] attrs[i + 1];
  }
  delete[] attrs;
  delete[] name;
  Add(u, s);
}
inline void ExEnd(void* u, const char* name) {
  Add(u, std::string("E:") + name);
  delete[] name;
}
// CDATA content is lent; it is told apart by the section events around it.
inline bool& InCData() {
  thread_local bool in = false;
  return in;
}
inline void ExText(void* u, const char* text, int len) {
  Add(u, "T:" + ptest::ShowBytes(std::string(text, static_cast<size_t>(len)).c_str()));
  if (!InCData()) delete[] text;
}
inline void ExCdataStart(void* u) {
  InCData() = true;
  Add(u, "[");
}
inline void ExCdataEnd(void* u) {
  InCData() = false;
  Add(u, "]");
}
inline void ExPI(void* u, const char* target, const char* data) {
  Add(u, std::string("P:") + target + "/" + (data ? ptest::ShowBytes(data) : "-"));
}
inline void ExXMLDecl(void* u, const char* version, const char* encoding, int) {
  Add(u, std::string("XD:") + (version ? version : "-") + "/" + (encoding ? encoding : "-"));
  delete[] version;
  delete[] encoding;
}
inline void ExDoctype(void* u, const char* name, const char* sys, const char* pub, int) {
  Add(u,
      std::string("D:") + (name ? name : "-") + "/" + (sys ? sys : "-") + "/" + (pub ? pub : "-"));
  delete[] name;
  delete[] sys;
  delete[] pub;
}
inline void ExDoctypeEnd(void* u) {
  Add(u, "DE");
}
inline void ExComment(void* u, char* text) {
  Add(u, "C:" + ptest::ShowBytes(text));
}

inline void RegisterExpat(MxlParser& p, std::string* trace) {
  p.SetExpatCallbacks(nullptr, nullptr, ExStart, ExEnd, ExText, ExCdataStart, ExCdataEnd, ExPI,
                      ExXMLDecl, ExDoctype, ExDoctypeEnd, ExComment, trace);
  p.SetContextCallbacks(trace, Error, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr);
}

// a(x=1)['text',b[]]
inline std::string Render(const element* e) {
  if (!e) return "-";
  std::string s = ptest::Show(e->name, e->namelen) + "(";
  for (long i = 0; i < e->attrcnt; ++i)
    s += ptest::Show(e->attrs[i]->name, e->attrs[i]->namelen) + "=" +
         ptest::Show(e->attrs[i]->val, e->attrs[i]->val ? e->attrs[i]->vallen : 0) + " ";
  s += ")[";
  for (long i = 0; i < e->contentcnt; ++i) {
    const item* it = e->content[i];
    if (it->len > 0)
      s += "'" + ptest::Show(static_cast<unsigned long*>(it->data), it->len) + "',";
    else
      s += Render(static_cast<const element*>(it->data)) + ",";
  }
  return s + "]";
}

// Every document of the test corpora: the test data, the examples and the
// fuzzing corpus.
inline std::vector<std::filesystem::path> CorpusFiles() {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  const std::string root = VOK_SOURCE_DIR;
  for (const std::string dir : {"tests", "examples", "fuzz/corpus"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root + "/" + dir)) {
      if (!entry.is_regular_file()) continue;
      const fs::path& p = entry.path();
      bool data = dir != "tests" || p.string().find("/data/") != std::string::npos;
      if (data && (p.extension() == ".mxd" || p.extension() == ".ini")) files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace ctrace

#endif  // VOK_TESTS_PARSER_CONTEXT_TRACE_H
