// The conversions' worked examples and edge cases, both directions, as one
// table: each fragment is converted inside a root element with the default
// settings and every flag on.
#include <gtest/gtest.h>

#include "convert_helper.h"

namespace {

using Case = ConversionCase;

// Each row holds a name, a direction, the fragment and the text expected between the root's tags.
// kFull rows turn short tags into long ones and add paragraphs. For example,
// "<ul><l/>First<l/>Second</ul>" gives two li elements, each holding a p, and the second item is
// closed by the ul end. kMin rows go back, unwrapping a paragraph only where full tagging would
// add it again: "<div><p>a</p></div>" becomes "<div>a</div>", but
// "<div>x<p>One</p>\n<p>Two</p></div>" keeps its tags, since text stands before the paragraph.
const Case kCases[] = {
    // Short tags and their implicit ends.
    {"list items", kFull, "<ul><l/>First<l/>Second</ul>",
     "<ul><li><p>First</p></li><li><p>Second</p></li></ul>"},
    {"table", kFull, "<table><t/>Caption<r/><c/>A1<c/>B1<r/><c/>A2</table>",
     "<table><title>Caption</title><row><cell><p>A1</p></cell><cell><p>B1</p></cell></row>"
     "<row><cell><p>A2</p></cell></row></table>"},
    {"pair list", kFull, "<pl><l/><t/>Term<d/>Meaning</pl>",
     "<pl><li><title>Term</title><p>Meaning</p></li></pl>"},
    {"text and inline in a block", kFull, "<div>Text and <b>bold</b>.<ul><l/>x</ul>after</div>",
     "<div><p>Text and <b>bold</b>.</p><ul><li><p>x</p></li></ul><p>after</p></div>"},
    {"short tag with attribute", kFull, "<ul><l id=\"a\"/>x<l/>y</ul>",
     "<ul><li id=\"a\"><p>x</p></li><li><p>y</p></li></ul>"},
    {"item lines keep their newlines after the end tags", kFull,
     "<ul>\n<l/>First\n<l/>Second\n</ul>",
     "<ul>\n<li><p>First</p></li>\n<li><p>Second</p></li>\n</ul>"},
    {"explicit end tag of a short tag", kFull, "<ul><l>a</l></ul>", "<ul><li><p>a</p></li></ul>"},
    {"row and cell closed by the container", kFull, "<table><r/><c/>x</table>",
     "<table><row><cell><p>x</p></cell></row></table>"},
    {"title closed by a row", kFull, "<table><t/>Cap<r/><c/>x</table>",
     "<table><title>Cap</title><row><cell><p>x</p></cell></row></table>"},
    {"short tag outside a container", kFull, "<div><l/></div>", "<div><l/></div>"},
    {"inline element opens a paragraph that text continues", kFull, "<div><b>x</b> more</div>",
     "<div><p><b>x</b> more</p></div>"},
    {"empty element, full", kFull, "<x></x>", "<x></x>"},
    {"empty element, minimizing", kMin, "<x></x>", "<x></x>"},
    {"empty-element tag, full", kFull, "<x/>", "<x/>"},
    {"empty-element tag, minimizing", kMin, "<x/>", "<x/>"},
    {"br in a paragraph, full", kFull, "<p>a<br/>b</p>", "<p>a<br/>b</p>"},
    {"br in a paragraph, minimizing", kMin, "<div>x<p>a<br/>b</p></div>",
     "<div>x<p>a<br/>b</p></div>"},
    {"empty code element ends its code", kFull, "<p>a<tt/> *b*</p>", "<p>a<tt/> <b>b</b></p>"},

    // Long tags to short tags, paragraphs unwrapped.
    {"list to short tags", kMin, "<ul><li><p>First</p></li><li><p>Second</p></li></ul>",
     "<ul><l/>First<l/>Second</ul>"},
    {"table to short tags", kMin,
     "<table><title>Caption</title><row><cell><p>A1</p></cell><cell><p>B1</p></cell></row>"
     "</table>",
     "<table><t/>Caption<r/><c/>A1<c/>B1</table>"},
    {"pair list to short tags", kMin, "<pl><li><title>Term</title><p>Meaning</p></li></pl>",
     "<pl><l/><t/>Term<d/>Meaning</pl>"},
    {"paragraphs to a blank line", kMin, "<div><p>One</p>\n\n<p>Two</p></div>",
     "<div>One\n\nTwo</div>"},
    {"paragraph after text stays", kMin, "<div>x<p>One</p>\n<p>Two</p></div>",
     "<div>x<p>One</p>\n<p>Two</p></div>"},
    {"paragraph after an element end is unwrapped", kMin, "<div><h>T</h><p>One</p></div>",
     "<div><h>T</h>One</div>"},
    {"paragraph with attributes stays", kMin, "<div><p class=\"k\">One</p></div>",
     "<div><p class=\"k\">One</p></div>"},
    {"short tag keeps its attributes", kMin, "<ul><li id=\"a\">x</li></ul>",
     "<ul><l id=\"a\"/>x</ul>"},
    {"inline tag with attributes stays", kMin, "<div>x<p>a <b class=\"x\">no</b> b</p></div>",
     "<div>x<p>a <b class=\"x\">no</b> b</p></div>"},
    // Full tagging would nest b's paragraph in the one it opens for a.
    {"adjacent paragraphs", kMin, "<div><p>a</p><p>b</p></div>", "<div><p>a</p>b</div>"},
    {"list item paragraph", kMin, "<ul><li><p>a</p></li></ul>", "<ul><l/>a</ul>"},
    {"inline tags to symbols", kMin, "<div>x<p>An <b>important</b> word</p></div>",
     "<div>x<p>An *important* word</p></div>"},
    {"held end settled by a newline", kMin, "<div>x<p>a</p>\n</div>", "<div>x<p>a</p>\n</div>"},
    {"held end dropped at the block end", kMin, "<div><p>a</p></div>", "<div>a</div>"},
    {"first paragraph of a block on its own line", kMin,
     "<pl><li><p>Def</p></li></pl><div>\n<p>b</p></div>", "<pl><l/>Def</pl><div>\nb</div>"},
    {"three newlines between paragraphs", kMin, "<div><p>a</p>\n\n\n<p>b</p></div>",
     "<div>a\n\n\nb</div>"},

    // Wiki symbols in the text of a paragraph.
    {"bold, italic, quoted", kFull,
     "<div><p>Some *bold* and _italic_ and \"quoted\" text.</p></div>",
     "<div><p>Some <b>bold</b> and <i>italic</i> and <q>quoted</q> text.</p></div>"},
    {"code and angle code", kFull, "<div><p>`code` and ^p^</p></div>",
     "<div><p><tt>code</tt> and <tt>&lt;p&gt;</tt></p></div>"},
    {"symbols between word characters", kFull, "<div><p>snake_case_name and 2*3*4</p></div>",
     "<div><p>snake_case_name and 2*3*4</p></div>"},
    {"symbols next to punctuation", kFull, "<div><p>(*x*) and *x*.</p></div>",
     "<div><p>(<b>x</b>) and <b>x</b>.</p></div>"},
    {"backslash escapes", kFull, "<div><p>a \\*literal\\* star</p></div>",
     "<div><p>a \\*literal\\* star</p></div>"},
    {"symbols inside code are text", kFull, "<div><p>`a*b*`</p></div>",
     "<div><p><tt>a*b*</tt></p></div>"},
    {"empty span", kFull, "<div><p>**x</p></div>", "<div><p><b></b>x</p></div>"},
    {"code symbols between word characters", kFull, "<p>a`b`c</p>", "<p>a<tt>b</tt>c</p>"},
    {"blank line splits a paragraph", kFull, "<div><p>One\n\nTwo</p></div>",
     "<div><p>One</p>\n\n<p>Two</p></div>"},
    {"blank line at the end is not split", kFull, "<div><p>One\n\n\nTwo\n\n</p></div>",
     "<div><p>One</p>\n\n\n<p>Two\n\n</p></div>"},
    {"blank line right after a symbol", kFull, "<div><p>*bold*\n\nnext</p></div>",
     "<div><p><b>bold</b></p>\n\n<p>next</p></div>"},
    {"blank line at the start of the text", kFull, "<p>\n\nstart</p>", "<p>\n\nstart</p>"},
    {"references come back escaped", kFull, "<div><p>x &lt;y&gt; &amp; z</p></div>",
     "<div><p>x &lt;y&gt; &amp; z</p></div>"},
    {"text in a block gets a paragraph after its white space", kFull,
     "<div>  \n text *b* here\n</div>", "<div>  \n <p>text <b>b</b> here\n</p></div>"},
    {"span around an inline child", kFull, "<p>*a <i>x</i> b*</p>", "<p><b>a <i>x</i> b</b></p>"},
    {"symbol at the start of a text after a tag", kFull, "<p>a<i>b</i>*c*</p>",
     "<p>a<i>b</i><b>c</b></p>"},
    {"escaped stars", kFull, "<p>x\\* and \\\\*y</p>", "<p>x\\* and \\\\*y</p>"},
    {"pre text", kFull, "<pre>a *b* c</pre>", "<pre>a *b* c</pre>"},
    {"code block text", kFull, "<code>a *b* c</code>", "<code><p>a *b* c</p></code>"},

    {"inline code to symbols", kMin, "<title><tt>code</tt></title>", "<title>`code`</title>"},
    {"angle code to symbols", kMin, "<title><tt>&lt;p&gt;</tt></title>", "<title>^p^</title>"},
    {"angle code with a second bracket", kMin, "<title><tt>&lt;p&gt; and &lt;q&gt;</tt></title>",
     "<title>`&lt;p&gt; and &lt;q&gt;`</title>"},
    {"pre stays a tag", kMin, "<pre>x</pre>", "<pre>x</pre>"},

    // Text directly in the root is never converted.
    {"root-level text, full", kFull, "a *b* c", "a *b* c"},
    {"root-level text, minimizing", kMin, "a *b* c", "a *b* c"},
};

// Wiki symbols are read only where they touch no word character. "snake_case_name" and "2*3*4"
// stay text, while "(*x*)" becomes "(<b>x</b>)". A symbol written right after another, as in
// "**x", opens and closes an empty b before the x. Inside code every symbol is text: "`a*b*`"
// gives one tt holding "a*b*". A blank line splits the paragraph, but a blank line at the start or
// the end of the text does not.
TEST(ConversionExamples, EveryWorkedExampleAndEdgeCase) {
  SettingsStore settings;
  // LoadDefaults is called rather than Load, so no vok.ini in the working directory can change the
  // rows' results, and ConvertFragment takes the store's own flags.
  settings.LoadDefaults();
  // Every row is converted with the one store, which only reads it, so rows cannot pass settings
  // to each other.
  for (const Case& c : kCases) {
    // SCOPED_TRACE puts the row's name into each failure reported in this pass of the loop, so a
    // failing row can be found in the table.
    SCOPED_TRACE(c.name);
    // EXPECT_EQ records a failure and goes on, so every wrong row is reported in one run. Only the
    // output is compared here; the warnings and well-formedness are not checked. Angle code shows
    // both directions: "^p^" becomes "<tt>&lt;p&gt;</tt>" and minimizes back to "^p^", while code
    // holding a second pair of brackets minimizes to backquotes instead.
    EXPECT_EQ(ConvertFragment(c.input, c.direction, settings), c.expected);
  }
}

}  // namespace
