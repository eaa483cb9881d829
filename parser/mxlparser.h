// MxlParser: a line-oriented MicroXML parser that checks its input, reports
// every problem as a warning with a line number, and hands events to plain
// function-pointer handlers (native or Expat-style).
//
// Ownership, in one line per kind of data:
//  - strings returned by U8to32Str / U32to8Str: new[] allocations, caller
//    releases with delete[];
//  - everything a native handler receives: lent for the call;
//  - everything the Expat-style start/end/text handlers and the XML- and
//    DOCTYPE-declaration handlers receive (names, attribute array and its
//    strings, text, version, encoding, DOCTYPE name and identifiers): owned
//    by the handler, released with delete[]; PI target/data, CDATA text and
//    comment text: lent for the call;
//  - the tree returned by ParseFile or TakeTree (KeepTree on): owned by the
//    caller, released with MxlFreeTree.
//
// Input comes from a file (ParseFile) or from memory, whole or in pieces
// (Parse). Each parser object owns all its working storage; two objects may
// parse at the same time in two threads as long as each has its own report
// stream (SetReportStream) or handlers that print nothing to the shared one.
#ifndef VOK_PARSER_MXLPARSER_H
#define VOK_PARSER_MXLPARSER_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// One attribute. An empty value has val == nullptr and vallen == 0.
struct pair {
  unsigned long* name;  // code points, 0-terminated
  long namelen;
  unsigned long* val;  // code points, 0-terminated; null when empty
  long vallen;
};

// One entry of an element's content: a text run (len > 0, data points to len
// code points plus a closing 0) or a child element (len == 0, data points to
// the child element).
struct item {
  void* data;
  long len;
};

// A node of the element tree.
struct element {
  unsigned long* name;  // code points, 0-terminated
  long namelen;
  pair** attrs;  // attrcnt entries in document order; null when none
  long attrcnt;
  item** content;  // contentcnt entries in document order; null when empty
  long contentcnt;
  element* parent;  // null for the root
};

// Releases a tree returned by ParseFile or TakeTree (and everything it holds). Null is
// accepted.
void MxlFreeTree(element* root);

// Native handlers.
typedef void (*MxlErrorHandler)(long line, char* message, char* detail, bool fatal);
typedef void (*MxlStartHandler)(unsigned long* name, long namelen, pair** attrs, long attrcnt);
typedef void (*MxlEndHandler)(unsigned long* name, long namelen);
typedef void (*MxlTextHandler)(unsigned long* text, long len);
typedef void (*MxlPieceHandler)(char* text);  // comment, PI, DOCTYPE, CDATA piece

// Native handlers with context: the same events, each handler given the
// parser's user data first (SetContextCallbacks), so that it reaches its own
// state without a global.
typedef void (*MxlErrorContextHandler)(void* userData, long line, char* message, char* detail,
                                       bool fatal);
typedef void (*MxlStartContextHandler)(void* userData, unsigned long* name, long namelen,
                                       pair** attrs, long attrcnt);
typedef void (*MxlEndContextHandler)(void* userData, unsigned long* name, long namelen);
typedef void (*MxlTextContextHandler)(void* userData, unsigned long* text, long len);
typedef void (*MxlPieceContextHandler)(void* userData, char* text);

// Expat-style handlers: user data first, UTF-8 strings.
typedef void (*MxlExpatStartHandler)(void* userData, const char* name, const char** attrs);
typedef void (*MxlExpatEndHandler)(void* userData, const char* name);
typedef void (*MxlExpatTextHandler)(void* userData, const char* text, int len);
typedef void (*MxlExpatSimpleHandler)(void* userData);  // CDATA start/end, DOCTYPE end
typedef void (*MxlExpatPIHandler)(void* userData, const char* target, const char* data);
typedef void (*MxlExpatXMLDeclHandler)(void* userData, const char* version,
                                       const char* encoding, int standalone);
typedef void (*MxlExpatStartDoctypeHandler)(void* userData, const char* name,
                                            const char* systemId, const char* publicId,
                                            int hasInternalSubset);
typedef void (*MxlExpatCommentHandler)(void* userData, char* text);

// The handlers that take UTF-8: every name, value and text is a byte range
// (pointer and length, not NUL-terminated), valid for the call only. A code
// point 0 that a document's text holds (a refused reference) is a 0 byte.
struct MxlUtf8Attr {
  const char* name;
  size_t namelen;
  const char* value;  // valuelen 0 when the value is empty
  size_t valuelen;
};
typedef void (*MxlUtf8StartHandler)(void* userData, const char* name, size_t namelen,
                                    const MxlUtf8Attr* attrs, long attrcnt);
typedef void (*MxlUtf8EndHandler)(void* userData, const char* name, size_t namelen);
typedef void (*MxlUtf8TextHandler)(void* userData, const char* text, size_t len);

namespace mxl {
class LineFeeds;
}  // namespace mxl

class MxlParser {
 public:
  MxlParser();
  MxlParser(const MxlParser& other);
  MxlParser& operator=(const MxlParser& other);
  virtual ~MxlParser();

  // Options: deliver events, build and return the tree, accept PIs/DOCTYPE/
  // CDATA and deliver comments. Options set while a document is in progress
  // (between its first Parse and its final one) take effect with the next.
  void SetOptions(bool reportEvents, bool keepTree, bool allowXML);

  // Deliver comments even while AllowXML is off (PIs, DOCTYPE and CDATA stay
  // refused). A comment then also ends the text run before it, so the text
  // that stood before the comment reaches the text handler first.
  void SetCommentDelivery(bool deliver);

  // Parses one document: the named file, or standard input when fileName is
  // null. The second argument is unused. Returns the root (KeepTree on and a
  // start tag read) or null. A document Parse left unfinished is abandoned
  // first. Returns null at once when called from one of this parser's
  // handlers.
  element* ParseFile(const char* fileName, char* unused);

  // True when the last ParseFile could not open its input or stopped on a
  // read error.
  bool InputFailed() const;

  // Parses a document held in memory, whole or in consecutive pieces: call
  // with each piece in turn, isFinal true with the last one (or afterwards
  // with len 0). A piece may end anywhere, inside a character, a tag, a
  // reference or a CR LF line end: the events, warnings and line numbers are
  // the same however the document is cut, and the same as ParseFile's on the
  // same bytes. The parser scans a line once its line feed (or the end of
  // the input) has arrived, so the events of a line are delivered by the
  // call that completes it, and what it holds back is at most one line. A
  // line that grows past 64 KiB is scanned in pieces as it arrives, where
  // that changes nothing of what is reported (so a document of one long line
  // is not held whole), with one exception: a NUL byte, reported before the
  // events of its line, is then reported before those of its piece only.
  //
  // The first call after the parser was made, after a final piece, after
  // ParseFile or after Reset starts a new document; the handlers, options and
  // report stream carry over. Returns false, and takes nothing, when data is
  // null while len is not 0 or when called from one of this parser's own
  // handlers; true otherwise. Problems in the document never make it return
  // false: each is reported through the error handler and parsing goes on.
  bool Parse(const char* data, size_t len, bool isFinal);

  // With KeepTree on, the tree of the last document Parse finished (null when
  // it had no root element, or once taken). The caller owns it. A tree not
  // taken is released when the next document starts or the parser goes.
  element* TakeTree();

  // Abandons the document in progress, if any (no end-of-input warnings, no
  // further events) and releases a tree not taken; the next Parse starts a
  // new document. Ignored when called from one of this parser's handlers.
  void Reset();

  // Source spellings, for a program that rewrites a document and keeps what
  // it does not change. Off by default; the events and warnings are the
  // same either way. Call before ParseFile.
  void SetSourceSpelling(bool keep);
  // One character reference of the text run being delivered: the character
  // at `at` in the run was written as `length` bytes starting at `from` in
  // ReferenceBytes(). For the code-point text handlers `at` is the index of
  // its code point; for the UTF-8 text handler (registered before the
  // document starts) it is the offset of its first byte.
  struct Reference {
    long at;
    size_t from;
    size_t length;
  };
  // The references of the text run, in order; lent for the text handler's
  // call. Null and a count of 0 when spellings are off or the run has none.
  const Reference* TextReferences(long* count) const;
  const char* ReferenceBytes() const;
  // During the start handler: the start tag as written, from its '<' to its
  // '>' with any line ends inside. During an end handler: the end tag as
  // written, the start tag of an empty-element tag, or else nothing (a
  // length of 0). An end tag whose '>' stands on a later line, after white
  // space only, has its end event when that '>' is read (with the option
  // off, at its name), and that white space is part of the tag, not text.
  // Lent for the call; not NUL-terminated.
  const char* TagSource(size_t* length) const;

  // Null arguments keep the slot's current handler. A report file is opened
  // once per file and appended to for as long as the process runs; it becomes
  // the shared report stream (OutFile), so naming one is not for parsers that
  // run in several threads at once (give each its own SetReportStream).
  // A handler given here replaces a context handler of the same slot.
  void SetCallbacks(const char* reportFile, MxlErrorHandler error, MxlStartHandler start,
                    MxlEndHandler end, MxlTextHandler text, MxlPieceHandler cdata,
                    MxlPieceHandler pi, MxlPieceHandler doctype, MxlPieceHandler comment);

  // The native handlers with context: each is called with userData first
  // (the same user data the Expat-style handlers receive; it is set as
  // given, null included). Null handler arguments keep the slot's current
  // handler; a handler given here replaces a plain handler of the same slot.
  void SetContextCallbacks(void* userData, MxlErrorContextHandler error,
                           MxlStartContextHandler start, MxlEndContextHandler end,
                           MxlTextContextHandler text, MxlPieceContextHandler cdata,
                           MxlPieceContextHandler pi, MxlPieceContextHandler doctype,
                           MxlPieceContextHandler comment);

  // The pointer handed first to context and Expat-style handlers.
  // The start, end and text handlers that take UTF-8 byte ranges, called
  // with userData first (set as given, as SetContextCallbacks does). Null
  // arguments keep the slot's current handler; a handler given here replaces
  // the code-point handlers of its slot, and one given to SetCallbacks or
  // SetContextCallbacks replaces it. When the text handler is set as a
  // document starts and no tree is kept, text is never widened to code
  // points: a run is handed over in place in the input where no reference,
  // line end or dropped byte changed it, else from a copy.
  void SetUtf8Callbacks(void* userData, MxlUtf8StartHandler start, MxlUtf8EndHandler end,
                        MxlUtf8TextHandler text);

  void SetUserData(void* userData);
  void* GetUserData() const;

  // Where this parser's default reporters (native and Expat-style) write.
  // Null, the default, stands for the shared OutFile. The stream is not
  // closed by the parser.
  void SetReportStream(FILE* stream);
  // The stream the default reporters write to now.
  FILE* GetReportStream() const;

  // Switches the parser into Expat mode for good.
  void SetExpatCallbacks(const char* reportFile, MxlErrorHandler error,
                         MxlExpatStartHandler start, MxlExpatEndHandler end,
                         MxlExpatTextHandler text, MxlExpatSimpleHandler startCdata,
                         MxlExpatSimpleHandler endCdata, MxlExpatPIHandler pi,
                         MxlExpatXMLDeclHandler xmlDecl,
                         MxlExpatStartDoctypeHandler startDoctype,
                         MxlExpatSimpleHandler endDoctype, MxlExpatCommentHandler comment,
                         void* userData);

  // Codec. Results of the two string functions are new[] allocations that the
  // caller releases with delete[].
  static unsigned long U8to32Chr(unsigned char** cursor);
  static unsigned char* U32to8Chr(unsigned long cp, unsigned char* buf);
  static unsigned long* U8to32Str(unsigned char** cursor);
  static unsigned char* U32to8Str(unsigned long* values, long count);

  // Quoted-string printers as the default reporters write them; these write
  // to OutFile.
  static void Put8JSON(char* text);
  static void Put32JSON(unsigned long* values, long count);

  // The report stream shared by every parser object that was given none of
  // its own; standard error unless a report file was named. Null stands for
  // standard error too.
  static FILE* OutFile;

 protected:
  // Character tests; each reports a refused character and returns false.
  bool IsValidUChar(unsigned long c);
  bool IsValidUNameStart(unsigned long c);
  bool IsValidUName(unsigned long c);

  // Scanner helpers.
  static char* MakeStr(const char* start, const char* end);
  void ScanLine(unsigned char** cursor);
  template <bool Utf8>
  void ScanLineAs(unsigned char** cursor);
  bool ContinueConstruct(unsigned char** cursor);
  bool ScanMarkup(unsigned char** cursor);
  bool ConstructOpen() const { return InDoctype || InPI || InComment || InCData || InStartTag; }
  void FlushText();

  // Start tags and attributes.
  void GetStartTag(unsigned long first, unsigned char** cursor);
  bool BareStartTag(unsigned char** cursor);
  void GetAttributes(unsigned char** cursor, unsigned char* end);
  void EndStartTag();
  static void SkipSpace(unsigned char** cursor);
  void SetAttrName();
  void SetAttrVal();
  void AddAttributes();
  void DeleteAttributes();
  void ResetAttrState();

  // End tags, references, text.
  void ReadEndTag(unsigned char** cursor);
  void EndTagNamed(unsigned long* name, long length);
  bool ContinueHeldEndTag(unsigned char** cursor);
  void EndHeldTag();
  bool EndTagMatchesBytes(unsigned char** cursor);
  void CloseMatched();
  unsigned long GetCharReference(unsigned char** cursor);
  void AddTextContent(long count);

  // Event dispatch and option gates.
  void SetStart(unsigned long* name, long namelen, pair** attrs, long attrcnt);
  void SetEnd(unsigned long* name, long namelen);
  void SetText(unsigned long* text, long len);
  void EmitStart(unsigned long* name, long namelen, pair** attrs, long attrcnt);
  void EmitEnd(unsigned long* name, long namelen);
  void EmitText(unsigned long* text, long len);
  void SetPI(char* text);
  void SetDoctype(char* text);
  void SetCData(char* text);
  void SetComment(char* text);
  void ReportXMLPI(unsigned char* text);
  void ReportXMLDoctype(unsigned char* text);
  void ReportXMLCData(unsigned char* text);
  void Report(const char* message, const char* detail, bool fatal = false);
  static void OpenReportFile(const char* reportFile);

  // Expat-style path.
  void ExpatStart(unsigned long* name, long namelen, pair** attrs, long attrcnt);
  void ExpatEnd(unsigned long* name, long namelen);
  void ExpatText(unsigned long* text, long len);
  void ExpatComment(char* text);
  void ExpatPiece(char* piece, int kind);  // kind: 0 PI, 1 DOCTYPE, 2 CDATA
  void ReportExpatPI(char* text);
  void ReportExpatXMLDecl(char* text);
  void ReportExpatDoctypeDecl(char* text);
  void ReportExpatCDataSection(char* text);
  static char* GetAttrVal(char* text, char** end);
  static char* GetQuotedVal(char* text, char** end);

  // Element records.
  static void FreeElement(element* e);
  void ReleaseOpenElement(element* e);

  // Native default reporters as plain handlers, writing to OutFile. A parser
  // without a handler in a slot uses the same printers on its own report
  // stream.
  static void StubStart(unsigned long* name, long namelen, pair** attrs, long attrcnt);
  static void StubEnd(unsigned long* name, long namelen);
  static void StubText(unsigned long* text, long len);
  static void StubError(long line, char* message, char* detail, bool fatal);
  static void StubComment(char* text);
  static void StubPI(char* text);
  static void StubDoctype(char* text);
  static void StubCData(char* text);

  // Expat-style default reporters as plain handlers, writing to OutFile.
  static void StubExpatStart(void* userData, const char* name, const char** attrs);
  static void StubExpatEnd(void* userData, const char* name);
  static void StubExpatText(void* userData, const char* text, int len);
  static void StubExpatStartCdataSection(void* userData);
  static void StubExpatEndCdataSection(void* userData);
  static void StubExpatPI(void* userData, const char* target, const char* data);
  static void StubExpatXMLDecl(void* userData, const char* version, const char* encoding,
                               int standalone);
  static void StubExpatStartDoctypeDecl(void* userData, const char* name,
                                        const char* systemId, const char* publicId,
                                        int hasInternalSubset);
  static void StubExpatEndDoctypeDecl(void* userData);
  static void StubExpatComment(void* userData, char* text);

  // Members. Storage that input can fill grows.
  const char* FileName;
  bool InStartTag;
  bool EndTagOpen;
  bool EmptyElement;
  bool InComment;
  bool InPI;
  bool InDoctype;
  bool InCData;
  bool RootEnded;
  bool AtEOF;
  long LineNumber;
  pair* CurPair;
  bool WantAttrName;
  long AttrNameLen;
  bool WantAttrVal;
  long AttrValLen;
  long QuoteChar;
  element* Root;
  element* Current;
  long Depth;
  std::vector<element*> ElemStack;  // slot 0 is null; slot Depth is Current
  long AttrCount;
  std::vector<pair*> AttrList;
  std::string LineBuf;  // a line cut by the end of a block, or one to strip of NUL bytes
  bool ExpatMode;
  std::string ExpatBuf;
  long ExpatLen;
  void* UserData;
  MxlExpatStartHandler ExpatStartCallback;
  MxlExpatEndHandler ExpatEndCallback;
  MxlExpatTextHandler ExpatTextCallback;
  MxlExpatSimpleHandler ExpatStartCdataSectionCallback;
  MxlExpatSimpleHandler ExpatEndCdataSectionCallback;
  MxlExpatPIHandler ExpatPICallback;
  MxlExpatXMLDeclHandler ExpatXMLDeclCallback;
  MxlExpatStartDoctypeHandler ExpatStartDoctypeDeclCallback;
  MxlExpatSimpleHandler ExpatEndDoctypeDeclCallback;
  MxlExpatCommentHandler ExpatCommentCallback;
  MxlStartHandler StartCallback;
  MxlEndHandler EndCallback;
  MxlTextHandler TextCallback;
  MxlErrorHandler ErrorCallback;
  MxlPieceHandler CommentCallback;
  MxlPieceHandler PICallback;
  MxlPieceHandler DoctypeCallback;
  MxlPieceHandler CDataCallback;
  MxlErrorContextHandler ErrorContextCallback;
  MxlStartContextHandler StartContextCallback;
  MxlEndContextHandler EndContextCallback;
  MxlTextContextHandler TextContextCallback;
  MxlPieceContextHandler CommentContextCallback;
  MxlPieceContextHandler PIContextCallback;
  MxlPieceContextHandler DoctypeContextCallback;
  MxlPieceContextHandler CDataContextCallback;
  MxlUtf8StartHandler StartUtf8Callback;
  MxlUtf8EndHandler EndUtf8Callback;
  MxlUtf8TextHandler TextUtf8Callback;
  FILE* ReportOut;  // this parser's report stream; null: OutFile
  bool ReportEvents;
  bool KeepTree;
  bool AllowXML;
  bool DeliverComments;  // comments delivered while AllowXML is off
  bool ReadFailed;       // InputFailed()
  // The code points of the text run gathered in txt32buf; while text is
  // gathered as UTF-8, only whether it is 0 counts.
  long TextLen;

  // A growable array of code points. It grows geometrically through realloc,
  // so a long run is neither zero-filled nor copied more than it must be, and
  // pages it never reaches stay untouched.
  class CodeBuf {
   public:
    CodeBuf() = default;
    CodeBuf(const CodeBuf&) = delete;
    CodeBuf& operator=(const CodeBuf&) = delete;
    ~CodeBuf() { std::free(data_); }
    unsigned long* data() { return data_; }
    size_t size() const { return size_; }
    unsigned long& operator[](size_t i) { return data_[i]; }
    // Makes room for at least n code points, keeping the content.
    void Reserve(size_t n);
    // Gives the storage back.
    void Release();

   private:
    unsigned long* data_ = nullptr;
    size_t size_ = 0;
  };

  // Work buffers of this parser: the code points of the text run, name or
  // attribute value being read, and UTF-8 scratch space.
  CodeBuf txt32buf;

  // Bytes that are written in place and only ever grow their storage. It
  // grows geometrically through realloc, as CodeBuf does: a long text run
  // gathered piece by piece is neither zero-filled nor held twice while it
  // grows.
  class ByteBuf {
   public:
    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    // Room for more bytes at the end; Grow(n) then takes the n written.
    char* Room(size_t more) {
      if (size_ + more > room_) Reserve(size_ + more);
      return bytes_.get() + size_;
    }
    void Grow(size_t n) { size_ += n; }
    void Narrow(const unsigned long* values, long count);  // the UTF-8 of code points
    void Append(const void* from, size_t n) {
      if (n == 0) return;
      std::memcpy(Room(n), from, n);
      size_ += n;
    }

   private:
    void Reserve(size_t n);  // room for at least n bytes, keeping the content
    struct Free {
      void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> bytes_;
    size_t size_ = 0;
    size_t room_ = 0;
  };
  std::string out8buf;

 private:
  // Internal state.
  unsigned char* LineStart;  // the current line, in Block or in LineBuf
  unsigned char* LineEnd;    // the NUL that ends the current line while it is scanned
  unsigned char LineSaved;   // the byte the NUL stands in for
  // The lines of Block after the current one, while they may be scanned in
  // place; null otherwise (a line in LineBuf, a block with a NUL byte).
  mxl::LineFeeds* NextFeeds;
  unsigned char* NextFeedsEnd;
  // Input scanned in place, with room for a line's padding beyond its data.
  // Left uninitialised: every byte is read in (and the padding after the
  // data zeroed) before it is scanned, and a parser per small document would
  // otherwise pay for zeroing it.
  std::unique_ptr<unsigned char[]> Block;
  void EnsureBlock();
  // A line that grows to LineCutBytes in LineBuf without its line feed is
  // scanned in pieces, so that a document of one long line is not held
  // whole. LineCutNext is the size that triggers the next try (it backs off
  // while a line offers no place to cut); LinePieced is set once a piece of
  // the current line was scanned and the line counted.
  static constexpr size_t kLineCutBytes = size_t{1} << 16;
  size_t LineCutBytes = kLineCutBytes;
  size_t LineCutNext = kLineCutBytes;
  bool LinePieced = false;
  void CutLongLine();
  friend struct MxlParserTestHook;
  std::string PieceBuf;    // reused copy of a construct piece handed to a handler
  // Records reused while KeepTree is off: one element (with its name storage)
  // per depth and one pair (with name and value storage) per attribute slot.
  std::vector<element*> ElemPool;
  std::vector<std::vector<unsigned long>> NamePool;
  std::vector<pair*> PairPool;
  std::vector<std::vector<unsigned long>> PairNamePool;
  std::vector<std::vector<unsigned long>> PairValPool;
  // Content of each open element while KeepTree is on, indexed by depth; made
  // into the element's exactly sized content array when the element closes.
  std::vector<std::vector<item*>> ContentStack;

  // Fixed for one parse by the options: whether text is gathered at all (not
  // when no handler and no tree would receive it), and whether comments are
  // gathered and delivered whole.
  bool GatherText;
  bool WholeComments;
  std::string CommentBuf;  // the comment gathered so far, between "<!--" and "-->"
  bool TextReported;       // the text outside the root since the last tag was reported
  bool EndTagWarned;       // the missing '>' of the open end tag was reported

  // The attribute names of the start tag being read, hashed once the tag has
  // many: a slot holds an index into AttrList, valid while its stamp is
  // AttrStamp (a new stamp per tag empties the table at once).
  struct AttrSlot {
    unsigned long stamp;
    long index;
  };
  std::vector<AttrSlot> AttrTable;
  unsigned long AttrStamp;

  // How many open elements bear each name, kept from the first mismatched end
  // tag on, so that an end tag whose name is not open is known at once. Open
  // addressing; a slot with a null name is free. The name points into the
  // outermost open element of that name, which is the last of them to close.
  struct OpenName {
    const unsigned long* name;
    long len;
    size_t hash;
    long count;
  };
  std::vector<OpenName> OpenNames;
  long OpenNameUsed;
  bool TrackOpenNames;

  // The document in progress: whether one is open (a Parse without its final
  // piece yet), whether a Parse or ParseFile call is running (a handler must
  // not start another), and the tree of the last one finished, until taken.
  bool DocOpen;
  bool InParseCall;
  element* FinishedTree;
  // The options as last set; they become the live ones when a document starts.
  bool WantEvents;
  bool WantTree;
  bool WantXML;
  bool WantComments;

  // Source spellings (SetSourceSpelling): the references of the text run
  // gathered so far, and the bytes of the tag being read.
  // Text gathered as UTF-8 for the UTF-8 text handler: while Run8 is set,
  // the run is the Run8Len bytes there in the input, else Text8 holds it.
  bool Utf8Text = false;
  const unsigned char* Run8 = nullptr;
  size_t Run8Len = 0;
  ByteBuf Text8;
  ByteBuf Event8;  // a UTF-8 event's bytes narrowed from code points
  bool Utf8Names = false;
  std::vector<ByteBuf> Names8;  // the UTF-8 names of the open elements, by depth
  ByteBuf Attr8;                    // the names and values of a UTF-8 start event
  std::vector<MxlUtf8Attr> Attrs8;
  void KeepName8(const unsigned char* bytes, long namelen);
  ByteBuf* Name8(const unsigned long* name, long namelen);
  void AppendText8(const unsigned char* from, const unsigned char* to);
  void PushReference8(unsigned long cp, const unsigned char* from, const unsigned char* to);
  void CopyRun8();
  void DeliverText8();
  void SendText8(unsigned long* text, long len);
  void SendStart8(unsigned long* name, long namelen, pair** attrs, long attrcnt);
  void SendEnd8(unsigned long* name, long namelen);

  bool KeepSpelling = false;
  std::vector<Reference> TextRefs;
  ByteBuf RefBytes;
  std::vector<char> TagSrc;  // storage that only grows; TagLen bytes are the tag's
  size_t TagLen = 0;
  bool TagContinues = false;  // a start tag read on its next line appends to TagSrc
  // An end tag whose '>' is on a later line: its name, kept until the '>'
  // comes, so that its event carries the whole tag's source.
  bool EndTagHeld = false;
  std::vector<unsigned long> HeldEndName;
  void SetTagSource(const unsigned char* from, const unsigned char* to, bool append);
  void NoteReference(const unsigned char* from, const unsigned char* to);

  void InitMembers();
  void ReleaseStorage();
  void ResetParseState();
  void FinishParse();
  // Room for needed code points and a terminator in txt32buf; the check is
  // made at every tag and text run, the growth seldom.
  void EnsureTxt(long needed) {
    if (static_cast<size_t>(needed) + 1 > txt32buf.size())
      txt32buf.Reserve(static_cast<size_t>(needed) + 1);
  }
  void PushText(unsigned long cp);
  unsigned long* NameRoom(size_t room);
  unsigned long* GrowNameRoom(size_t room);
  bool NameInTxt = false;  // GrowNameRoom gave txt32buf for a name without a tree
  void PushElement(long namelen);
  void OpenElement(long namelen);
  void CloseCurrent();
  void CloseElement();
  void FinishContent(long depth);
  pair* PairFor(size_t n);
  unsigned long* ValueRoom(size_t n);
  void AddAttr(pair* p);
  pair* NewPair(long namelen);
  bool ReadPlainAttr(unsigned char** cursor, unsigned char* end);
  void NoteTagEnd(unsigned char* lt, unsigned char** tagEnd);
  void AddPlainAttr(const unsigned char* name, long namelen, const unsigned char* val,
                    long vallen);
  void FreePair(pair* p);
  char* Piece(const unsigned char* start, const unsigned char* end);
  void StartDocument(const char* fileName);
  void ApplyOptions();
  void FeedLines(const char* data, size_t len);
  void ScanBlock(size_t len);
  void ScanLineAt(unsigned char* from, unsigned char* to);
  bool NextLineInPlace(unsigned char** end);
  unsigned char* GatherCodes(unsigned char* p, unsigned char* end);
  void ScanBufferedLine();
  void EndDocument();
  void DropDocument();
  void StripNulBytes();
  unsigned long NextChar(unsigned char** cursor);
  void ReportMalformed(unsigned char byte);
  bool CheckChars(const unsigned char* start, const unsigned char* end);
  char* CheckedPiece(unsigned char* start, unsigned char* end);
  void CommentPiece(unsigned char* start, unsigned char* end, bool last);
  void CheckEndTagClose(const unsigned char* line);
  void NoteOutsideText();
  void ReportCutOff();
  void ReportOpenElements();
  void ReportName(const char* message, const unsigned long* name, long len);
  unsigned long ReadReference(unsigned char** cursor, bool* keep, unsigned char* limit);
  void CheckDuplicate(long index);
  static size_t HashName(const unsigned long* name, long len);
  size_t FindOpenName(const unsigned long* name, long len, size_t hash) const;
  void CountOpenName(const element* e, long delta);
  long OpenCount(const unsigned long* name, long len) const;
  static char* EncodeChars(const unsigned long* values, long count);
};

// The spellings are asked for at every event: inline, they cost a few loads.
inline const MxlParser::Reference* MxlParser::TextReferences(long* count) const {
  if (count != nullptr) *count = static_cast<long>(TextRefs.size());
  return TextRefs.empty() ? nullptr : TextRefs.data();
}

inline const char* MxlParser::ReferenceBytes() const {
  return RefBytes.empty() ? "" : RefBytes.data();
}

inline const char* MxlParser::TagSource(size_t* length) const {
  if (length != nullptr) *length = TagLen;
  return TagSrc.data();
}

#endif  // VOK_PARSER_MXLPARSER_H
