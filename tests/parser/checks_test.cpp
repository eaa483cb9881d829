// Checks that keep a broken document from passing silently: each warning as
// the default reporter prints it, with the parser run as mxlcheck runs it
// (no events, no tree, strict MicroXML). The forms accepted on purpose stay
// silent.
#include <gtest/gtest.h>

#include <string>

#include "parser_test_util.h"

namespace {

// One row of the table: a label, the document's exact bytes, and everything the default reporter
// must print for it, where an empty string means the document has to pass without a single
// warning.
struct Case {
  // The label is given to SCOPED_TRACE, so a failing comparison names its row.
  const char* name;
  std::string doc;
  // Every warning in order, each ending in a line feed; comparing the whole text at once catches a
  // missing, extra or reordered warning as well as a wrong message or line number.
  std::string printed;
};

TEST(Checks, EachWarningAsPrinted) {
  // Several rows expect more than one warning, as with the elements left open innermost first or a
  // cut-off construct followed by its enclosing element, so a row checks that the checks follow
  // one another in that order.
  const Case cases[] = {
      {"byte that is not UTF-8", "<p>\ncaf\xe9</p>\n",
       "Warning, on line 2: Invalid UTF-8 byte. e9\n"},
      {"text before the root", "junk\n<vok/>\n",
       "Warning, on line 1: Invalid MicroXML: text before root start\n"},
      {"text after the root", "<vok/>\nmore &amp; more\n",
       "Warning, on line 2: Invalid MicroXML: text after root end\n"},
      {"a reference after the root is text too", "<vok/>&#x41;",
       "Warning, on line 1: Invalid MicroXML: text after root end\n"},
      {"elements open at the end, innermost first", "<vok><div>Half a sen",
       "Warning, on line 2: Unclosed element at end of input: div\n"
       "Warning, on line 2: Unclosed element at end of input: vok\n"},
      {"start tag cut off", "<vok>\n<div class='x",
       "Warning, on line 3: Unclosed start tag at end of input: div\n"
       "Warning, on line 3: Unclosed element at end of input: vok\n"},
      {"end tag cut off", "<vok></vok", "Warning, on line 2: Unclosed end tag at end of input\n"},
      {"end tag followed by something else than its '>'", "<vok><p></p\n<b/></vok>\n",
       "Warning, on line 2: Missing \">\" after end tag\n"},
      {"comment cut off", "<vok/>\n<!-- a\nb",
       "Warning, on line 4: Unclosed comment at end of input\n"},
      {"PI cut off", "<vok/>\n<?pi x",
       "Warning, on line 2: PIs are not allowed\n"
       "Warning, on line 3: Unclosed PI at end of input\n"},
      {"CDATA section cut off", "<vok><![CDATA[x",
       "Warning, on line 1: CDATA is not allowed\n"
       "Warning, on line 2: Unclosed CDATA section at end of input\n"
       "Warning, on line 2: Unclosed element at end of input: vok\n"},
      {"DOCTYPE cut off", "<!DOCTYPE vok\n",
       "Warning, on line 1: DOCTYPE is not allowed\n"
       "Warning, on line 2: Unclosed DOCTYPE at end of input\n"
       "Warning, on line 2: Invalid MicroXML: no root element\n"},
      {"empty document", "", "Warning, on line 1: Invalid MicroXML: no root element\n"},
      {"white space and a comment only", " \n<!-- only a comment -->\n",
       "Warning, on line 3: Invalid MicroXML: no root element\n"},
      {"duplicate attribute", "<a x=\"1\" y='0' x=\"2\"/>",
       "Warning, on line 1: Duplicate attribute name: x\n"},
      {"attribute without '=' and value", "<form><input disabled></input></form>",
       "Warning, on line 1: Incomplete attribute dropped: disabled\n"},
      {"value without its closing quote", "<r><e a=\"1></e></r>",
       "Warning, on line 1: Incomplete attribute dropped: a\n"},
      {"attributes not apart", "<e a='1'b='2'/>",
       "Warning, on line 1: Missing white space between attributes\n"},
      {"references to characters a document may not hold",
       "<r>&#x0;&#xD800;&#x110000;&#x1;&#xFDD0;</r>",
       "Warning, on line 1: Invalid MicroXML char. 0\n"
       "Warning, on line 1: Invalid MicroXML char. d800\n"
       "Warning, on line 1: Invalid MicroXML char. 110000\n"
       "Warning, on line 1: Invalid MicroXML char. 1\n"
       "Warning, on line 1: Invalid MicroXML char. fdd0\n"},
      {"&#xD; keeps its own message", "<r>&#xD;</r>",
       "Warning, on line 1: Invalid numeric char reference to \\r: &#xD\n"},
      {"a reference with a sign", "<r>&#x+41;</r>",
       "Warning, on line 1: Invalid numeric char reference: &#x+41\n"},
      {"comment end overlapping its start", "<r><!-->x</r>",
       "Warning, on line 1: Invalid comment end: \"-->\" overlaps \"<!--\"\n"},
      {"control character in a comment", "<r><!-- \x01 --></r>",
       "Warning, on line 1: Invalid MicroXML char. 1\n"},
      {"white space inside an end tag's name", "<ab></a b>",
       "Warning, on line 1: White space inside end tag name\n"},
      // Silent on purpose.
      {"byte-order mark and white space around the root",
       "\xEF\xBB\xBF\n<vok a='&#xA;&#x9;'>&#x10FFFD;</vok>\n \t\n", ""},
      {"references without ';' and a named one that only begins with a known name",
       "<r>&amp &lt &#x41 &ampere;</r>", ""},
      {"white space between '</' and the name", "<r></ r>", ""},
  };
  // With events off, Printed's result holds only what the reporter writes for warnings, so an
  // expected string made of warnings alone can match.
  ptest::Options quiet;
  quiet.events = false;
  // One parser run per case through Printed, so no state from a previous document can add or hide
  // a warning.
  for (const Case& c : cases) {
    // All cases share one test, so the label is what tells a failure's case apart.
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one mismatching case does not stop the ones after it from
    // being checked.
    EXPECT_EQ(ptest::Printed(c.doc, quiet), c.printed);
  }
}

}  // namespace
