// Event dispatch, option gates, warnings, SetCallbacks and the report file.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "mxlparser.h"

FILE* MxlParser::OutFile = stderr;

void MxlParser::Report(const char* message, const char* detail, bool fatal) {
  // Handlers receive writable copies of the message and the detail.
  std::string m(message ? message : "");
  std::string d;
  if (detail) d = detail;
  ErrorCallback(LineNumber, &m[0], detail ? &d[0] : nullptr, fatal);
}

void MxlParser::SetStart(unsigned long* name, long namelen, pair** attrs, long attrcnt) {
  if (ExpatMode)
    ExpatStart(name, namelen, attrs, attrcnt);
  else
    StartCallback(name, namelen, attrs, attrcnt);
}

void MxlParser::SetEnd(unsigned long* name, long namelen) {
  if (ExpatMode)
    ExpatEnd(name, namelen);
  else
    EndCallback(name, namelen);
}

void MxlParser::SetText(unsigned long* text, long len) {
  if (ExpatMode)
    ExpatText(text, len);
  else
    TextCallback(text, len);
}

void MxlParser::SetPI(char* text) {
  if (ExpatMode)
    ExpatPiece(text, 0);
  else
    PICallback(text);
}

void MxlParser::SetDoctype(char* text) {
  if (ExpatMode)
    ExpatPiece(text, 1);
  else
    DoctypeCallback(text);
}

void MxlParser::SetCData(char* text) {
  if (ExpatMode)
    ExpatPiece(text, 2);
  else
    CDataCallback(text);
}

void MxlParser::SetComment(char* text) {
  if (ExpatMode)
    ExpatCommentCallback(UserData, text);
  else
    CommentCallback(text);
}

void MxlParser::ReportXMLPI(unsigned char* text) {
  if (!AllowXML)
    Report("PIs are not allowed", nullptr);
  else if (ReportEvents)
    SetPI(reinterpret_cast<char*>(text));
}

void MxlParser::ReportXMLDoctype(unsigned char* text) {
  if (!AllowXML)
    Report("DOCTYPE is not allowed", nullptr);
  else if (ReportEvents)
    SetDoctype(reinterpret_cast<char*>(text));
}

void MxlParser::ReportXMLCData(unsigned char* text) {
  if (!AllowXML)
    Report("CDATA is not allowed", nullptr);
  else if (ReportEvents)
    SetCData(reinterpret_cast<char*>(text));
}

namespace {
struct ReportStream {
  dev_t dev;
  ino_t ino;
  FILE* stream;
};

// Every report file opened in this process, kept open for its whole life so
// that naming a file again appends to it.
std::vector<ReportStream>& OpenStreams() {
  static std::vector<ReportStream>* streams = new std::vector<ReportStream>;
  return *streams;
}
}  // namespace

void MxlParser::OpenReportFile(const char* reportFile) {
  if (!reportFile) return;
  struct stat st;
  if (::stat(reportFile, &st) == 0) {
    for (const ReportStream& r : OpenStreams()) {
      if (r.dev == st.st_dev && r.ino == st.st_ino) {
        OutFile = r.stream;
        return;
      }
    }
    // The file standard error already writes to: no second stream on it.
    struct stat err;
    if (::fstat(fileno(stderr), &err) == 0 && err.st_dev == st.st_dev && err.st_ino == st.st_ino &&
        S_ISREG(st.st_mode)) {
      OutFile = stderr;
      return;
    }
  }
  FILE* f = std::fopen(reportFile, "w");
  if (!f) {
    OutFile = stderr;
    return;
  }
  struct stat opened;
  if (::fstat(fileno(f), &opened) == 0)
    OpenStreams().push_back(ReportStream{opened.st_dev, opened.st_ino, f});
  OutFile = f;
}

void MxlParser::SetCallbacks(const char* reportFile, MxlErrorHandler error, MxlStartHandler start,
                             MxlEndHandler end, MxlTextHandler text, MxlPieceHandler cdata,
                             MxlPieceHandler pi, MxlPieceHandler doctype, MxlPieceHandler comment) {
  OpenReportFile(reportFile);
  if (error) ErrorCallback = error;
  if (start) StartCallback = start;
  if (end) EndCallback = end;
  if (text) TextCallback = text;
  if (cdata) CDataCallback = cdata;
  if (pi) PICallback = pi;
  if (doctype) DoctypeCallback = doctype;
  if (comment) CommentCallback = comment;
}
