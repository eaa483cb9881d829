// Message text that stays readable on a terminal and in a log, shared by vok
// and mxlcheck: a detail quoted from a document is cut to a bounded length,
// and no control character or broken byte from a document or a file name
// can end a line or move the cursor.
#ifndef VOK_ENGINE_MESSAGES_H
#define VOK_ENGINE_MESSAGES_H

#include <cstddef>
#include <string>

// At most this many characters of a warning's detail are shown.
constexpr std::size_t kDetailWidth = 80;

// text with every control character (C0, DEL, C1, and the Unicode line and
// paragraph separators) and every byte that is not part of valid UTF-8
// written as an escape: \t, \n and \r, \xHH for other bytes below 0x80 and
// broken bytes, \uHHHH for characters above. Null stands for "".
std::string Readable(const char* text);

// Readable(detail), cut to at most kDetailWidth characters when it is
// longer: its first characters and "..." as the mark of the cut.
std::string ReadableDetail(const char* detail);

// The encoding a file's first bytes declare with a byte-order mark when it
// is one MicroXML cannot be ("UTF-32" or "UTF-16"), else null.
const char* ForeignByteOrderMark(const unsigned char* bytes, std::size_t size);

// The warning that stands for the whole of such a file.
std::string ForeignEncodingMessage(const char* encoding);

#endif  // VOK_ENGINE_MESSAGES_H
