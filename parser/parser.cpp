// Parser object, options, lifecycle, the ParseFile main loop and the element tree.
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "mxlparser.h"

namespace {
constexpr size_t kBlockSize = 1 << 16;
// The code-point buffer is given back when a parse leaves it larger than this.
constexpr size_t kKeepTxtEntries = 1 << 16;
}  // namespace

void MxlParser::InitMembers() {
  FileName = nullptr;
  InFile = nullptr;
  InStartTag = EndTagOpen = EmptyElement = false;
  InComment = InPI = InDoctype = InCData = false;
  RootEnded = AtEOF = false;
  LineNumber = 0;
  CurPair = nullptr;
  WantAttrName = true;
  AttrNameLen = 0;
  WantAttrVal = false;
  AttrValLen = 0;
  QuoteChar = 0;
  Root = Current = nullptr;
  Depth = 0;
  ElemStack.assign(1, nullptr);
  AttrCount = 0;
  LineEnd = nullptr;
  TextLen = 0;
  GatherText = true;
  WholeComments = false;
  CommentBuf.clear();
  TextReported = false;
  EndTagWarned = false;
  AttrStamp = 0;
  AttrTable.clear();
  OpenNames.clear();
  OpenNameUsed = 0;
  TrackOpenNames = false;
}

MxlParser::MxlParser() {
  InitMembers();
  ExpatMode = false;
  ExpatLen = 0;
  UserData = nullptr;
  // An empty slot stands for the default reporter, which writes to this
  // parser's report stream.
  ExpatStartCallback = nullptr;
  ExpatEndCallback = nullptr;
  ExpatTextCallback = nullptr;
  ExpatStartCdataSectionCallback = nullptr;
  ExpatEndCdataSectionCallback = nullptr;
  ExpatPICallback = nullptr;
  ExpatXMLDeclCallback = nullptr;
  ExpatStartDoctypeDeclCallback = nullptr;
  ExpatEndDoctypeDeclCallback = nullptr;
  ExpatCommentCallback = nullptr;
  StartCallback = nullptr;
  EndCallback = nullptr;
  TextCallback = nullptr;
  ErrorCallback = nullptr;
  CommentCallback = nullptr;
  PICallback = nullptr;
  DoctypeCallback = nullptr;
  CDataCallback = nullptr;
  ErrorContextCallback = nullptr;
  StartContextCallback = nullptr;
  EndContextCallback = nullptr;
  TextContextCallback = nullptr;
  CommentContextCallback = nullptr;
  PIContextCallback = nullptr;
  DoctypeContextCallback = nullptr;
  CDataContextCallback = nullptr;
  ReportOut = nullptr;
  ReportEvents = false;
  KeepTree = true;
  AllowXML = false;
  DeliverComments = false;
  ReadFailed = false;
}

// A copy shares the source's handlers, options, mode, user data, report
// stream and gathered Expat bytes; the storage of a parse in progress is not
// shared: the copy starts with no open elements and no tree of its own.
MxlParser::MxlParser(const MxlParser& other) : MxlParser() {
  *this = other;
}

MxlParser& MxlParser::operator=(const MxlParser& other) {
  if (this == &other) return *this;
  ReleaseStorage();
  InitMembers();
  FileName = other.FileName;
  LineNumber = other.LineNumber;
  ExpatMode = other.ExpatMode;
  ExpatBuf = other.ExpatBuf;
  ExpatLen = other.ExpatLen;
  UserData = other.UserData;
  ExpatStartCallback = other.ExpatStartCallback;
  ExpatEndCallback = other.ExpatEndCallback;
  ExpatTextCallback = other.ExpatTextCallback;
  ExpatStartCdataSectionCallback = other.ExpatStartCdataSectionCallback;
  ExpatEndCdataSectionCallback = other.ExpatEndCdataSectionCallback;
  ExpatPICallback = other.ExpatPICallback;
  ExpatXMLDeclCallback = other.ExpatXMLDeclCallback;
  ExpatStartDoctypeDeclCallback = other.ExpatStartDoctypeDeclCallback;
  ExpatEndDoctypeDeclCallback = other.ExpatEndDoctypeDeclCallback;
  ExpatCommentCallback = other.ExpatCommentCallback;
  StartCallback = other.StartCallback;
  EndCallback = other.EndCallback;
  TextCallback = other.TextCallback;
  ErrorCallback = other.ErrorCallback;
  CommentCallback = other.CommentCallback;
  PICallback = other.PICallback;
  DoctypeCallback = other.DoctypeCallback;
  CDataCallback = other.CDataCallback;
  ErrorContextCallback = other.ErrorContextCallback;
  StartContextCallback = other.StartContextCallback;
  EndContextCallback = other.EndContextCallback;
  TextContextCallback = other.TextContextCallback;
  CommentContextCallback = other.CommentContextCallback;
  PIContextCallback = other.PIContextCallback;
  DoctypeContextCallback = other.DoctypeContextCallback;
  CDataContextCallback = other.CDataContextCallback;
  ReportOut = other.ReportOut;
  ReportEvents = other.ReportEvents;
  KeepTree = other.KeepTree;
  AllowXML = other.AllowXML;
  DeliverComments = other.DeliverComments;
  ReadFailed = other.ReadFailed;
  return *this;
}

MxlParser::~MxlParser() {
  ReleaseStorage();
}

// Releases the parser's own reusable records (never a tree handed to a caller).
void MxlParser::ReleaseStorage() {
  for (element* e : ElemPool) delete e;
  ElemPool.clear();
  NamePool.clear();
  for (pair* p : PairPool) delete p;
  PairPool.clear();
  PairNamePool.clear();
  PairValPool.clear();
  ContentStack.clear();
}

void MxlParser::SetOptions(bool reportEvents, bool keepTree, bool allowXML) {
  ReportEvents = reportEvents;
  KeepTree = keepTree;
  AllowXML = allowXML;
}

void MxlParser::SetCommentDelivery(bool deliver) {
  DeliverComments = deliver;
}

bool MxlParser::InputFailed() const {
  return ReadFailed;
}

void MxlParser::EnsureTxt(long needed) {
  txt32buf.Reserve(static_cast<size_t>(needed) + 1);
}

void MxlParser::PushText(unsigned long cp) {
  if (!GatherText) {  // nobody receives the run: only whether there is one counts
    ++TextLen;
    return;
  }
  if (static_cast<size_t>(TextLen) + 1 >= txt32buf.size()) EnsureTxt(TextLen + 1);
  txt32buf[static_cast<size_t>(TextLen++)] = cp;
}

// Every ParseFile starts from a clean state: no open elements, no half-read
// attribute, no open construct, nothing gathered.
void MxlParser::ResetParseState() {
  InitMembers();
  ExpatBuf.clear();
  ExpatLen = 0;
  ReadFailed = false;
}

// Reads the next physical line (line end included) into LineBuf. Returns
// false when nothing was read: end of input, or a read error (failed set).
bool MxlParser::ReadLine(std::vector<char>& block, size_t& pos, size_t& len, bool& failed) {
  LineBuf.clear();
  for (;;) {
    if (pos == len) {
      if (std::feof(InFile) || std::ferror(InFile)) break;
      len = std::fread(block.data(), 1, block.size(), InFile);
      pos = 0;
      if (len == 0) break;
    }
    const char* s = block.data() + pos;
    size_t avail = len - pos;
    const char* nl = static_cast<const char*>(std::memchr(s, '\n', avail));
    if (nl) {
      size_t n = static_cast<size_t>(nl - s) + 1;
      LineBuf.append(s, n);
      pos += n;
      return true;
    }
    LineBuf.append(s, avail);
    pos = len;
  }
  if (std::ferror(InFile)) {
    failed = true;  // what a failed read left half read is not processed
    LineBuf.clear();
    return false;
  }
  return !LineBuf.empty();
}

// An embedded NUL byte is reported as the character 0 and dropped, so that no
// search on the line stops at it and no handler's string is cut short by it.
void MxlParser::StripNulBytes() {
  if (!std::memchr(LineBuf.data(), 0, LineBuf.size())) return;
  size_t out = 0;
  for (size_t i = 0; i < LineBuf.size(); ++i) {
    char c = LineBuf[i];
    if (c == 0)
      Report("Invalid MicroXML char. ", "0");
    else
      LineBuf[out++] = c;
  }
  LineBuf.resize(out);
}

element* MxlParser::ParseFile(const char* fileName, char* /*unused*/) {
  ResetParseState();
  if (fileName) {
    FileName = fileName;
    InFile = std::fopen(fileName, "r");
    if (!InFile) {
      ReadFailed = true;
      return nullptr;
    }
  } else {
    FileName = nullptr;
    InFile = stdin;
  }
  GatherText = ReportEvents || KeepTree;
  WholeComments = ReportEvents && DeliverComments;
  std::vector<char> block(kBlockSize);
  size_t pos = 0, len = 0;
  for (;;) {
    bool failed = false;
    bool got = ReadLine(block, pos, len, failed);
    if (!got) {
      if (failed) {
        ReadFailed = true;
        Report("Error reading from ", FileName ? FileName : "stdin", true);
      }
      AtEOF = true;
    }
    ++LineNumber;
    StripNulBytes();
    unsigned char* cursor = reinterpret_cast<unsigned char*>(&LineBuf[0]);
    LineEnd = cursor + LineBuf.size();
    // The final empty read continues no open construct: what is still open
    // at the end of the input is reported by FinishParse.
    if (!(AtEOF && LineBuf.empty())) {
      if (ContinueConstruct(&cursor)) ScanLine(&cursor);
    }
    if (AtEOF) break;
  }
  FinishParse();
  if (InFile != stdin)
    std::fclose(InFile);
  else
    std::clearerr(stdin);  // standard input stays open for the process
  InFile = nullptr;
  element* result = KeepTree ? Root : nullptr;
  Root = nullptr;
  Current = nullptr;
  if (txt32buf.size() > kKeepTxtEntries) txt32buf.Release();
  if (LineBuf.capacity() > kBlockSize) std::string().swap(LineBuf);
  if (CommentBuf.capacity() > kBlockSize) std::string().swap(CommentBuf);
  return result;
}

// End of input: report what the input left unfinished, deliver a comment
// gathered whole and the last text run, drop what a start tag left half read,
// and give every element still open its content list.
void MxlParser::FinishParse() {
  if (!ReadFailed) ReportCutOff();
  if (InComment && WholeComments) CommentPiece(nullptr, nullptr, true);
  FlushText();
  if (!ReadFailed) ReportOpenElements();
  if (KeepTree)  // attributes of a start tag that never ended
    for (long i = 0; i < AttrCount; ++i) FreePair(AttrList[static_cast<size_t>(i)]);
  AttrCount = 0;
  ResetAttrState();
  if (KeepTree)
    for (long d = Depth; d >= 1; --d) FinishContent(d);
  Depth = 0;
  ElemStack.assign(1, nullptr);
  OpenNames.clear();
  OpenNameUsed = 0;
  TrackOpenNames = false;
}

// The warnings of the end of input (after a read error there is nothing more
// to say): a construct cut off, then, once the last text is delivered, the
// elements still open and a document without a root element.
void MxlParser::ReportCutOff() {
  if (InStartTag && Current)
    ReportName("Unclosed start tag at end of input: ", Current->name, Current->namelen);
  else if (InComment)
    Report("Unclosed comment at end of input", nullptr);
  else if (InPI)
    Report("Unclosed PI at end of input", nullptr);
  else if (InDoctype)
    Report("Unclosed DOCTYPE at end of input", nullptr);
  else if (InCData)
    Report("Unclosed CDATA section at end of input", nullptr);
  if (EndTagOpen && !EndTagWarned) Report("Unclosed end tag at end of input", nullptr);
}

// Innermost first; an element whose start tag was cut off is covered by that
// warning.
void MxlParser::ReportOpenElements() {
  if (!RootEnded) {
    for (long d = InStartTag ? Depth - 1 : Depth; d >= 1; --d) {
      const element* e = ElemStack[static_cast<size_t>(d)];
      ReportName("Unclosed element at end of input: ", e->name, e->namelen);
    }
  }
  if (!Root) Report("Invalid MicroXML: no root element", nullptr);
}

// Reports a message whose detail is a name, in UTF-8.
void MxlParser::ReportName(const char* message, const unsigned long* name, long len) {
  char* detail = EncodeChars(name, len);
  Report(message, detail);
  delete[] detail;
}

// Opens an element named by the namelen code points at the start of txt32buf.
void MxlParser::PushElement(long namelen) {
  size_t n = static_cast<size_t>(namelen);
  long d = Depth + 1;
  element* e;
  if (KeepTree) {
    e = new element{};
    e->name = new unsigned long[n + 1];
    std::memcpy(e->name, txt32buf.data(), n * sizeof(unsigned long));
    e->name[n] = 0;
  } else {
    while (static_cast<long>(ElemPool.size()) <= d) {
      ElemPool.push_back(new element{});
      NamePool.emplace_back();
    }
    e = ElemPool[static_cast<size_t>(d)];
    std::vector<unsigned long>& store = NamePool[static_cast<size_t>(d)];
    store.assign(txt32buf.data(), txt32buf.data() + n);
    store.push_back(0);
    e->name = store.data();
    e->attrs = nullptr;
    e->attrcnt = 0;
    e->content = nullptr;
    e->contentcnt = 0;
  }
  e->namelen = namelen;
  e->parent = ElemStack[static_cast<size_t>(Depth)];
  if (Depth == 0) {
    Root = e;
  } else if (KeepTree) {
    ContentStack[static_cast<size_t>(Depth)].push_back(new item{e, 0});
  }
  Depth = d;
  if (static_cast<long>(ElemStack.size()) <= d) ElemStack.resize(static_cast<size_t>(d) + 1);
  ElemStack[static_cast<size_t>(d)] = e;
  if (TrackOpenNames) CountOpenName(e, 1);
  if (KeepTree) {
    if (static_cast<long>(ContentStack.size()) <= d)
      ContentStack.resize(static_cast<size_t>(d) + 1);
    ContentStack[static_cast<size_t>(d)].clear();
  }
  Current = e;
}

// Gives the element open at depth its exactly sized content list.
void MxlParser::FinishContent(long depth) {
  element* e = ElemStack[static_cast<size_t>(depth)];
  std::vector<item*>& items = ContentStack[static_cast<size_t>(depth)];
  if (!e) return;
  if (!items.empty()) {
    e->content = new item*[items.size()];
    std::memcpy(e->content, items.data(), items.size() * sizeof(item*));
    e->contentcnt = static_cast<long>(items.size());
  }
  items.clear();
}

// Pops Current after its end event (or after it was abandoned).
void MxlParser::CloseCurrent() {
  if (TrackOpenNames) CountOpenName(Current, -1);
  if (KeepTree)
    FinishContent(Depth);
  else
    ReleaseOpenElement(Current);
  --Depth;
  Current = ElemStack[static_cast<size_t>(Depth)];
}

// Releases an open element's record while KeepTree is off: its record and
// name storage stay with the parser for reuse at the same depth.
void MxlParser::ReleaseOpenElement(element* e) {
  if (!e) return;
  e->attrs = nullptr;
  e->attrcnt = 0;
}

void MxlParser::FreeElement(element* e) {
  if (!e) return;
  delete[] e->name;
  for (long i = 0; i < e->attrcnt; ++i) {
    pair* p = e->attrs[i];
    if (!p) continue;
    delete[] p->name;
    delete[] p->val;
    delete p;
  }
  delete[] e->attrs;
  for (long i = 0; i < e->contentcnt; ++i) {
    item* it = e->content[i];
    if (it && it->len > 0) delete[] static_cast<unsigned long*>(it->data);
    delete it;
  }
  delete[] e->content;
  delete e;
}

void MxlFreeTree(element* root) {
  if (!root) return;
  // Iterative, so that deep trees do not exhaust the call stack.
  std::vector<element*> todo{root};
  while (!todo.empty()) {
    element* e = todo.back();
    todo.pop_back();
    for (long i = 0; i < e->contentcnt; ++i) {
      item* it = e->content[i];
      if (it && it->len == 0 && it->data) {
        todo.push_back(static_cast<element*>(it->data));
        it->data = nullptr;
      }
    }
    struct Access : MxlParser {
      static void Free(element* x) { FreeElement(x); }
    };
    Access::Free(e);
  }
}
