// The tool's own lines on standard error: a file it could not read or
// write, a document it did not convert, a command line it refuses. Every
// file name in them is shown escaped: a name may hold a line feed or a
// terminal's control characters.
#ifndef VOK_TOOL_NOTICES_H
#define VOK_TOOL_NOTICES_H

#include <string>

// How standard input and standard output are named in messages.
extern const char kStdinName[];
extern const char kStdoutName[];

// name as vok shows it in a message.
std::string Shown(const std::string& name);

// "vok: cannot read NAME: REASON" and "vok: cannot write NAME: REASON",
// the reason from errno err.
void ReportReadFailure(const std::string& name, int err);
void ReportWriteFailure(const std::string& name, int err);

// "vok: NAME: not converted: N problems".
void ReportNotConverted(const std::string& name, long problems);

// A command line vok refuses: the message, then where to learn more.
void UsageError(const std::string& message);

#endif  // VOK_TOOL_NOTICES_H
