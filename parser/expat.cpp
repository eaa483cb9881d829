// The Expat-style callback interface: registration, the Expat-style path of
// each dispatch operation, declarations taken apart, and the default
// Expat-style reporters.
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "mxlparser.h"

namespace {
// True while a character-data handler is given a CDATA section's content,
// which is lent for the call; every other text it receives is its own. Only
// the static default reporter, which cannot see the parser, needs to know;
// one flag per thread, so parsers in other threads never touch it.
thread_local bool cdata_text_lent = false;

// Returns a heap-allocated empty string, so a caller that releases with delete[] can treat it like
// any encoded string; ExpatStart, ExpatEnd and ExpatText use it when EncodeChars returns null.
char* EmptyString() {
  char* s = new char[1];
  s[0] = 0;
  return s;
}

// Copies [start, end) into a new NUL-terminated array; an end at or before start yields "". For
// example, "abc" with end = start + 2 gives "ab".
char* CopyRange(const char* start, const char* end) {
  size_t n = end > start ? static_cast<size_t>(end - start) : 0;
  char* s = new char[n + 1];
  if (n) std::memcpy(s, start, n);
  s[n] = 0;
  return s;
}

// The static stubs have no parser to ask, so they write to the class-wide OutFile and fall back to
// stderr when it is unset.
inline FILE* Out() {
  return MxlParser::OutFile ? MxlParser::OutFile : stderr;
}

const char* SkipWhite(const char* p) {
  while (mxl::IsWhite(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The Expat-style default reporters' printers, on the stream given. Each
// releases what the interface makes the handler's own; text is released when
// it is owned (a CDATA section's content is lent).
void PrintExStart(FILE* out, const char* name, const char** attrs) {
  std::fputs("ExStartTag: ", out);
  mxl::PutJSON8(out, name ? name : "");
  std::fputc('\n', out);
  if (attrs) {
    // The array alternates name and value and ends at a null name, hence the step of 2; a null
    // value prints as "" and is still passed to delete[].
    for (size_t i = 0; attrs[i]; i += 2) {
      std::fputs("  ", out);
      mxl::PutJSON8(out, attrs[i]);
      std::fputs(" = ", out);
      mxl::PutJSON8(out, attrs[i + 1] ? attrs[i + 1] : "");
      std::fputc('\n', out);
      delete[] attrs[i];
      delete[] attrs[i + 1];
    }
    delete[] attrs;
  }
  delete[] name;
}

void PrintExEnd(FILE* out, const char* name) {
  std::fputs("ExEndTag: ", out);
  mxl::PutJSON8(out, name ? name : "");
  std::fputc('\n', out);
  delete[] name;
}

// Only owned text is released; CDATA content points into the parser's buffer.
void PrintExText(FILE* out, const char* text, bool owned) {
  std::fputs("ExTextContent: ", out);
  mxl::PutJSON8(out, text ? text : "");
  std::fputc('\n', out);
  if (owned) delete[] text;
}

void PrintExPI(FILE* out, const char* target, const char* data) {
  std::fputs("ExPI: ", out);
  std::fputs(target ? target : "", out);
  if (data) {  // a PI without data prints its target alone
    std::fputc(' ', out);
    // Only the data before the first line feed is printed.
    const char* nl = std::strchr(data, '\n');
    std::fwrite(data, 1, nl ? static_cast<size_t>(nl - data) : std::strlen(data), out);
  }
  std::fputc('\n', out);
}

void PrintExXMLDecl(FILE* out, const char* version, const char* encoding) {
  std::fputs("ExXMLDecl: ", out);
  if (version) {
    std::fputs("version = ", out);
    mxl::PutJSON8(out, version);
  }
  // The separator appears only when both parts are present, so a declaration with an encoding
  // alone prints "encoding = ..." with no leading comma.
  if (version && encoding) std::fputs(", ", out);
  if (encoding) {
    std::fputs("encoding = ", out);
    mxl::PutJSON8(out, encoding);
  }
  std::fputc('\n', out);
  delete[] version;
  delete[] encoding;
}

void PrintExStartDoctype(FILE* out, const char* name, const char* systemId, const char* publicId) {
  std::fputs("ExStartDoctype: ", out);
  if (name) mxl::PutJSON8(out, name);
  std::fputc('\n', out);
  if (publicId) {
    std::fputs("  Public: ", out);
    mxl::PutJSON8(out, publicId);
    std::fputc('\n', out);
  }
  if (systemId) {
    std::fputs("  System: ", out);
    mxl::PutJSON8(out, systemId);
    std::fputc('\n', out);
  }
  delete[] name;
  delete[] systemId;
  delete[] publicId;
}

void PrintExComment(FILE* out, const char* text) {
  std::fputs("ExComment: ", out);
  mxl::PutJSON8(out, text ? text : "");
  std::fputc('\n', out);
}
}  // namespace

// Only non-null arguments replace the stored handlers and user data, so passing null keeps what an
// earlier call set. Setting ExpatMode makes EmitStart, EmitEnd and EmitText skip native handlers
// and go through SetStart, SetEnd and SetText.
void MxlParser::SetExpatCallbacks(const char* reportFile, MxlErrorHandler error,
                                  MxlExpatStartHandler start, MxlExpatEndHandler end,
                                  MxlExpatTextHandler text, MxlExpatSimpleHandler startCdata,
                                  MxlExpatSimpleHandler endCdata, MxlExpatPIHandler pi,
                                  MxlExpatXMLDeclHandler xmlDecl,
                                  MxlExpatStartDoctypeHandler startDoctype,
                                  MxlExpatSimpleHandler endDoctype, MxlExpatCommentHandler comment,
                                  void* userData) {
  OpenReportFile(reportFile);
  if (error) ErrorCallback = error;
  if (start) ExpatStartCallback = start;
  if (end) ExpatEndCallback = end;
  if (text) ExpatTextCallback = text;
  if (startCdata) ExpatStartCdataSectionCallback = startCdata;
  if (endCdata) ExpatEndCdataSectionCallback = endCdata;
  if (pi) ExpatPICallback = pi;
  if (xmlDecl) ExpatXMLDeclCallback = xmlDecl;
  if (startDoctype) ExpatStartDoctypeDeclCallback = startDoctype;
  if (endDoctype) ExpatEndDoctypeDeclCallback = endDoctype;
  if (comment) ExpatCommentCallback = comment;
  if (userData) UserData = userData;
  ExpatMode = true;
}

void MxlParser::ExpatStart(unsigned long* name, long namelen, pair** attrs, long attrcnt) {
  char* n = EncodeChars(name, namelen);
  if (!n) n = EmptyString();
  const char** array = nullptr;
  if (attrs) {
    // One slot per name, one per value and one null terminator; a negative attrcnt counts as 0.
    // For example, attrcnt 2 gives 5 slots.
    array = new const char*[2 * static_cast<size_t>(attrcnt > 0 ? attrcnt : 0) + 1];
    size_t k = 0;
    // The loop stops at the first null pair, and the terminator goes after the last pair written.
    // A null name becomes "", while a value may stay null.
    for (long i = 0; i < attrcnt && attrs[i]; ++i) {
      pair* a = attrs[i];
      char* an = EncodeChars(a->name, a->namelen);
      array[k++] = an ? an : EmptyString();
      array[k++] = EncodeChars(a->val, a->vallen);
    }
    array[k] = nullptr;
  }
  if (ExpatStartCallback)
    ExpatStartCallback(UserData, n, array);
  else
    PrintExStart(GetReportStream(), n, array);
}

void MxlParser::ExpatEnd(unsigned long* name, long namelen) {
  char* n = EncodeChars(name, namelen);
  if (!n) n = EmptyString();
  if (ExpatEndCallback)
    ExpatEndCallback(UserData, n);
  else
    PrintExEnd(GetReportStream(), n);
}

void MxlParser::ExpatText(unsigned long* text, long len) {
  char* s = EncodeChars(text, len);
  if (!s) s = EmptyString();  // a run that begins with the code point 0 passes as ""
  // The length passed is the UTF-8 byte count up to the first 0 byte, not the len code points
  // received.
  if (ExpatTextCallback)
    ExpatTextCallback(UserData, s, static_cast<int>(std::strlen(s)));
  else
    PrintExText(GetReportStream(), s, true);
}

// The comment text goes out as given; PrintExComment does not release it.
void MxlParser::ExpatComment(char* text) {
  if (ExpatCommentCallback)
    ExpatCommentCallback(UserData, text);
  else
    PrintExComment(GetReportStream(), text);
}

// Gathers the pieces of a PI (kind 0), DOCTYPE declaration (1) or CDATA
// section (2) and takes the construct apart once it is complete.
void MxlParser::ExpatPiece(char* piece, int kind) {
  // While the construct is still open, its pieces only accumulate in ExpatBuf.
  bool open = kind == 0 ? InPI : kind == 1 ? InDoctype : InCData;
  // The first piece of a PI that spans lines begins with the '?' of its
  // opener; it is dropped, as for a PI on one line.
  if (kind == 0 && open && ExpatLen == 0 && piece[0] == '?') ++piece;
  ExpatBuf.append(piece);
  // ExpatLen mirrors the buffer size, so the '?' test sees an empty buffer only on a construct's
  // first piece.
  ExpatLen = static_cast<long>(ExpatBuf.size());
  if (open) return;
  char* text = &ExpatBuf[0];
  if (kind == 0) {
    // A PI whose text starts with "xml " while LineNumber is 1 is reported as the XML declaration;
    // any other PI goes to ReportExpatPI.
    if (LineNumber == 1 && std::strncmp(text, "xml ", 4) == 0)
      ReportExpatXMLDecl(text);
    else
      ReportExpatPI(text);
  } else if (kind == 1) {
    ReportExpatDoctypeDecl(text);
  } else {
    ReportExpatCDataSection(text);
  }
  // The PI target and data, and the CDATA content, point into ExpatBuf, so they are valid only
  // during the handler calls above. Clearing the buffer starts the next construct empty.
  ExpatBuf.clear();
  ExpatLen = 0;
}

void MxlParser::ReportExpatPI(char* text) {
  // The target ends at the first space, which is overwritten with a terminator; the data is
  // everything after it, or null without a space. For example, "tgt a b" gives target "tgt" and
  // data "a b".
  char* data = std::strchr(text, ' ');
  if (data) *data++ = 0;
  if (ExpatPICallback)
    ExpatPICallback(UserData, text, data);
  else
    PrintExPI(GetReportStream(), text, data);
}

// Returns a heap copy of the text between the first quote of either kind and the next quote of the
// same kind, and sets *end just past the closing quote. Returns null when there is no quote or it
// is never closed. For example, ` '1.0' x` gives "1.0".
char* MxlParser::GetQuotedVal(char* text, char** end) {
  if (!text) return nullptr;
  const char* p = SkipWhite(text);
  while (*p && *p != '"' && *p != '\'') ++p;
  if (!*p) return nullptr;
  char quote = *p++;
  const char* close = std::strchr(p, quote);
  if (!close) return nullptr;
  if (end) *end = const_cast<char*>(close + 1);
  return CopyRange(p, close);
}

char* MxlParser::GetAttrVal(char* text, char** end) {
  if (!text) return nullptr;
  const char* p = SkipWhite(text);
  // The value is looked for after the first '=' that follows the key.
  const char* eq = std::strchr(p, '=');
  if (!eq) return nullptr;
  return GetQuotedVal(const_cast<char*>(eq), end);
}

void MxlParser::ReportExpatXMLDecl(char* text) {
  char* version = nullptr;
  char* encoding = nullptr;
  // The keys are searched for anywhere in the text; the offsets 7 and 8 skip "version" and
  // "encoding". The resulting copies pass to the handler or the printer, which releases them.
  if (char* v = std::strstr(text, "version")) version = GetAttrVal(v + 7, nullptr);
  if (char* e = std::strstr(text, "encoding")) encoding = GetAttrVal(e + 8, nullptr);
  if (ExpatXMLDeclCallback)
    ExpatXMLDeclCallback(UserData, version, encoding, -1);
  else
    PrintExXMLDecl(GetReportStream(), version, encoding);
}

void MxlParser::ReportExpatDoctypeDecl(char* text) {
  // The name runs from after "DOCTYPE" to the next space. For example, `DOCTYPE html PUBLIC "p"
  // "s"` gives name "html", publicId "p" and systemId "s".
  char* keyword = std::strstr(text, "DOCTYPE");
  const char* start = SkipWhite(keyword ? keyword + 7 : text);
  char* name;
  char* systemId = nullptr;
  char* publicId = nullptr;
  // Only a space character ends the name; a tab or line feed does not.
  char* space = std::strchr(const_cast<char*>(start), ' ');
  if (space) {
    name = CopyRange(start, space);
    if (char* s = std::strstr(space, "SYSTEM")) systemId = GetQuotedVal(s + 6, nullptr);
    if (char* s = std::strstr(space, "PUBLIC")) {
      char* after = nullptr;
      publicId = GetQuotedVal(s + 6, &after);
      // With a public identifier, the next quoted value is the system identifier, which replaces
      // any value found after SYSTEM.
      if (publicId) {
        delete[] systemId;
        systemId = GetQuotedVal(after, nullptr);
      }
    }
  } else {
    // With no space, the whole remaining text becomes the name.
    name = CopyRange(start, start + std::strlen(start));
  }
  if (ExpatStartDoctypeDeclCallback)
    ExpatStartDoctypeDeclCallback(UserData, name, systemId, publicId, 0);
  else
    PrintExStartDoctype(GetReportStream(), name, systemId, publicId);
  // The end event follows the start at once, since the declaration is reported as one whole.
  if (ExpatEndDoctypeDeclCallback)
    ExpatEndDoctypeDeclCallback(UserData);
  else
    std::fputs("ExEndDoctype\n", GetReportStream());
}

void MxlParser::ReportExpatCDataSection(char* text) {
  char* keyword = std::strstr(text, "[CDATA[");
  // The content begins after "[CDATA["; without it, the whole gathered text is used.
  char* content = keyword ? keyword + 7 : text;
  FILE* out = GetReportStream();
  if (ExpatStartCdataSectionCallback)
    ExpatStartCdataSectionCallback(UserData);
  else
    std::fputs("ExStartCdataSection\n", out);
  if (ExpatTextCallback) {
    // The flag marks the content as lent for this call only, so StubExpatText, if installed as the
    // text handler, does not release it.
    cdata_text_lent = true;
    ExpatTextCallback(UserData, content, static_cast<int>(std::strlen(content)));
    cdata_text_lent = false;
  } else {
    PrintExText(out, content, false);
  }
  if (ExpatEndCdataSectionCallback)
    ExpatEndCdataSectionCallback(UserData);
  else
    std::fputs("ExEndCdataSection\n", out);
}


// Default Expat-style reporters as plain handlers, on the shared OutFile.

void MxlParser::StubExpatStart(void*, const char* name, const char** attrs) {
  PrintExStart(Out(), name, attrs);
}

void MxlParser::StubExpatEnd(void*, const char* name) {
  PrintExEnd(Out(), name);
}

void MxlParser::StubExpatText(void*, const char* text, int /*len*/) {
  // The length is ignored; the text is released unless it is lent CDATA content.
  PrintExText(Out(), text, !cdata_text_lent);
}

void MxlParser::StubExpatStartCdataSection(void*) {
  std::fputs("ExStartCdataSection\n", Out());
}

void MxlParser::StubExpatEndCdataSection(void*) {
  std::fputs("ExEndCdataSection\n", Out());
}

void MxlParser::StubExpatPI(void*, const char* target, const char* data) {
  PrintExPI(Out(), target, data);
}

void MxlParser::StubExpatXMLDecl(void*, const char* version, const char* encoding, int) {
  PrintExXMLDecl(Out(), version, encoding);
}

void MxlParser::StubExpatStartDoctypeDecl(void*, const char* name, const char* systemId,
                                          const char* publicId, int) {
  PrintExStartDoctype(Out(), name, systemId, publicId);
}

void MxlParser::StubExpatEndDoctypeDecl(void*) {
  std::fputs("ExEndDoctype\n", Out());
}

void MxlParser::StubExpatComment(void*, char* text) {
  PrintExComment(Out(), text);
}
