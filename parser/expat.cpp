// The Expat-style callback interface: registration, the Expat-style path of
// each dispatch operation, declarations taken apart, and the default
// Expat-style reporters.
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "mxlparser.h"

namespace {
// True while the character-data handler is given a CDATA section's content,
// which is lent for the call; every other text it receives is its own.
bool cdata_text_lent = false;

char* EmptyString() {
  char* s = new char[1];
  s[0] = 0;
  return s;
}

char* CopyRange(const char* start, const char* end) {
  size_t n = end > start ? static_cast<size_t>(end - start) : 0;
  char* s = new char[n + 1];
  if (n) std::memcpy(s, start, n);
  s[n] = 0;
  return s;
}

inline FILE* Out() {
  return MxlParser::OutFile ? MxlParser::OutFile : stderr;
}

const char* SkipWhite(const char* p) {
  while (mxl::IsWhite(static_cast<unsigned char>(*p))) ++p;
  return p;
}
}  // namespace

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
    array = new const char*[2 * static_cast<size_t>(attrcnt > 0 ? attrcnt : 0) + 1];
    size_t k = 0;
    for (long i = 0; i < attrcnt && attrs[i]; ++i) {
      pair* a = attrs[i];
      char* an = EncodeChars(a->name, a->namelen);
      array[k++] = an ? an : EmptyString();
      array[k++] = EncodeChars(a->val, a->vallen);
    }
    array[k] = nullptr;
  }
  ExpatStartCallback(UserData, n, array);
}

void MxlParser::ExpatEnd(unsigned long* name, long namelen) {
  char* n = EncodeChars(name, namelen);
  ExpatEndCallback(UserData, n ? n : EmptyString());
}

void MxlParser::ExpatText(unsigned long* text, long len) {
  char* s = EncodeChars(text, len);
  if (!s) {  // a run that begins with the code point 0 passes as ""
    ExpatTextCallback(UserData, EmptyString(), 0);
    return;
  }
  ExpatTextCallback(UserData, s, static_cast<int>(std::strlen(s)));
}

// Gathers the pieces of a PI (kind 0), DOCTYPE declaration (1) or CDATA
// section (2) and takes the construct apart once it is complete.
void MxlParser::ExpatPiece(char* piece, int kind) {
  bool open = kind == 0 ? InPI : kind == 1 ? InDoctype : InCData;
  // The first piece of a PI that spans lines begins with the '?' of its
  // opener; it is dropped, as for a PI on one line.
  if (kind == 0 && open && ExpatLen == 0 && piece[0] == '?') ++piece;
  ExpatBuf.append(piece);
  ExpatLen = static_cast<long>(ExpatBuf.size());
  if (open) return;
  char* text = &ExpatBuf[0];
  if (kind == 0) {
    if (LineNumber == 1 && std::strncmp(text, "xml ", 4) == 0)
      ReportExpatXMLDecl(text);
    else
      ReportExpatPI(text);
  } else if (kind == 1) {
    ReportExpatDoctypeDecl(text);
  } else {
    ReportExpatCDataSection(text);
  }
  ExpatBuf.clear();
  ExpatLen = 0;
}

void MxlParser::ReportExpatPI(char* text) {
  char* data = std::strchr(text, ' ');
  if (data) *data++ = 0;
  ExpatPICallback(UserData, text, data);
}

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
  const char* eq = std::strchr(p, '=');
  if (!eq) return nullptr;
  return GetQuotedVal(const_cast<char*>(eq), end);
}

void MxlParser::ReportExpatXMLDecl(char* text) {
  char* version = nullptr;
  char* encoding = nullptr;
  if (char* v = std::strstr(text, "version")) version = GetAttrVal(v + 7, nullptr);
  if (char* e = std::strstr(text, "encoding")) encoding = GetAttrVal(e + 8, nullptr);
  ExpatXMLDeclCallback(UserData, version, encoding, -1);
}

void MxlParser::ReportExpatDoctypeDecl(char* text) {
  char* keyword = std::strstr(text, "DOCTYPE");
  const char* start = SkipWhite(keyword ? keyword + 7 : text);
  char* name;
  char* systemId = nullptr;
  char* publicId = nullptr;
  char* space = std::strchr(const_cast<char*>(start), ' ');
  if (space) {
    name = CopyRange(start, space);
    if (char* s = std::strstr(space, "SYSTEM")) systemId = GetQuotedVal(s + 6, nullptr);
    if (char* s = std::strstr(space, "PUBLIC")) {
      char* after = nullptr;
      publicId = GetQuotedVal(s + 6, &after);
      if (publicId) {
        delete[] systemId;
        systemId = GetQuotedVal(after, nullptr);
      }
    }
  } else {
    name = CopyRange(start, start + std::strlen(start));
  }
  ExpatStartDoctypeDeclCallback(UserData, name, systemId, publicId, 0);
  ExpatEndDoctypeDeclCallback(UserData);
}

void MxlParser::ReportExpatCDataSection(char* text) {
  char* keyword = std::strstr(text, "[CDATA[");
  char* content = keyword ? keyword + 7 : text;
  ExpatStartCdataSectionCallback(UserData);
  cdata_text_lent = true;
  ExpatTextCallback(UserData, content, static_cast<int>(std::strlen(content)));
  cdata_text_lent = false;
  ExpatEndCdataSectionCallback(UserData);
}

// Default Expat-style reporters. Each releases what the interface makes its own.

void MxlParser::StubExpatStart(void*, const char* name, const char** attrs) {
  FILE* out = Out();
  std::fputs("ExStartTag: ", out);
  Put8JSON(const_cast<char*>(name ? name : ""));
  std::fputc('\n', out);
  if (attrs) {
    for (size_t i = 0; attrs[i]; i += 2) {
      std::fputs("  ", out);
      Put8JSON(const_cast<char*>(attrs[i]));
      std::fputs(" = ", out);
      Put8JSON(const_cast<char*>(attrs[i + 1] ? attrs[i + 1] : ""));
      std::fputc('\n', out);
      delete[] attrs[i];
      delete[] attrs[i + 1];
    }
    delete[] attrs;
  }
  delete[] name;
}

void MxlParser::StubExpatEnd(void*, const char* name) {
  FILE* out = Out();
  std::fputs("ExEndTag: ", out);
  Put8JSON(const_cast<char*>(name ? name : ""));
  std::fputc('\n', out);
  delete[] name;
}

void MxlParser::StubExpatText(void*, const char* text, int /*len*/) {
  FILE* out = Out();
  std::fputs("ExTextContent: ", out);
  Put8JSON(const_cast<char*>(text ? text : ""));
  std::fputc('\n', out);
  if (!cdata_text_lent) delete[] text;
}

void MxlParser::StubExpatStartCdataSection(void*) {
  std::fputs("ExStartCdataSection\n", Out());
}

void MxlParser::StubExpatEndCdataSection(void*) {
  std::fputs("ExEndCdataSection\n", Out());
}

void MxlParser::StubExpatPI(void*, const char* target, const char* data) {
  FILE* out = Out();
  std::fputs("ExPI: ", out);
  std::fputs(target ? target : "", out);
  if (data) {  // a PI without data prints its target alone
    std::fputc(' ', out);
    const char* nl = std::strchr(data, '\n');
    std::fwrite(data, 1, nl ? static_cast<size_t>(nl - data) : std::strlen(data), out);
  }
  std::fputc('\n', out);
}

void MxlParser::StubExpatXMLDecl(void*, const char* version, const char* encoding, int) {
  FILE* out = Out();
  std::fputs("ExXMLDecl: ", out);
  if (version) {
    std::fputs("version = ", out);
    Put8JSON(const_cast<char*>(version));
  }
  if (version && encoding) std::fputs(", ", out);
  if (encoding) {
    std::fputs("encoding = ", out);
    Put8JSON(const_cast<char*>(encoding));
  }
  std::fputc('\n', out);
  delete[] version;
  delete[] encoding;
}

void MxlParser::StubExpatStartDoctypeDecl(void*, const char* name, const char* systemId,
                                          const char* publicId, int) {
  FILE* out = Out();
  std::fputs("ExStartDoctype: ", out);
  if (name) Put8JSON(const_cast<char*>(name));
  std::fputc('\n', out);
  if (publicId) {
    std::fputs("  Public: ", out);
    Put8JSON(const_cast<char*>(publicId));
    std::fputc('\n', out);
  }
  if (systemId) {
    std::fputs("  System: ", out);
    Put8JSON(const_cast<char*>(systemId));
    std::fputc('\n', out);
  }
  delete[] name;
  delete[] systemId;
  delete[] publicId;
}

void MxlParser::StubExpatEndDoctypeDecl(void*) {
  std::fputs("ExEndDoctype\n", Out());
}

void MxlParser::StubExpatComment(void*, char* text) {
  FILE* out = Out();
  std::fputs("ExComment: ", out);
  Put8JSON(text ? text : const_cast<char*>(""));
  std::fputc('\n', out);
}
