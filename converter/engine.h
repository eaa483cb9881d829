// The conversion engine: four parser handlers that rewrite a document's
// events as its full-tagged or minimized form on OutputStream.
#ifndef VOK_CONVERTER_ENGINE_H
#define VOK_CONVERTER_ENGINE_H

#include <cstdio>

#include "mxlparser.h"
#include "settings.h"

// Mode flags: exactly one is set by the switches; the root element's
// "switch" attribute may suspend either for one document.
extern bool FullTagging;
extern bool Minimizing;

// The output of the file being converted; every writer does nothing while it
// is null. Opened and closed by the driver.
extern FILE* OutputStream;

// Before each file's parse: fresh conversion state, with the store's wiki
// sections and the "<" / ">" wiki replacements looked up once.
void BeginConversion(SettingsStore& settings);

// After each file's parse: settles a held </p> (written, or dropped with its
// unwrapped <p>), writes the ">" of a start tag still open, the symbols held
// for an inline code element and the pending text, in that order, so that no
// text is lost. Elements the source never closed get no invented end tags.
// Then resets all per-file state and switches back on a mode that the
// document's root "switch" attribute suspended.
void EndConversion();

// The handlers the driver registers with the parser.
void OnStartTag(unsigned long* name, long length, pair** attrs, long count);
void OnEndTag(unsigned long* name, long length);
void OnText(unsigned long* text, long length);
void OnComment(char* text);

#endif  // VOK_CONVERTER_ENGINE_H
