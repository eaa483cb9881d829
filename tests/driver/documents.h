// Small documents whose conversions show one switch at a time. Every test
// that uses them first turns all six full-tagging conversions off, so that a
// difference in the output can only come from the switch under test.
#ifndef VOK_TESTS_DRIVER_DOCUMENTS_H
#define VOK_TESTS_DRIVER_DOCUMENTS_H

#include <string>
#include <vector>

// -np -nb -nw -nsa: nothing is converted in full tagging.
inline std::vector<std::string> AllConversionsOff() {
  return {"-np", "-nb", "-nw", "-nsa"};
}

// Joins switch lists and file names into one argument list.
inline std::vector<std::string> Args(std::vector<std::string> head,
                                     const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Short tags in a list, and their long form.
constexpr char kListShort[] = "<vok><ul><l/>one<l/>two</ul></vok>\n";
constexpr char kListLong[] = "<vok><ul><li>one</li><li>two</li></ul></vok>\n";
// Short tags in a pair list, and their long form.
constexpr char kPairsShort[] = "<vok><pl><t/>term<d/>def</pl></vok>\n";
constexpr char kPairsLong[] = "<vok><pl><title>term</title><p>def</p></pl></vok>\n";
// Short tags in a table, and their long form.
constexpr char kTableShort[] = "<vok><table><r/><c/>x</table></vok>\n";
constexpr char kTableLong[] = "<vok><table><row><cell>x</cell></row></table></vok>\n";
// Text standing directly in a block element, and wrapped in a paragraph.
constexpr char kBareText[] = "<vok><div>text</div></vok>\n";
constexpr char kWrappedText[] = "<vok><div><p>text</p></div></vok>\n";
// A paragraph with a blank line, and split at it.
constexpr char kBlankLine[] = "<vok><p>One\n\nTwo</p></vok>\n";
constexpr char kSplitParagraph[] = "<vok><p>One</p>\n\n<p>Two</p></vok>\n";
// A wiki symbol, and the inline element it stands for.
constexpr char kWikiSymbol[] = "<vok><p>*bold*</p></vok>\n";
constexpr char kWikiElement[] = "<vok><p><b>bold</b></p></vok>\n";

// A document that draws a warning (a processing instruction is refused): it
// is left alone, unless --force converts it anyway.
constexpr char kWarningDocument[] = "<vok><?pi x?><ul><l/>one</ul></vok>\n";
constexpr char kWarningConverted[] = "<vok><ul><li>one</li></ul></vok>\n";
constexpr char kWarningLine[] = "Warning, on line 1: PIs are not allowed";

#endif  // VOK_TESTS_DRIVER_DOCUMENTS_H
