// Parser object, options, lifecycle, the document input (Parse in pieces, ParseFile)
// and the element tree.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "linecut.h"
#include "mxlparser.h"

namespace {
constexpr size_t kBlockSize = 1 << 16;
// Bytes a line has after its data: its terminator, and fifteen more that the
// text scanner may read (never use) sixteen bytes at a time.
constexpr size_t kLinePad = 16;
// The most room for a start tag's name taken in a depth's own name storage.
constexpr size_t kLongNameRoom = 1024;
// The code-point buffer is given back when a parse leaves it larger than this.
constexpr size_t kKeepTxtEntries = 1 << 16;
}  // namespace

void MxlParser::InitMembers() {
  FileName = nullptr;
  InStartTag = EndTagOpen = EmptyElement = false;
  EndTagHeld = false;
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
  LineStart = LineEnd = nullptr;
  LineSaved = 0;
  NextFeeds = nullptr;
  NextFeedsEnd = nullptr;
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
  Utf8Text = false;
  Utf8Names = false;
  NameInTxt = false;
  Run8 = nullptr;
  Run8Len = 0;
  Text8.clear();
  LineCutNext = LineCutBytes;
  LinePieced = false;
}

MxlParser::MxlParser() {
  DocOpen = false;
  InParseCall = false;
  FinishedTree = nullptr;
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
  StartUtf8Callback = nullptr;
  EndUtf8Callback = nullptr;
  TextUtf8Callback = nullptr;
  ReportOut = nullptr;
  WantEvents = false;
  WantTree = true;
  WantXML = false;
  WantComments = false;
  ApplyOptions();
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
  Reset();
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
  StartUtf8Callback = other.StartUtf8Callback;
  EndUtf8Callback = other.EndUtf8Callback;
  TextUtf8Callback = other.TextUtf8Callback;
  ReportOut = other.ReportOut;
  WantEvents = other.WantEvents;
  WantTree = other.WantTree;
  WantXML = other.WantXML;
  WantComments = other.WantComments;
  ApplyOptions();
  ReadFailed = other.ReadFailed;
  return *this;
}

MxlParser::~MxlParser() {
  DropDocument();
  MxlFreeTree(FinishedTree);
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

// Options given while a document is in progress wait for the next one: the
// parser's records depend on them from a document's start to its end.
void MxlParser::SetOptions(bool reportEvents, bool keepTree, bool allowXML) {
  WantEvents = reportEvents;
  WantTree = keepTree;
  WantXML = allowXML;
  if (!DocOpen) ApplyOptions();
}

void MxlParser::SetCommentDelivery(bool deliver) {
  WantComments = deliver;
  if (!DocOpen) ApplyOptions();
}

bool MxlParser::InputFailed() const {
  return ReadFailed;
}


void MxlParser::PushText(unsigned long cp) {
  if (!GatherText) {  // nobody receives the run: only whether there is one counts
    ++TextLen;
    return;
  }
  if (Utf8Text) {  // a rewritten character: the run continues as a copy
    CopyRun8();
    char* out = Text8.Room(4);
    Text8.Grow(static_cast<size_t>(mxl::PutUtf8(out, &cp, 1) - out));
    ++TextLen;
    return;
  }
  if (static_cast<size_t>(TextLen) + 1 >= txt32buf.size()) EnsureTxt(TextLen + 1);
  txt32buf[static_cast<size_t>(TextLen++)] = cp;
}

// Every document starts from a clean state: no open elements, no half-read
// attribute, no open construct, nothing gathered.
void MxlParser::ResetParseState() {
  InitMembers();
  ExpatBuf.clear();
  ExpatLen = 0;
  ReadFailed = false;
  LineBuf.clear();
}

// Opens a document: the options last set take effect, and a tree the
// previous document left untaken is released.
void MxlParser::StartDocument(const char* fileName) {
  MxlFreeTree(FinishedTree);
  FinishedTree = nullptr;
  ResetParseState();
  FileName = fileName;
  ApplyOptions();
  GatherText = ReportEvents || KeepTree;
  WholeComments = ReportEvents && DeliverComments;
  // Text for the UTF-8 handler alone is never widened to code points.
  Utf8Text = ReportEvents && !KeepTree && TextUtf8Callback && !ExpatMode;
  Utf8Names = ReportEvents && (StartUtf8Callback || EndUtf8Callback) && !ExpatMode;
  DocOpen = true;
}

void MxlParser::ApplyOptions() {
  ReportEvents = WantEvents;
  KeepTree = WantTree;
  AllowXML = WantXML;
  DeliverComments = WantComments;
}

// Splits the bytes into physical lines. The bytes are copied, a block at a
// time, into the parser's own block buffer, where each completed line (line
// feed included) is scanned in place: the scanner needs a NUL after the
// line, which is written over the next line's first byte while the line is
// scanned. The bytes after the last line feed wait in LineBuf for the rest of
// their line, so a CR LF pair or a UTF-8 sequence cut by a piece boundary
// reaches the scanner whole, and the scanner sees the same lines however the
// input was cut. A line that grows long in LineBuf is scanned in pieces cut
// where the scanner reads the same with or without the rest of the line.
void MxlParser::FeedLines(const char* data, size_t len) {
  while (len > 0) {
    size_t n = len < kBlockSize ? len : kBlockSize;
    EnsureBlock();
    std::memcpy(Block.get(), data, n);
    ScanBlock(n);
    data += n;
    len -= n;
  }
}

// Scans the lines of the first len bytes of Block. The first line continues
// what LineBuf holds, and is scanned there; so is every line of a block that
// holds a NUL byte, which is stripped from the copy.
void MxlParser::EnsureBlock() {
  if (!Block) Block.reset(new unsigned char[kBlockSize + kLinePad]);
}

void MxlParser::ScanBlock(size_t len) {
  unsigned char* s = Block.get();
  unsigned char* const end = s + len;
  // What the scanner reads past the last line is defined, and so is the
  // rest of the last chunk the line-feed search reads whole (a block is a
  // whole number of chunks, so that stays inside the buffer).
  static_assert(kBlockSize % mxl::LineFeeds::kChunk == 0, "chunks tile the block");
  const size_t chunked = (len + mxl::LineFeeds::kChunk - 1) & ~(mxl::LineFeeds::kChunk - 1);
  std::memset(end, 0, std::max(kLinePad, chunked - len));
  bool copy = std::memchr(s, 0, len) != nullptr;
  mxl::LineFeeds feeds(s);
  while (s < end) {
    auto* nl = const_cast<unsigned char*>(feeds.Next(s, end));
    if (!nl) {
      LineBuf.append(reinterpret_cast<char*>(s), static_cast<size_t>(end - s));
      if (LineBuf.size() >= LineCutNext) CutLongLine();
      break;
    }
    if (copy || !LineBuf.empty()) {
      LineBuf.append(reinterpret_cast<char*>(s), static_cast<size_t>(nl + 1 - s));
      ScanBufferedLine();
      s = nl + 1;
    } else {
      ++LineNumber;
      // The scan may go on to the lines after this one: s follows it.
      NextFeeds = &feeds;
      NextFeedsEnd = end;
      ScanLineAt(s, nl + 1);
      NextFeeds = nullptr;
      s = LineEnd;
    }
  }
  CopyRun8();  // the block is about to be overwritten
}

// Scans the line [from, to): the byte at to is the scanner's terminator
// while it runs, and fifteen readable bytes follow it (Block and a buffered
// line have kLinePad bytes beyond their data).
void MxlParser::ScanLineAt(unsigned char* from, unsigned char* to) {
  LineSaved = *to;
  *to = 0;
  LineStart = from;
  LineEnd = to;
  unsigned char* cursor = from;
  // Most lines continue nothing left open.
  bool open = EndTagHeld || EndTagOpen || ConstructOpen();
  if (!open || ContinueConstruct(&cursor)) ScanLine(&cursor);
  *LineEnd = LineSaved;  // the scan may have gone on to later lines
}

// At the end of a line in Block that leaves nothing open, the scan goes on
// to the next line in place, as ScanBlock and ScanLineAt would have begun
// it, without leaving the scan: most lines end in text, and the way out and
// back in cost as much as a short line's scan. Sets end to the new line's
// end; false when there is no such line, and the caller returns.
bool MxlParser::NextLineInPlace(unsigned char** end) {
  if (!NextFeeds || EndTagHeld || EndTagOpen || ConstructOpen()) return false;
  // The byte under the terminator may start an empty line: the search for
  // the next line feed reads it as it is.
  unsigned char* from = LineEnd;
  if (from >= NextFeedsEnd) return false;  // the block ends with this line
  *from = LineSaved;
  auto* nl = const_cast<unsigned char*>(NextFeeds->Next(from, NextFeedsEnd));
  if (!nl) return false;  // the rest of the block waits for more input
  ++LineNumber;
  LineStart = from;
  LineEnd = nl + 1;
  LineSaved = *LineEnd;
  *LineEnd = 0;
  *end = LineEnd;
  return true;
}

// Scans a leading piece of the line in LineBuf when the piece ends where the
// scanner would read it the same with the rest of the line after it, and
// keeps only the rest. The line is counted with its first piece; nothing
// may be open where the piece starts (a construct or tag continued from an
// earlier line is left to be scanned with its whole line). At least kLinePad
// bytes stay after the piece: they are its padding, and LineBuf is never
// left empty by a cut, so the line's last part still goes through
// ScanBufferedLine.
void MxlParser::CutLongLine() {
  bool open = EndTagHeld || EndTagOpen || ConstructOpen();
  size_t cut = 0;
  if (!open && LineBuf.size() > kLinePad) {
    auto* line = reinterpret_cast<unsigned char*>(&LineBuf[0]);
    cut = mxl::LineCutPoint(line, LineBuf.size() - kLinePad);
  }
  if (cut > 0) {
    if (!LinePieced) ++LineNumber;
    LinePieced = true;
    auto* line = reinterpret_cast<unsigned char*>(&LineBuf[0]);
    ScanLineAt(line, line + cut);
    CopyRun8();  // the run's bytes are about to move
    LineBuf.erase(0, cut);
  }
  // What could not be cut is looked at again once LineBuf has doubled, so
  // that a line without a place to cut costs time linear in its length.
  LineCutNext = std::max(LineCutBytes, 2 * LineBuf.size());
}

// Scans the line in LineBuf, then empties LineBuf.
void MxlParser::ScanBufferedLine() {
  if (!LinePieced) ++LineNumber;
  LinePieced = false;
  LineCutNext = LineCutBytes;
  StripNulBytes();
  size_t len = LineBuf.size();
  LineBuf.append(kLinePad, '\0');
  auto* line = reinterpret_cast<unsigned char*>(&LineBuf[0]);
  ScanLineAt(line, line + len);
  CopyRun8();
  LineBuf.clear();
}

// The end of the input: the last line, even without its line feed, then the
// end-of-input reports, which count as one line further.
void MxlParser::EndDocument() {
  if (!LineBuf.empty()) ScanBufferedLine();
  ++LineNumber;
  AtEOF = true;
  FinishParse();
  FinishedTree = KeepTree ? Root : nullptr;
  Root = nullptr;
  Current = nullptr;
  DocOpen = false;
  if (txt32buf.size() > kKeepTxtEntries) txt32buf.Release();
  if (LineBuf.capacity() > kBlockSize) std::string().swap(LineBuf);
  if (CommentBuf.capacity() > kBlockSize) std::string().swap(CommentBuf);
}

// Drops a document in progress without a report or an event: what its tree
// holds so far is released.
void MxlParser::DropDocument() {
  if (!DocOpen) return;
  if (KeepTree) {
    for (long i = 0; i < AttrCount; ++i) FreePair(AttrList[static_cast<size_t>(i)]);
    AttrCount = 0;
    ResetAttrState();
    for (long d = Depth; d >= 1; --d) FinishContent(d);
    MxlFreeTree(Root);
  }
  Root = nullptr;
  Current = nullptr;
  Depth = 0;
  DocOpen = false;
  ResetParseState();
}

void MxlParser::Reset() {
  if (InParseCall) return;
  DropDocument();
  MxlFreeTree(FinishedTree);
  FinishedTree = nullptr;
}

element* MxlParser::TakeTree() {
  element* tree = FinishedTree;
  FinishedTree = nullptr;
  return tree;
}

bool MxlParser::Parse(const char* data, size_t len, bool isFinal) {
  if (InParseCall || (len > 0 && !data)) return false;
  InParseCall = true;
  if (!DocOpen) StartDocument(nullptr);
  if (len > 0) FeedLines(data, len);
  if (isFinal) EndDocument();
  InParseCall = false;
  return true;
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

// The file is read in blocks and handed on as pieces of one document, as a
// caller of Parse would; a read error drops the line it left half read.
element* MxlParser::ParseFile(const char* fileName, char* /*unused*/) {
  if (InParseCall) return nullptr;
  Reset();
  FILE* in = stdin;
  if (fileName) {
    in = std::fopen(fileName, "r");
    if (!in) {
      ReadFailed = true;
      return nullptr;
    }
  }
  InParseCall = true;
  StartDocument(fileName);
  // Read straight into the block buffer, whose last byte is kept for the
  // line terminator.
  EnsureBlock();
  bool failed = false;
  for (;;) {
    size_t n = std::fread(Block.get(), 1, kBlockSize, in);
    if (n > 0) ScanBlock(n);
    if (n < kBlockSize) {
      failed = std::ferror(in) != 0;
      break;
    }
  }
  if (failed) {
    LineBuf.clear();
    // The half-read line goes uncounted even when pieces of it were scanned.
    if (LinePieced) --LineNumber;
    LinePieced = false;
    ReadFailed = true;
    Report("Error reading from ", FileName ? FileName : "stdin", true);
  }
  EndDocument();
  if (in != stdin)
    std::fclose(in);
  else
    std::clearerr(stdin);  // standard input stays open for the process
  InParseCall = false;
  return TakeTree();
}

// End of input: report what the input left unfinished, deliver a comment
// gathered whole and the last text run, drop what a start tag left half read,
// and give every element still open its content list.
void MxlParser::FinishParse() {
  if (EndTagHeld) EndHeldTag();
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

// NameRoom's way when the storage must grow, or KeepTree is on: the start
// of txt32buf, from where OpenElement copies the name.
// The room asked for is only a bound on the name (up to the line's end when
// the tag has no '>' or space on it): beyond kLongNameRoom it is taken in
// txt32buf, and a depth's storage grows to the name alone.
unsigned long* MxlParser::GrowNameRoom(size_t room) {
  size_t d = static_cast<size_t>(Depth) + 1;
  if (!KeepTree) {
    while (ElemPool.size() <= d) {
      ElemPool.push_back(new element{});
      NamePool.emplace_back();
    }
  }
  if (KeepTree || room > kLongNameRoom) {
    NameInTxt = !KeepTree;
    EnsureTxt(static_cast<long>(room));
    return txt32buf.data();
  }
  std::vector<unsigned long>& store = NamePool[d];
  if (store.size() < room) store.resize(room);
  return store.data();
}

// Opens an element whose name, namelen code points and a 0, the caller wrote
// where NameRoom said.
void MxlParser::OpenElement(long namelen) {
  size_t n = static_cast<size_t>(namelen);
  long d = Depth + 1;
  element* e;
  if (KeepTree) {
    e = new element{};
    e->name = new unsigned long[n + 1];
    std::memcpy(e->name, txt32buf.data(), n * sizeof(unsigned long));
    e->name[n] = 0;
  } else {
    e = ElemPool[static_cast<size_t>(d)];
    std::vector<unsigned long>& store = NamePool[static_cast<size_t>(d)];
    if (NameInTxt) {  // a long room was taken in txt32buf
      if (store.size() < n + 1) store.resize(n + 1);
      std::memcpy(store.data(), txt32buf.data(), (n + 1) * sizeof(unsigned long));
      NameInTxt = false;
    }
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

// CloseCurrent's way with a tree or with per-name counts.
void MxlParser::CloseElement() {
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
