// Event dispatch, option gates, warnings, SetCallbacks and the report file.
#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "mxlparser.h"

// Shared by every parser in the process: the stream that any parser without its own report stream
// writes to. OpenReportFile replaces it, so naming a report file redirects the other parsers too.
FILE* MxlParser::OutFile = stderr;

// A stream set on this parser wins; otherwise the shared OutFile is used, and standard error when
// OutFile has been set to null.
FILE* MxlParser::GetReportStream() const {
  if (ReportOut) return ReportOut;
  return OutFile ? OutFile : stderr;
}

// Passing nullptr sends this parser's reports back to the shared OutFile.
void MxlParser::SetReportStream(FILE* stream) {
  ReportOut = stream;
}

// The first argument of every context handler; SetContextCallbacks replaces it as well.
void MxlParser::SetUserData(void* userData) {
  UserData = userData;
}

void* MxlParser::GetUserData() const {
  return UserData;
}

// Each event goes to the slot's UTF-8 handler (start, end, text), else to
// its context handler, else to its plain handler,
// else to the default reporter on this parser's report stream. Registering
// one kind of handler empties the other, so at most one of the two is set.
void MxlParser::Report(const char* message, const char* detail, bool fatal) {
  // Handlers receive writable copies of the message and the detail.
  std::string m(message ? message : "");
  std::string d;
  if (detail) d = detail;
  // A null detail reaches the handler as null, and an empty one as a writable empty string, so a
  // handler can tell the two apart.
  char* dp = detail ? &d[0] : nullptr;
  if (ErrorContextCallback)
    ErrorContextCallback(UserData, LineNumber, &m[0], dp, fatal);
  else if (ErrorCallback)
    ErrorCallback(LineNumber, &m[0], dp, fatal);
  else
    mxl::PrintError(GetReportStream(), LineNumber, m.c_str(), dp);
}

// The order is fixed: Expat mode overrides every handler, then the UTF-8 handler, the context
// handler, the plain handler, and finally the printer on the report stream.
void MxlParser::SetStart(unsigned long* name, long namelen, pair** attrs, long attrcnt) {
  if (ExpatMode)
    ExpatStart(name, namelen, attrs, attrcnt);
  else if (StartUtf8Callback)
    SendStart8(name, namelen, attrs, attrcnt);
  else if (StartContextCallback)
    StartContextCallback(UserData, name, namelen, attrs, attrcnt);
  else if (StartCallback)
    StartCallback(name, namelen, attrs, attrcnt);
  else
    mxl::PrintStart(GetReportStream(), name, namelen, attrs, attrcnt);
}

void MxlParser::SetEnd(unsigned long* name, long namelen) {
  if (ExpatMode)
    ExpatEnd(name, namelen);
  else if (EndUtf8Callback)
    SendEnd8(name, namelen);
  else if (EndContextCallback)
    EndContextCallback(UserData, name, namelen);
  else if (EndCallback)
    EndCallback(name, namelen);
  else
    mxl::PrintEnd(GetReportStream(), name, namelen);
}

void MxlParser::SetText(unsigned long* text, long len) {
  if (ExpatMode)
    ExpatText(text, len);
  else if (TextUtf8Callback)
    SendText8(text, len);
  else if (TextContextCallback)
    TextContextCallback(UserData, text, len);
  else if (TextCallback)
    TextCallback(text, len);
  else
    mxl::PrintText(GetReportStream(), text, len);
}

// Piece events have no UTF-8 handler. In Expat mode they share ExpatPiece, with 0 for a PI, 1 for
// a DOCTYPE and 2 for CDATA.
void MxlParser::SetPI(char* text) {
  if (ExpatMode)
    ExpatPiece(text, 0);
  else if (PIContextCallback)
    PIContextCallback(UserData, text);
  else if (PICallback)
    PICallback(text);
  else
    mxl::PrintPiece(GetReportStream(), "PI: ", text);
}

void MxlParser::SetDoctype(char* text) {
  if (ExpatMode)
    ExpatPiece(text, 1);
  else if (DoctypeContextCallback)
    DoctypeContextCallback(UserData, text);
  else if (DoctypeCallback)
    DoctypeCallback(text);
  else
    mxl::PrintPiece(GetReportStream(), "DOCTYPE: ", text);
}

void MxlParser::SetCData(char* text) {
  if (ExpatMode)
    ExpatPiece(text, 2);
  else if (CDataContextCallback)
    CDataContextCallback(UserData, text);
  else if (CDataCallback)
    CDataCallback(text);
  else
    mxl::PrintPiece(GetReportStream(), "CDATA: ", text);
}

void MxlParser::SetComment(char* text) {
  if (ExpatMode)
    ExpatComment(text);
  else if (CommentContextCallback)
    CommentContextCallback(UserData, text);
  else if (CommentCallback)
    CommentCallback(text);
  else
    mxl::PrintPiece(GetReportStream(), "Comment: ", text);
}

// With AllowXML off, the PI becomes a warning and no event. With it on, the PI is passed on only
// when ReportEvents is set and is otherwise dropped without a word.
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
// Identifies a file by device and inode rather than by path, so two paths to the same file share
// one stream.
struct ReportStream {
  dev_t dev;
  ino_t ino;
  FILE* stream;
};

// Every report file opened in this process, kept open for its whole life so
// that naming a file again appends to it. The one registry the process has:
// parsers in several threads may name files, so it is used under its lock.
std::vector<ReportStream>& OpenStreams() {
  // Allocated once and never deleted, so the registry and its streams stay usable during static
  // destruction.
  static std::vector<ReportStream>* streams = new std::vector<ReportStream>;
  return *streams;
}
std::mutex& OpenStreamsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
}  // namespace

// A null name leaves OutFile unchanged. Every step runs under the registry lock, so two threads
// naming the same file get one stream.
void MxlParser::OpenReportFile(const char* reportFile) {
  if (!reportFile) return;
  std::lock_guard<std::mutex> hold(OpenStreamsLock());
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
    // Only a regular file reached through standard error is shared this way. A terminal or pipe
    // named by its path gets a stream of its own.
    if (::fstat(fileno(stderr), &err) == 0 && err.st_dev == st.st_dev && err.st_ino == st.st_ino &&
        S_ISREG(st.st_mode)) {
      OutFile = stderr;
      return;
    }
  }
  // Mode "w" empties the file. This happens only the first time the process names it, since later
  // names are found in the registry above.
  FILE* f = std::fopen(reportFile, "w");
  if (!f) {
    // A file that cannot be opened sends the reports to standard error rather than leaving OutFile
    // as it was.
    OutFile = stderr;
    return;
  }
  struct stat opened;
  // A stream whose fstat fails is still used, but it is not registered.
  if (::fstat(fileno(f), &opened) == 0)
    OpenStreams().push_back(ReportStream{opened.st_dev, opened.st_ino, f});
  OutFile = f;
}

// The report file is applied first. A null handler argument keeps the slot's current handler
// rather than clearing it.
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
  // A plain handler replaces the context handler of its slot.
  if (error) ErrorContextCallback = nullptr;
  if (start) StartContextCallback = nullptr;
  if (end) EndContextCallback = nullptr;
  if (text) TextContextCallback = nullptr;
  // The start, end and text UTF-8 handlers are dropped as well, because dispatch checks them
  // before the plain handler, which would otherwise never be called.
  if (start) StartUtf8Callback = nullptr;
  if (end) EndUtf8Callback = nullptr;
  if (text) TextUtf8Callback = nullptr;
  if (cdata) CDataContextCallback = nullptr;
  if (pi) PIContextCallback = nullptr;
  if (doctype) DoctypeContextCallback = nullptr;
  if (comment) CommentContextCallback = nullptr;
}

// UserData is replaced on every call, even by null, whereas a null handler argument leaves its
// slot as it is.
void MxlParser::SetContextCallbacks(void* userData, MxlErrorContextHandler error,
                                    MxlStartContextHandler start, MxlEndContextHandler end,
                                    MxlTextContextHandler text, MxlPieceContextHandler cdata,
                                    MxlPieceContextHandler pi, MxlPieceContextHandler doctype,
                                    MxlPieceContextHandler comment) {
  UserData = userData;
  if (error) {
    ErrorContextCallback = error;
    ErrorCallback = nullptr;
  }
  // Clearing both other kinds keeps the new context handler from being shadowed by a UTF-8
  // handler, which dispatch checks first.
  if (start) {
    StartContextCallback = start;
    StartCallback = nullptr;
    StartUtf8Callback = nullptr;
  }
  if (end) {
    EndContextCallback = end;
    EndCallback = nullptr;
    EndUtf8Callback = nullptr;
  }
  if (text) {
    TextContextCallback = text;
    TextCallback = nullptr;
    TextUtf8Callback = nullptr;
  }
  // The piece slots have no UTF-8 handler, so only the plain one is cleared.
  if (cdata) {
    CDataContextCallback = cdata;
    CDataCallback = nullptr;
  }
  if (pi) {
    PIContextCallback = pi;
    PICallback = nullptr;
  }
  if (doctype) {
    DoctypeContextCallback = doctype;
    DoctypeCallback = nullptr;
  }
  if (comment) {
    CommentContextCallback = comment;
    CommentCallback = nullptr;
  }
}
