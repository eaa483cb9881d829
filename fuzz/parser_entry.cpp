// The parser's fuzz entry point: one input, several option sets, and the
// invariants that must hold for any input at all, among them that a document
// libexpat rejects draws a warning.
#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_entries.h"
#include "linecut.h"
#include "mem_input.h"
#include "mxlparser.h"

namespace {

// Default reporters print; in a fuzz run nobody reads them.
FILE* NullStream() {
  static FILE* stream = fopen("/dev/null", "w");
  return stream;
}

// Reading every byte of what a handler receives lets the sanitizers catch a
// string that runs past its allocation or is missing its terminator.
volatile size_t g_sink;
void Touch(const char* s) {
  if (s) g_sink = g_sink + strlen(s);
}

bool Terminated(const unsigned long* values, long count) {
  return values != nullptr && count > 0 && values[count] == 0;
}

std::string Utf8(unsigned long* values, long count) {
  std::unique_ptr<unsigned char[]> s(MxlParser::U32to8Str(values, count));
  return s ? std::string(reinterpret_cast<char*>(s.get())) : std::string();
}

// Everything one parse delivered, as one string ("S:name a=v|T:text|E:name|"),
// with the shadow stack of started elements and the first broken invariant.
struct Recorder {
  std::string trace;
  std::vector<std::string> open;
  std::string fault;
  bool in_cdata = false;

  void Fail(const std::string& what) {
    if (fault.empty()) fault = what;
  }
  void Started(const std::string& name) { open.push_back(name); }
  // An end event closes the innermost started element or, after mismatch
  // recovery, an enclosing one; the elements inside it are abandoned.
  void Ended(const std::string& name) {
    for (size_t i = open.size(); i > 0; --i) {
      if (open[i - 1] == name) {
        open.resize(i - 1);
        return;
      }
    }
    Fail("end event for an element that is not open: " + name);
  }
};

// Native handlers have no user-data argument.
Recorder* g_recorder = nullptr;

void QuietError(long line, char* message, char* detail, bool) {
  if (message == nullptr) g_recorder->Fail("error report without a message");
  if (line < 0) g_recorder->Fail("error report with a negative line number");
  Touch(message);
  Touch(detail);
}

void NativeStart(unsigned long* name, long namelen, pair** attrs, long attrcnt) {
  Recorder& r = *g_recorder;
  if (!Terminated(name, namelen)) return r.Fail("start name empty or not 0-terminated");
  std::string n = Utf8(name, namelen);
  r.trace += "S:" + n;
  if ((attrs == nullptr) != (attrcnt == 0)) r.Fail("attribute list and count disagree");
  for (long i = 0; attrs != nullptr && i < attrcnt; ++i) {
    pair* a = attrs[i];
    if (a == nullptr || !Terminated(a->name, a->namelen)) return r.Fail("bad attribute name");
    if ((a->val == nullptr) != (a->vallen == 0) || (a->val != nullptr && a->val[a->vallen] != 0)) {
      return r.Fail("attribute value and length disagree");
    }
    r.trace += " " + Utf8(a->name, a->namelen) + "=" + Utf8(a->val, a->vallen);
  }
  r.trace += "|";
  r.Started(n);
}

void NativeEnd(unsigned long* name, long namelen) {
  Recorder& r = *g_recorder;
  if (!Terminated(name, namelen)) return r.Fail("end name empty or not 0-terminated");
  std::string n = Utf8(name, namelen);
  r.trace += "E:" + n + "|";
  r.Ended(n);
}

void NativeText(unsigned long* text, long len) {
  Recorder& r = *g_recorder;
  if (!Terminated(text, len)) return r.Fail("text run empty or not 0-terminated");
  r.trace += "T:" + Utf8(text, len) + "|";
}

void NativeComment(char* text) {
  Touch(text);
  g_recorder->trace += std::string("C:") + (text ? text : "") + "|";
}

// Expat-style handlers: names, attribute arrays, their strings and text are
// the handler's to release; PI, CDATA and comment text are lent.
Recorder& From(void* user) {
  if (user != g_recorder) g_recorder->Fail("handler called with the wrong user data");
  return *g_recorder;
}

void ExStart(void* user, const char* name, const char** attrs) {
  Recorder& r = From(user);
  if (name == nullptr) r.Fail("Expat-style start without a name");
  std::string n = name ? name : "";
  r.trace += "S:" + n;
  for (size_t i = 0; attrs != nullptr && attrs[i] != nullptr; i += 2) {
    r.trace += std::string(" ") + attrs[i] + "=" + (attrs[i + 1] ? attrs[i + 1] : "");
    delete[] attrs[i];
    delete[] attrs[i + 1];
  }
  delete[] attrs;
  delete[] name;
  r.trace += "|";
  r.Started(n);
}

void ExEnd(void* user, const char* name) {
  Recorder& r = From(user);
  if (name == nullptr) return r.Fail("Expat-style end without a name");
  r.trace += std::string("E:") + name + "|";
  r.Ended(name);
  delete[] name;
}

void ExText(void* user, const char* text, int len) {
  Recorder& r = From(user);
  if (text == nullptr || len < 0) return r.Fail("Expat-style text without a string");
  if (!r.in_cdata && strlen(text) != static_cast<size_t>(len)) {
    r.Fail("Expat-style text length is not the string's length");
  }
  r.trace += "T:" + std::string(text, static_cast<size_t>(len)) + "|";
  if (!r.in_cdata) delete[] text;
}

void ExCdataStart(void* user) {
  From(user).in_cdata = true;
}
void ExCdataEnd(void* user) {
  From(user).in_cdata = false;
}

void ExPI(void* user, const char* target, const char* data) {
  From(user);
  Touch(target);
  Touch(data);
}

void ExXMLDecl(void* user, const char* version, const char* encoding, int) {
  From(user);
  Touch(version);
  Touch(encoding);
  delete[] version;
  delete[] encoding;
}

void ExStartDoctype(void* user, const char* name, const char* system_id, const char* public_id,
                    int) {
  From(user);
  Touch(name);
  Touch(system_id);
  Touch(public_id);
  delete[] name;
  delete[] system_id;
  delete[] public_id;
}

void ExEndDoctype(void* user) {
  From(user);
}

void ExComment(void* user, char* text) {
  Recorder& r = From(user);
  Touch(text);
  r.trace += std::string("C:") + (text ? text : "") + "|";
}

// Walks a returned tree without recursion (documents may nest very deeply)
// and checks the records the caller is given.
void CheckTree(element* root, Recorder& r) {
  std::vector<element*> todo{root};
  while (!todo.empty()) {
    element* e = todo.back();
    todo.pop_back();
    if (!Terminated(e->name, e->namelen)) return r.Fail("tree: element name not 0-terminated");
    if ((e->attrs == nullptr) != (e->attrcnt == 0)) return r.Fail("tree: attribute count");
    for (long i = 0; i < e->attrcnt; ++i) {
      pair* a = e->attrs[i];
      if (a == nullptr || !Terminated(a->name, a->namelen)) return r.Fail("tree: attribute name");
    }
    if ((e->content == nullptr) != (e->contentcnt == 0)) return r.Fail("tree: content count");
    for (long i = 0; i < e->contentcnt; ++i) {
      item* it = e->content[i];
      if (it == nullptr || it->data == nullptr || it->len < 0) return r.Fail("tree: bad item");
      if (it->len > 0) {
        if (static_cast<unsigned long*>(it->data)[it->len] != 0) {
          return r.Fail("tree: text item not 0-terminated");
        }
      } else {
        element* child = static_cast<element*>(it->data);
        if (child->parent != e) return r.Fail("tree: child's parent is not its element");
        todo.push_back(child);
      }
    }
  }
}

// The forms MxlParser accepts on purpose and libexpat rejects: a known named
// reference or a hexadecimal reference without its ';' (a named reference that
// only begins with a known name included), and white space between "</" and
// the name. Looked for anywhere, comments included: an input that holds one
// is left out of the comparison with libexpat.
bool HasAcceptedForm(const uint8_t* d, size_t n) {
  static const char* const kNames[] = {"amp", "lt", "gt", "quot", "apos"};
  for (size_t i = 0; i + 1 < n; ++i) {
    if (d[i] == '<' && d[i + 1] == '/' && i + 2 < n &&
        (d[i + 2] == ' ' || d[i + 2] == '\t' || d[i + 2] == '\n' || d[i + 2] == '\r'))
      return true;
    if (d[i] != '&') continue;
    if (i + 2 < n && d[i + 1] == '#' && d[i + 2] == 'x') {
      size_t j = i + 3;
      while (j < n && isxdigit(d[j])) ++j;
      if (j > i + 3 && (j == n || d[j] != ';')) return true;
      continue;
    }
    for (const char* name : kNames) {
      size_t len = strlen(name);
      if (i + 1 + len <= n && memcmp(d + i + 1, name, len) == 0 &&
          (i + 1 + len == n || d[i + 1 + len] != ';'))
        return true;
    }
  }
  return false;
}

// A character beyond ASCII inside a tag, outside quotes: in a name, libexpat
// applies the name characters of the earlier editions of XML, MicroXML those
// of its fifth edition, so libexpat may reject a name MicroXML allows. Such
// inputs are left out of the comparison with libexpat.
bool HasNonAsciiInTag(const uint8_t* d, size_t n) {
  bool tag = false;
  uint8_t quote = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = d[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '<') {
      tag = true;
    } else if (c == '>') {
      tag = false;
    } else if (tag && (c == '"' || c == '\'')) {
      quote = c;
    } else if (tag && c >= 0x80) {
      return true;
    }
  }
  return false;
}

bool ExpatAccepts(const uint8_t* data, size_t size) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  bool ok = XML_Parse(parser, reinterpret_cast<const char*>(data), static_cast<int>(size), 1) ==
            XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

long g_strict_warnings = 0;
long g_utf8_warnings = 0;
void CountWarning(long, char* message, char* detail, bool) {
  Touch(message);
  Touch(detail);
  ++g_strict_warnings;
  if (message && strcmp(message, "Invalid UTF-8 byte. ") == 0) ++g_utf8_warnings;
}

// The bytes of the input that are not part of well-formed UTF-8, each taken
// alone as the parser takes them, counted after the NUL bytes are gone (the
// parser drops those from each line before it decodes anything).
long MalformedBytes(const uint8_t* data, size_t size) {
  std::string s;
  for (size_t i = 0; i < size; ++i)
    if (data[i] != 0) s += static_cast<char>(data[i]);
  long count = 0;
  for (size_t i = 0; i < s.size();) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    size_t len = b < 0x80                 ? 1
                 : b >= 0xC2 && b <= 0xDF ? 2
                 : b >= 0xE0 && b <= 0xEF ? 3
                 : b >= 0xF0 && b <= 0xF4 ? 4
                                          : 0;
    bool ok = len > 0 && i + len <= s.size();
    unsigned long cp = len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; ok && k < len; ++k) {
      uint8_t c = static_cast<uint8_t>(s[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok && len >= 3)  // no overlong form, surrogate or value beyond Unicode
      ok = cp >= (len == 3 ? 0x800UL : 0x10000UL) && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (ok) {
      i += len;
    } else {
      ++count;
      ++i;
    }
  }
  return count;
}

int Verdict(const Recorder& r, const char* run) {
  if (r.fault.empty()) return 0;
  fprintf(stderr, "FuzzParser, %s: %s\n", run, r.fault.c_str());
  return 1;
}

// Shows where two traces part, with a little context.
void ShowDifference(const std::string& a, const std::string& b,
                    const char* aName = "native:", const char* bName = "expat:") {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  size_t from = i > 40 ? i - 40 : 0;
  fprintf(stderr, "  %-7s ...%s\n  %-7s ...%s\n", aName, a.substr(from, 120).c_str(), bName,
          b.substr(from, 120).c_str());
}


// Handlers with context for the comparison of pieces with the whole: every
// event and warning, with its line number, into the string the user data
// points to.
std::string& TraceOf(void* user) {
  return *static_cast<std::string*>(user);
}
void CtxError(void* u, long line, char* message, char* detail, bool fatal) {
  TraceOf(u) += (fatal ? "F" : "W") + std::to_string(line) + ":" + (message ? message : "") +
                (detail ? detail : "") + "|";
}
void CtxStart(void* u, unsigned long* name, long namelen, pair** attrs, long attrcnt) {
  std::string& t = TraceOf(u);
  t += "S:" + Utf8(name, namelen);
  for (long i = 0; i < attrcnt; ++i)
    t +=
        " " + Utf8(attrs[i]->name, attrs[i]->namelen) + "=" + Utf8(attrs[i]->val, attrs[i]->vallen);
  t += "|";
}
void CtxEnd(void* u, unsigned long* name, long namelen) {
  TraceOf(u) += "E:" + Utf8(name, namelen) + "|";
}
void CtxText(void* u, unsigned long* text, long len) {
  TraceOf(u) += "T:" + Utf8(text, len) + "|";
}
void CtxPiece(void* u, char* text) {
  TraceOf(u) += std::string("X:") + (text ? text : "") + "|";
}
// The UTF-8 handlers write the same trace. A code point 0 reaches them as a
// 0 byte; Utf8() shows nothing for code points that start with a 0, and
// leaves out the 0s elsewhere.
std::string Bytes(const char* text, size_t len) {
  if (len == 0 || text[0] == '\0') return std::string();
  std::string s(text, len);
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  return s;
}
void Utf8Start(void* u, const char* name, size_t namelen, const MxlUtf8Attr* attrs,
               long attrcnt) {
  std::string& t = TraceOf(u);
  t += "S:" + Bytes(name, namelen);
  for (long i = 0; i < attrcnt; ++i)
    t += " " + Bytes(attrs[i].name, attrs[i].namelen) + "=" +
         Bytes(attrs[i].value, attrs[i].valuelen);
  t += "|";
}
void Utf8End(void* u, const char* name, size_t namelen) {
  TraceOf(u) += "E:" + Bytes(name, namelen) + "|";
}
void Utf8Text(void* u, const char* text, size_t len) {
  TraceOf(u) += "T:" + Bytes(text, len) + "|";
}

// Parses the input from its memory file and again from memory in pieces
// whose lengths (1 to 32 bytes) are read from the input's own bytes, the
// second time also through the UTF-8 handlers, under the converter's options
// or with the tree and every XML construct (chosen by the first byte): the
// traces and trees must be the same. Both piece runs are made again with
// lines cut from a few bytes on (also read from the input), which must not
// change a thing either; a NUL byte is reported before the events of the
// part of its line still held, so an input with one is left out of that.
int ComparePieces(const uint8_t* data, size_t size, const char* path) {
  bool xml = size > 0 && (data[0] & 1) != 0;
  bool cuts = size > 0 && std::memchr(data, 0, size) == nullptr;
  std::string traces[5];
  for (int run = 0; run < (cuts ? 5 : 3); ++run) {
    std::string& trace = traces[run];
    MxlParser parser;
    parser.SetOptions(true, xml, xml);
    parser.SetCommentDelivery(true);
    parser.SetContextCallbacks(&trace, CtxError, CtxStart, CtxEnd, CtxText, CtxPiece, CtxPiece,
                               CtxPiece, CtxPiece);
    if (run == 2 || run == 4) parser.SetUtf8Callbacks(&trace, Utf8Start, Utf8End, Utf8Text);
    if (run >= 3) MxlParserTestHook::SetLineCutBytes(parser, 1 + data[size / 3] % 48);
    element* root = nullptr;
    if (run == 0) {
      root = parser.ParseFile(path, nullptr);
    } else {
      const char* bytes = reinterpret_cast<const char*>(data);
      size_t at = 0;
      for (size_t k = 0; at < size; ++k) {
        size_t n = 1 + (data[(k * 7 + size / 2) % size] & 0x1F);
        if (n > size - at) n = size - at;
        parser.Parse(bytes + at, n, false);
        at += n;
      }
      parser.Parse(nullptr, 0, true);
      root = parser.TakeTree();
    }
    Recorder check;
    if (root != nullptr) CheckTree(root, check);
    trace += "tree:" + std::to_string(root != nullptr) + check.fault;
    MxlFreeTree(root);
  }
  int failures = 0;
  if (traces[0] != traces[1]) {
    fprintf(stderr, "FuzzParser: the input parsed in pieces differs from the whole\n");
    ShowDifference(traces[0], traces[1], "whole:", "pieces:");
    ++failures;
  }
  if (traces[0] != traces[2]) {
    fprintf(stderr, "FuzzParser: the UTF-8 handlers' events differ from the code points'\n");
    ShowDifference(traces[0], traces[2], "whole:", "UTF-8:");
    ++failures;
  }
  for (int run = 3; cuts && run < 5; ++run) {
    if (traces[0] == traces[run]) continue;
    fprintf(stderr, "FuzzParser: lines cut into pieces differ from the whole (%s)\n",
            run == 3 ? "code points" : "UTF-8");
    ShowDifference(traces[0], traces[run], "whole:", "cut:");
    ++failures;
  }
  return failures;
}

}  // namespace

int FuzzParser(const uint8_t* data, size_t size) {
  static MemFile input("vok-fuzz-parser");
  if (!input.Load(data, size)) return 0;  // no memory file: nothing to test
  MxlParser::OutFile = NullStream();
  int failures = 0;

  // Native events, no tree, strict MicroXML, comments delivered: the way the
  // converter runs it.
  Recorder native;
  g_recorder = &native;
  {
    MxlParser parser;
    parser.SetOptions(true, false, false);
    parser.SetCommentDelivery(true);
    parser.SetCallbacks(nullptr, QuietError, NativeStart, NativeEnd, NativeText, nullptr, nullptr,
                        nullptr, NativeComment);
    if (parser.ParseFile(input.path(), nullptr) != nullptr) {
      native.Fail("ParseFile returned a tree with KeepTree off");
    }
  }
  failures += Verdict(native, "native events");

  // The same options through the Expat-style interface must deliver the same
  // events.
  Recorder expat;
  g_recorder = &expat;
  {
    MxlParser parser;
    parser.SetOptions(true, false, false);
    parser.SetCommentDelivery(true);
    parser.SetExpatCallbacks(nullptr, QuietError, ExStart, ExEnd, ExText, ExCdataStart, ExCdataEnd,
                             ExPI, ExXMLDecl, ExStartDoctype, ExEndDoctype, ExComment, &expat);
    parser.ParseFile(input.path(), nullptr);
  }
  failures += Verdict(expat, "Expat-style events");
  if (native.fault.empty() && expat.fault.empty() && native.trace != expat.trace) {
    fprintf(stderr, "FuzzParser: Expat-style events differ from the native events\n");
    ShowDifference(native.trace, expat.trace);
    ++failures;
  }

  // Expat-style interface with PIs, DOCTYPE and CDATA allowed: declarations
  // taken apart, and the handler owning what it is given.
  Recorder xml;
  g_recorder = &xml;
  {
    MxlParser parser;
    parser.SetOptions(true, false, true);
    parser.SetExpatCallbacks(nullptr, QuietError, ExStart, ExEnd, ExText, ExCdataStart, ExCdataEnd,
                             ExPI, ExXMLDecl, ExStartDoctype, ExEndDoctype, ExComment, &xml);
    parser.ParseFile(input.path(), nullptr);
  }
  failures += Verdict(xml, "Expat-style events with XML constructs");

  // The Expat-style default reporters, which own what they are given too.
  {
    MxlParser parser;
    parser.SetOptions(true, false, true);
    parser.SetExpatCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr);
    parser.ParseFile(input.path(), nullptr);
  }

  // The tree alone, then the tree with every event going to the native
  // default reporters.
  Recorder tree;
  g_recorder = &tree;
  for (bool events : {false, true}) {
    MxlParser parser;
    parser.SetOptions(events, true, true);
    if (!events)
      parser.SetCallbacks(nullptr, QuietError, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
    element* root = parser.ParseFile(input.path(), nullptr);
    if (root != nullptr) {
      if (root->parent != nullptr) tree.Fail("tree: root has a parent");
      CheckTree(root, tree);
    }
    MxlFreeTree(root);
  }
  failures += Verdict(tree, "element tree");

  g_recorder = nullptr;

  // With mxlcheck's options (no events, no tree, strict MicroXML): every byte
  // that is not UTF-8 draws exactly one warning, and, MicroXML being stricter
  // than XML, whatever libexpat rejects draws a warning.
  g_strict_warnings = 0;
  g_utf8_warnings = 0;
  {
    MxlParser parser;
    parser.SetOptions(false, false, false);
    parser.SetCallbacks(nullptr, CountWarning, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr);
    parser.ParseFile(input.path(), nullptr);
  }
  long malformed = MalformedBytes(data, size);
  if (g_utf8_warnings != malformed) {
    fprintf(stderr, "FuzzParser: %ld bytes are not UTF-8, %ld warnings say so\n", malformed,
            g_utf8_warnings);
    ++failures;
  }
  if (g_strict_warnings == 0 && size <= static_cast<size_t>(INT32_MAX) &&
      !ExpatAccepts(data, size) && !HasAcceptedForm(data, size) && !HasNonAsciiInTag(data, size)) {
    fprintf(stderr, "FuzzParser: libexpat rejects the input, MxlParser passes it silently\n");
    ++failures;
  }
  failures += ComparePieces(data, size, input.path());
  return failures;
}
