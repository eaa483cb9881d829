// A unified diff of two texts, line by line, as `patch -p1` and `git apply`
// read it: what --diff prints for a document that would change.
#ifndef VOK_CONVERTER_UNIFIED_DIFF_H
#define VOK_CONVERTER_UNIFIED_DIFF_H

#include <string>

// Appends to out the diff that turns before into after, headed
// "--- a/NAME" and "+++ b/NAME" (a leading "./" of name dropped), with three
// lines of context around each change. A line keeps its own line end, so a
// carriage return before a line feed is part of the line; a last line
// without a line end is marked "\ No newline at end of file". Appends
// nothing when the texts are equal.
void AppendUnifiedDiff(const std::string& before, const std::string& after, const std::string& name,
                       std::string& out);

#endif  // VOK_CONVERTER_UNIFIED_DIFF_H
