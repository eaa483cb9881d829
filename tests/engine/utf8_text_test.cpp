// Text of characters of several bytes through both directions: the
// converter works on the parser's UTF-8 bytes, and the rules that look at a
// character (a symbol between word characters, the character before a tag
// that may become a symbol), the places of references and the searches for
// the bytes escaping and the scans stop at must come out as they do for
// ASCII. The expected outputs are what the converter wrote when it worked
// on code points.
#include <gtest/gtest.h>

#include <string>

#include "vok.hpp"

namespace {

// One conversion to check: a document, the switch string it goes through and the exact output
// expected. Two pairs of cases share a name, so name alone does not identify a case.
struct Case {
  const char* name;
  const char* doc;
  // Parsed with vok::Switches::Parse, and the loop asserts that this succeeds, so only strings the
  // parser accepts belong here.
  const char* switches;
  // Compared byte for byte with the converter's output, so every escape sequence and CR LF must
  // match exactly.
  const char* output;
};

TEST(Utf8Text, ConvertsCharactersOfSeveralBytesAsCodePoints) {
  // Adjacent string pieces are joined by the compiler, so the breaks inside the literals fall at
  // line width and add no bytes. Several cases run the same text with -f and then with -m. For
  // example, the references case turns *é* into <b>é</b> with -f, and its -m partner turns
  // <b>é</b> back into *é* while leaving every reference as written. In the first case, "é*b*é"
  // stays text between word characters, while " *x* " between blanks becomes <b>x</b>.
  const Case cases[] = {
      {"a symbol between characters of several bytes is text",
       "<vok><p>\xC3\xA9*b*\xC3\xA9 \xE2\x82\xAC_x_\xE2\x82\xAC \xF0\x9F\x98\x80`y`\xF0"
       "\x9F\x98\x80 \xC3\xA9 *x* \xC3\xA9</p></vok>",
       "-f",
       "<vok><p>\xC3\xA9*b*\xC3\xA9 \xE2\x82\xAC_x_\xE2\x82\xAC \xF0\x9F\x98\x80<tt>y</t"
       "t>\xF0\x9F\x98\x80 \xC3\xA9 <b>x</b> \xC3\xA9</p></vok>"},
      {"references after characters of several bytes keep their spelling",
       "<vok><p>\xC3\xA9&lt;\xE2\x82\xAC&#x1F600;x\xF0\x9F\x98\x80&gt; &#xE9;&#x20AC;"
       "\xC3\xA9&amp;*\xC3\xA9*</p></vok>",
       "-f",
       "<vok><p>\xC3\xA9&lt;\xE2\x82\xAC&#x1F600;x\xF0\x9F\x98\x80&gt; &#xE9;&#x20AC;"
       "\xC3\xA9&amp;<b>\xC3\xA9</b></p></vok>"},
      {"references after characters of several bytes keep their spelling",
       "<vok><p>\xC3\xA9&lt;\xE2\x82\xAC&#x1F600;x\xF0\x9F\x98\x80&gt; &#xE9;&#x20AC;"
       "\xC3\xA9&amp;<b>\xC3\xA9</b></p></vok>",
       "-m",
       "<vok><p>\xC3\xA9&lt;\xE2\x82\xAC&#x1F600;x\xF0\x9F\x98\x80&gt; &#xE9;&#x20AC;"
       "\xC3\xA9&amp;*\xC3\xA9*</p></vok>"},
      {"a refused reference writes nothing",
       "<vok><p>\xC3\xA9&bad;\xC3\xBC *a&bad;* &bad;</p></vok>",
       "-f --force",
       "<vok><p>\xC3\xA9\xC3\xBC <b>a</b> </p></vok>"},
      {"a refused reference writes nothing",
       "<vok><p>\xC3\xA9&bad;\xC3\xBC <b>a&bad;</b></p></vok>",
       "-m --force",
       "<vok><p>\xC3\xA9\xC3\xBC *a*</p></vok>"},
      {"a blank line splits after text of several bytes, a newline reference does not",
       "<vok><section>\ntext \xC3\xA9\n\n\nmore \xC3\xBC&#xA;\nnext \xE2\x82\xAC\n\n</se"
       "ction></vok>",
       "-f",
       "<vok><section>\n<p>text \xC3\xA9</p>\n\n\n<p>more \xC3\xBC&#xA;\nnext \xE2\x82"
       "\xAC\n\n</p></section></vok>"},
      {"a tag between word characters of several bytes stays a tag",
       "<vok><p>\xC3\xA9<b>x</b>\xC3\xA9 \xC3\xBC <b>y</b> \xC3\xBC \xE2\x82\xAC<i>z</i>"
       " \xE2\x82\xAC</p></vok>",
       "-m",
       "<vok><p>\xC3\xA9<b>x</b>\xC3\xA9 \xC3\xBC *y* \xC3\xBC \xE2\x82\xAC<i>z</i> \xE2"
       "\x82\xAC</p></vok>"},
      {"code in angle brackets around characters of several bytes",
       "<vok><p>x <code>&lt;\xC3\xA9&gt;</code> y <code>\xC3\xBC</code> <code>\xC3\xA9*<"
       "/code></p></vok>",
       "-m",
       "<vok><p>x <code>&lt;\xC3\xA9&gt;</code> y <code>\xC3\xBC</code> <code>\xC3\xA9*<"
       "/code></p></vok>"},
      {"long text: stops in every place of sixteen-byte blocks",
       "<vok><p>a *s* &lt;&amp;ab *s* &lt;&amp;abc *s* &lt;&amp;abcd *s* &lt;&amp;abcde "
       "*s* &lt;&amp;abcdef *s* &lt;&amp;abcdefg *s* &lt;&amp;abcdefgh *s* &lt;&amp;abcd"
       "efghi *s* &lt;&amp;abcdefghij *s* &lt;&amp;abcdefghijk *s* &lt;&amp;abcdefghijkl"
       " *s* &lt;&amp;abcdefghijklm *s* &lt;&amp;abcdefghijklmn *s* &lt;&amp;abcdefghijk"
       "lmno *s* &lt;&amp;abcdefghijklmnop *s* &lt;&amp;abcdefghijklmnopq *s* &lt;&amp;a"
       "bcdefghijklmnopqr *s* &lt;&amp;abcdefghijklmnopqrs *s* &lt;&amp;abcdefghijklmnop"
       "qrst *s* &lt;&amp;abcdefghijklmnopqrstu *s* &lt;&amp;abcdefghijklmnopqrstuv *s* "
       "&lt;&amp;abcdefghijklmnopqrstuvw *s* &lt;&amp;abcdefghijklmnopqrstuvwx *s* &lt;&"
       "amp;abcdefghijklmnopqrstuvwxy *s* &lt;&amp;abcdefghijklmnopqrstuvwxyz *s* &lt;&a"
       "mp;abcdefghijklmnopqrstuvwxyz\xC3\xA9 *s* &lt;&amp;abcdefghijklmnopqrstuvwxyz"
       "\xC3\xA9\xC3\xBC *s* &lt;&amp;abcdefghijklmnopqrstuvwxyz\xC3\xA9\xC3\xBC\xC3\xA4"
       " *s* &lt;&amp;a *s* &lt;&amp;ab *s* &lt;&amp;abc *s* &lt;&amp;abcd *s* &lt;&amp;"
       "abcde *s* &lt;&amp;abcdef *s* &lt;&amp;abcdefg *s* &lt;&amp;abcdefgh *s* &lt;&am"
       "p;abcdefghi *s* &lt;&amp;abcdefghij *s* &lt;&amp;abcdefghijk *s* &lt;&amp;</p></"
       "vok>",
       "-f",
       "<vok><p>a <b>s</b> &lt;&amp;ab <b>s</b> &lt;&amp;abc <b>s</b> &lt;&amp;abcd <b>s"
       "</b> &lt;&amp;abcde <b>s</b> &lt;&amp;abcdef <b>s</b> &lt;&amp;abcdefg <b>s</b> "
       "&lt;&amp;abcdefgh <b>s</b> &lt;&amp;abcdefghi <b>s</b> &lt;&amp;abcdefghij <b>s<"
       "/b> &lt;&amp;abcdefghijk <b>s</b> &lt;&amp;abcdefghijkl <b>s</b> &lt;&amp;abcdef"
       "ghijklm <b>s</b> &lt;&amp;abcdefghijklmn <b>s</b> &lt;&amp;abcdefghijklmno <b>s<"
       "/b> &lt;&amp;abcdefghijklmnop <b>s</b> &lt;&amp;abcdefghijklmnopq <b>s</b> &lt;&"
       "amp;abcdefghijklmnopqr <b>s</b> &lt;&amp;abcdefghijklmnopqrs <b>s</b> &lt;&amp;a"
       "bcdefghijklmnopqrst <b>s</b> &lt;&amp;abcdefghijklmnopqrstu <b>s</b> &lt;&amp;ab"
       "cdefghijklmnopqrstuv <b>s</b> &lt;&amp;abcdefghijklmnopqrstuvw <b>s</b> &lt;&amp"
       ";abcdefghijklmnopqrstuvwx <b>s</b> &lt;&amp;abcdefghijklmnopqrstuvwxy <b>s</b> &"
       "lt;&amp;abcdefghijklmnopqrstuvwxyz <b>s</b> &lt;&amp;abcdefghijklmnopqrstuvwxyz"
       "\xC3\xA9 <b>s</b> &lt;&amp;abcdefghijklmnopqrstuvwxyz\xC3\xA9\xC3\xBC <b>s</b> &"
       "lt;&amp;abcdefghijklmnopqrstuvwxyz\xC3\xA9\xC3\xBC\xC3\xA4 <b>s</b> &lt;&amp;a <"
       "b>s</b> &lt;&amp;ab <b>s</b> &lt;&amp;abc <b>s</b> &lt;&amp;abcd <b>s</b> &lt;&a"
       "mp;abcde <b>s</b> &lt;&amp;abcdef <b>s</b> &lt;&amp;abcdefg <b>s</b> &lt;&amp;ab"
       "cdefgh <b>s</b> &lt;&amp;abcdefghi <b>s</b> &lt;&amp;abcdefghij <b>s</b> &lt;&am"
       "p;abcdefghijk <b>s</b> &lt;&amp;</p></vok>"},
      {"CR LF line ends in text of several bytes",
       "<vok>\r\n<p>\xC3\xA9\r\n\r\n\xC3\xBC&lt;\r\n*\xC3\xA4*</p>\r\n</vok>\r\n",
       "-f",
       "<vok>\r\n<p>\xC3\xA9</p>\r\n\r\n<p>\xC3\xBC&lt;\r\n<b>\xC3\xA4</b></p>\r\n</vok>"
       "\r\n"},
      {"a last character of several bytes before a symbol candidate",
       "<vok><p>x \xC3\xA9<b>y</b> \xC3\xA4<i>z</i>!</p></vok>",
       "-m",
       "<vok><p>x \xC3\xA9<b>y</b> \xC3\xA4<i>z</i>!</p></vok>"},
  };
  // In the blank-line case, the text before the first blank line becomes its own paragraph. The
  // text holding &#xA; stays one paragraph up to the closing tag, trailing newlines included. In
  // the long case, the letters grow by one byte per step, so the *, & and < stops shift one byte
  // each time across sixteen-byte blocks.
  for (const Case& c : cases) {
    // Names repeat across the paired cases, so the switch string is added to the trace to tell
    // them apart.
    SCOPED_TRACE(std::string(c.name) + " (" + c.switches + ")");
    vok::Switches switches;
    // ASSERT ends the whole test at the first switch string that fails to parse, and the cases
    // after it are not run.
    ASSERT_TRUE(vok::Switches::Parse(c.switches, switches));
    // No settings argument is passed, so these outputs hold only for the default settings.
    const vok::Result result = vok::Convert(c.doc, switches);
    // Every case expects a conversion. The refused-reference cases carry --force, and their
    // expected outputs drop each &bad; entirely, so "é&bad;ü" becomes "éü".
    EXPECT_TRUE(result.converted);
    EXPECT_EQ(result.output, c.output);
  }
}

}  // namespace
