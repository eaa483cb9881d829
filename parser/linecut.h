// Where a line that has not ended yet may be scanned up to: the parser
// scans a very long line in pieces so that it never holds the line whole.
#ifndef VOK_PARSER_LINECUT_H
#define VOK_PARSER_LINECUT_H

#include <cstddef>

#include "mxlparser.h"

namespace mxl {

// The last place in the line's first len bytes, s, where the scanner may
// stop as if the line ended there and go on from there later with the same
// result: 0 when there is none. The scan starts with nothing open, and
// takes only text, references, tags and comments that the scanner reads
// without a report whose detail could reach past their end: the piece
// before the cut ends with nothing open, and the byte after it is printable
// ASCII. s is part of a line before its line feed (it holds none), and
// must have four readable bytes after its first len.
size_t LineCutPoint(const unsigned char* s, size_t len);

}  // namespace mxl

// Lets the tests and the fuzzer cut lines every few bytes, so that the
// pieces' events can be compared with those of the line scanned whole.
// Not part of the library's interface.
struct MxlParserTestHook {
  // bytes: the size from which a buffered line is cut; 0 restores the default.
  static void SetLineCutBytes(MxlParser& parser, size_t bytes) {
    parser.LineCutBytes = bytes == 0 ? MxlParser::kLineCutBytes : bytes;
    parser.LineCutNext = parser.LineCutBytes;
  }
};

#endif  // VOK_PARSER_LINECUT_H
