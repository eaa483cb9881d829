// The handlers that take UTF-8 byte ranges: their registration, text runs
// gathered as UTF-8, and events narrowed from code points where the scanner
// keeps those (names, attribute values, text while a tree is built).
#include <cstring>

#include "internal.h"
#include "mxlparser.h"

void MxlParser::SetUtf8Callbacks(void* userData, MxlUtf8StartHandler start,
                                 MxlUtf8EndHandler end, MxlUtf8TextHandler text) {
  UserData = userData;
  if (start) {
    StartUtf8Callback = start;
    StartContextCallback = nullptr;
    StartCallback = nullptr;
  }
  if (end) {
    EndUtf8Callback = end;
    EndContextCallback = nullptr;
    EndCallback = nullptr;
  }
  if (text) {
    TextUtf8Callback = text;
    TextContextCallback = nullptr;
    TextCallback = nullptr;
  }
}

// Moves a run still in place in the input into the copy: before the input
// it lies in is overwritten, or when a rewritten character follows it.
void MxlParser::CopyRun8() {
  if (!Run8) return;
  Text8.Append(Run8, Run8Len);
  Run8 = nullptr;
  Run8Len = 0;
}

// Hands the UTF-8 run to the UTF-8 text handler, or, when another handler
// took the slot since the document started, as code points to SetText.
void MxlParser::DeliverText8() {
  const char* bytes = Run8 ? reinterpret_cast<const char*>(Run8) : Text8.data();
  size_t len = Run8 ? Run8Len : Text8.size();
  if (TextUtf8Callback && !ExpatMode) {
    TextUtf8Callback(UserData, bytes, len);
  } else {
    // The bytes are well-formed UTF-8: every one was checked or encoded here.
    EnsureTxt(static_cast<long>(len) + 1);
    unsigned long* out = txt32buf.data();
    long n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const auto* end = p + len;
    while (p < end) p += mxl::DecodeUtf8(p, &out[n++]);
    out[n] = 0;
    SetText(out, n);
  }
  Run8 = nullptr;
  Run8Len = 0;
  Text8.clear();
}

void MxlParser::ByteBuf::Narrow(const unsigned long* values, long count) {
  clear();
  char* at = Room(mxl::Utf8Length(values, count));
  Grow(static_cast<size_t>(mxl::PutUtf8(at, values, count) - at));
}

void MxlParser::SendText8(unsigned long* text, long len) {
  Event8.Narrow(text, len);
  TextUtf8Callback(UserData, Event8.data(), Event8.size());
}

// The UTF-8 name of the element just opened (its namelen code points start
// txt32buf; bytes, when not null, spell it in ASCII), kept while UTF-8 start
// or end handlers are set from the document's start: no event narrows it.
void MxlParser::KeepName8(const unsigned char* bytes, long namelen) {
  if (static_cast<long>(Names8.size()) <= Depth) Names8.resize(static_cast<size_t>(Depth) + 1);
  ByteBuf& name = Names8[static_cast<size_t>(Depth)];
  if (bytes) {
    name.clear();
    name.Append(bytes, static_cast<size_t>(namelen));
  } else {
    name.Narrow(Current->name, namelen);
  }
}

// The UTF-8 name of the element named name: kept at the current depth when
// it is Current's, else narrowed into Event8 from at on.
MxlParser::ByteBuf* MxlParser::Name8(const unsigned long* name, long namelen) {
  if (Utf8Names && Current && name == Current->name && Depth >= 0 &&
      static_cast<long>(Names8.size()) > Depth)
    return &Names8[static_cast<size_t>(Depth)];
  Event8.Narrow(name, namelen);
  return &Event8;
}

void MxlParser::SendStart8(unsigned long* name, long namelen, pair** attrs, long attrcnt) {
  ByteBuf* name8 = Name8(name, namelen);
  size_t nameLen = name8->size();
  long count = 0;
  size_t most = 0;  // four bytes at most per code point
  for (; count < attrcnt && attrs && attrs[count]; ++count) {
    const pair* a = attrs[count];
    most += 4 * static_cast<size_t>(a->namelen + (a->val ? a->vallen : 0));
  }
  if (count == 0) {
    StartUtf8Callback(UserData, name8->data(), nameLen, nullptr, 0);
    return;
  }
  // The attributes go to Attr8, with room for them first so that the ranges
  // stay valid while it fills.
  Attr8.clear();
  char* out = Attr8.Room(most);
  Attrs8.clear();
  for (long i = 0; i < count; ++i) {
    const pair* a = attrs[i];
    char* value = mxl::PutUtf8(out, a->name, a->namelen);
    char* end = mxl::PutUtf8(value, a->val, a->val ? a->vallen : 0);
    Attrs8.push_back(MxlUtf8Attr{out, static_cast<size_t>(value - out), value,
                                 static_cast<size_t>(end - value)});
    out = end;
  }
  StartUtf8Callback(UserData, name8->data(), nameLen, Attrs8.data(), count);
}

void MxlParser::SendEnd8(unsigned long* name, long namelen) {
  ByteBuf* name8 = Name8(name, namelen);
  EndUtf8Callback(UserData, name8->data(), name8->size());
}
