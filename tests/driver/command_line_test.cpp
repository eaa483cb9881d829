// The argument walk: every switch, the pending values of -o and -e, the long
// options, help, version, and the arguments that are refused before
// anything is touched, each observed through what vok writes.
#include <string>
#include <vector>

#include "documents.h"
#include "vok_runner.h"
#include "vok_version.h"

namespace {

const char kUsage[] =
    "Usage: vok [switches] sourcefile.mxd [switches] another.mxd ...\n"
    " Switches are cumulative and apply to all following source files.\n"
    " Source file names can contain wildcards.\n"
    " Primary processing:\n"
    "  -f Make full-tagged form (default)\n"
    "  -m Make minimized form\n"
    " Output (default replaces source file):\n"
    "  -o filename.mxd  Write to different filename in same dir\n"
    "  -o path\\to\\dir   Write to same filename in different dir\n"
    " Options (override vok.ini settings):\n"
    "  -s options determine which short tags to process:\n"
    "   -sa All short tags\n"
    "   -st Short tags in tables\n"
    "   -sp Short tags in pair lists, <pl>\n"
    "   -sl Short tags in other lists: <ul>, <ol>, and <sl>\n"
    "  -w  Convert to or from wiki symbols\n"
    "  -b  Convert to or from blank lines in <p> elements\n"
    "  -p  Wrap or unwrap text in block elements in <p> elements\n"
    "  -n switches reverse preceding -s, -w, -p, and -b switches\n"
    "     For example, -nst prevents short-tag conversion in tables\n"
    " Help options:\n"
    "  -h and -? both show this text.\n";

constexpr char kAllKindsShort[] =
    "<vok><ul><l/>one</ul><pl><t/>term</pl><table><r/><c/>x</table></vok>\n";
constexpr char kAllKindsLong[] =
    "<vok><ul><li>one</li></ul><pl><title>term</title></pl>"
    "<table><row><cell>x</cell></row></table></vok>\n";
constexpr char kAllKindsButTables[] =
    "<vok><ul><li>one</li></ul><pl><title>term</title></pl>"
    "<table><r/><c/>x</table></vok>\n";

using ScratchCommandLineTest = ScratchTest;

// Each row: the switches after AllConversionsOff(), the source, the result.
TEST_F(ScratchCommandLineTest, EachSwitchTurnsItsConversionOnOrOff) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing on: copied through", {}, kAllKindsShort, kAllKindsShort},
      {"-sa converts every kind", {"-sa"}, kAllKindsShort, kAllKindsLong},
      {"-sa then -nst leaves tables", {"-sa", "-nst"}, kAllKindsShort, kAllKindsButTables},
      {"-sl", {"-sl"}, kListShort, kListLong},
      {"-sp", {"-sp"}, kPairsShort, kPairsLong},
      {"-st", {"-st"}, kTableShort, kTableLong},
      {"-sa then -nsl leaves <l/> alone", {"-sa", "-nsl"}, kListShort, kListShort},
      {"-sa then -nsp", {"-sa", "-nsp"}, kPairsShort, kPairsShort},
      {"-sa then -nsa", {"-sa", "-nsa"}, kAllKindsShort, kAllKindsShort},
      {"-p", {"-p"}, kBareText, kWrappedText},
      {"-p then -np", {"-p", "-np"}, kBareText, kBareText},
      {"-b", {"-b"}, kBlankLine, kSplitParagraph},
      {"-b then -nb", {"-b", "-nb"}, kBlankLine, kBlankLine},
      {"-w", {"-w"}, kWikiSymbol, kWikiElement},
      {"-w then -nw", {"-w", "-nw"}, kWikiSymbol, kWikiSymbol},
      {"-m minimizes", {"-sl", "-m"}, kListLong, kListShort},
      // A short tag that full tagging would not read back is not written.
      {"-m keeps the long tags full tagging leaves alone", {"-m"}, kListLong, kListLong},
      {"-m -w minimizes symbols", {"-m", "-w"}, kWikiElement, kWikiSymbol},
      {"-m then -f makes the full form again", {"-sl", "-m", "-f"}, kListShort, kListLong},
      {"--force and -- change no conversion", {"--force", "--"}, kAllKindsShort, kAllKindsShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.mxd", c.input);
    RunResult r = Run(Args(Args(AllConversionsOff(), c.switches), {"a.mxd"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Read("a.mxd"), c.expected);
    EXPECT_EQ(Listing(), "a.mxd");
  }
}

// A guess at an option must not convert a file: every argument is checked
// before the first file is touched, wherever the mistake stands.
TEST_F(ScratchCommandLineTest, UnknownOptionsAndMissingValuesAreRefusedBeforeAnythingIsTouched) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--check-it", "a.mxd"}, "unknown option '--check-it'"},
      {{"--dry-run", "a.mxd"}, "unknown option '--dry-run'"},
      {{"a.mxd", "-M"}, "unknown option '-M'"},
      {{"-x", "a.mxd"}, "unknown option '-x'"},
      {{"-s", "a.mxd"}, "unknown option '-s'"},
      {{"-sx", "a.mxd"}, "unknown option '-sx'"},
      {{"-n", "a.mxd"}, "unknown option '-n'"},
      {{"-nf", "a.mxd"}, "unknown option '-nf'"},
      {{"-ns", "a.mxd"}, "unknown option '-ns'"},
      {{"-nsx", "a.mxd"}, "unknown option '-nsx'"},
      {{"-S", "a.mxd"}, "unknown option '-S'"},
      // Switches are spelled exactly: nothing after the selecting letters.
      {{"-wxyz", "a.mxd"}, "unknown option '-wxyz'"},
      {{"-sla", "a.mxd"}, "unknown option '-sla'"},
      {{"-nslx", "a.mxd"}, "unknown option '-nslx'"},
      {{"-fm", "a.mxd"}, "unknown option '-fm'"},
      {{"-force", "a.mxd"}, "unknown option '-force'"},
      {{"-frobnicate", "a.mxd"}, "unknown option '-frobnicate'"},
      {{"a.mxd", "-mistake"}, "unknown option '-mistake'"},
      {{"-hx", "a.mxd"}, "unknown option '-hx'"},
      {{"---", "a.mxd"}, "unknown option '---'"},
      {{"-oout.mxd", "a.mxd"}, "unknown option '-oout.mxd'"},
      // Only a number may be glued to -j.
      {{"-jx", "a.mxd"}, "unknown option '-jx'"},
      {{"-j2x", "a.mxd"}, "unknown option '-j2x'"},
      {{"--jobs2", "a.mxd"}, "unknown option '--jobs2'"},
      {{"--diffs", "a.mxd"}, "unknown option '--diffs'"},
      {{"-j", "x", "a.mxd"}, "option -j needs a whole number from 1, not 'x'"},
      {{"--jobs=0", "a.mxd"}, "option -j needs a whole number from 1, not '0'"},
      {{"-o", "out.mxd", "-erep.txt", "a.mxd"}, "unknown option '-erep.txt'"},
      {{"a.mxd", "-o"}, "option -o needs a value"},
      {{"a.mxd", "-e"}, "option -e needs a value"},
      {{"-o", "", "a.mxd"}, "option -o needs a value"},
      {{"-o", "-e", "rep.txt", "a.mxd"}, "option -o needs a value"},
      {{"a.mxd", ""}, "an empty file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Write("a.mxd", kListShort);
    RunOptions options;
    options.input = kListShort;
    RunResult r = Run(c.args, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              std::string("vok: ") + c.message + "\nTry 'vok --help' for more information.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Read("a.mxd"), kListShort);
    EXPECT_EQ(Listing(), "a.mxd");
  }
}

// After "--" every argument is a file name, and "-" is standard input.
TEST_F(ScratchCommandLineTest, DoubleDashAndLoneDash) {
  Write("-x.mxd", kListShort);
  RunOptions options;
  options.input = kListShort;
  RunResult r = Run(Args(AllConversionsOff(), {"-sl", "-", "--", "-x.mxd"}), options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kListLong);
  EXPECT_EQ(Read("-x.mxd"), kListLong);
}

TEST_F(ScratchCommandLineTest, SwitchesApplyToTheFilesAfterThemOnly) {
  Write("a.mxd", kListLong);
  Write("b.mxd", kListShort);
  Write("c.mxd", kListShort);
  RunResult r = Run(Args(AllConversionsOff(), {"c.mxd", "-sl", "-m", "a.mxd", "-f", "b.mxd"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("c.mxd"), kListShort);  // named before -sl
  EXPECT_EQ(Read("a.mxd"), kListShort);  // minimized
  EXPECT_EQ(Read("b.mxd"), kListLong);   // full-tagged, -sl still in force
}

TEST_F(ScratchCommandLineTest, SwitchOverridesTheSettingsFile) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    std::string expected;
  };
  const Case cases[] = {
      {"the settings file turns list conversion off", {}, kListShort},
      {"-sl turns it back on", {"-sl"}, kListLong},
      {"-sa turns it back on", {"-sa"}, kListLong},
  };
  Write("vok.ini",
        "[vokFullTaggingOptions]\nListsConvert=no\nAddPTagsInBlocks=no\n"
        "BlankLinesInTextConvert=no\nWikiSymbolsConvert=no\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.mxd", kListShort);
    RunResult r = Run(Args(c.switches, {"a.mxd"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("a.mxd"), c.expected);
  }
}

// -o and -e wait for the next argument that is not an option; switches in
// between act as usual.
TEST_F(ScratchCommandLineTest, PendingValues) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after AllConversionsOff() -sl --force
    std::string out;                // out.mxd afterwards (it holds "old" before)
    std::string source;             // a.mxd afterwards
    bool reported;                  // rep.txt holds the document's warning
  };
  const Case cases[] = {
      {"-o value", {"-o", "out.mxd", "a.mxd"}, kWarningConverted, kWarningDocument, false},
      {"switches between -o and its value act",
       {"-o", "-nsl", "out.mxd", "a.mxd"},
       "<vok><ul><l/>one</ul></vok>\n",
       kWarningDocument,
       false},
      {"-e value, then -o value",
       {"-e", "rep.txt", "-o", "out.mxd", "a.mxd"},
       kWarningConverted,
       kWarningDocument,
       true},
      {"-o and its value only: standard input goes into it", {"-o", "a.mxd"}, "old", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("a.mxd", kWarningDocument);
    Write("out.mxd", "old");
    std::remove(Path("rep.txt").c_str());
    RunOptions options;
    options.input = kListShort;  // read only when no file is named
    RunResult r = Run(Args(Args(AllConversionsOff(), {"-sl", "--force"}), c.args), options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Read("out.mxd"), c.out);
    if (c.source.empty()) {
      // "a.mxd" became the value of -o, so standard input was converted
      // into it.
      EXPECT_EQ(Read("a.mxd"), kListLong);
    } else {
      EXPECT_EQ(Read("a.mxd"), c.source);
    }
    if (c.reported) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(Read("rep.txt"), std::string("a.mxd: ") + kWarningLine + "\n");
    } else {
      EXPECT_FALSE(Exists("rep.txt"));
    }
  }
}

TEST_F(ScratchCommandLineTest, HelpAfterAFileConvertsItThenShowsTheUsageAndStops) {
  Write("a.mxd", kListShort);
  Write("b.mxd", kListShort);
  for (const char* help : {"-h", "-?"}) {
    SCOPED_TRACE(help);
    Write("a.mxd", kListShort);
    RunOptions options;
    options.input = "not a document";
    RunResult r = Run(Args(AllConversionsOff(), {"-sl", "a.mxd", help, "b.mxd", "-x"}), options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("a.mxd"), kListLong);
    EXPECT_EQ(Read("b.mxd"), kListShort);
    EXPECT_EQ(Listing(), "a.mxd b.mxd");
  }
}

TEST_F(ScratchCommandLineTest, HelpAloneReadsNothing) {
  RunOptions options;
  options.input = kListShort;
  RunResult r = Run({"-?"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Listing(), "");
  // --help adds the options the usage text does not name, and the exit
  // statuses; it too reads nothing.
  r = Run({"--help"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind(kUsage, 0), 0u) << r.out;
  for (const char* option :
       {"-e file", "--check", "--force", "--verbose", "--version", "--", "Exit status: 0"}) {
    EXPECT_NE(r.out.find(option, sizeof kUsage - 1), std::string::npos) << option;
  }
  EXPECT_EQ(Listing(), "");
}

// --help is the usage text, then every option the usage text leaves out,
// the notes and the exit statuses, each once and in this order: the help
// and the option reader come from one table, and a row that lost its line
// or moved to the wrong part shows here.
TEST_F(ScratchCommandLineTest, LongHelpNamesEveryLaterOptionOnceInOrder) {
  const std::string more =
      " More:\n"
      "  -e file    Write warnings to file instead of standard error\n"
      "  --         Take every later argument as a file name\n"
      "  --check    Write nothing; name each file that would change\n"
      "  --diff     Write nothing; show how each file would change (unified diff)\n"
      "  -j N, --jobs N  Convert N files at once (default: one per processor)\n"
      "  --force    Convert documents with problems too (otherwise left alone)\n"
      "  --verbose  Say what happened to each file\n"
      "  --help     Show this text\n"
      "  --version  Show the version\n"
      "  -          Read standard input (write standard output unless -o)\n"
      "  A directory named as a source converts every .mxd file below it,\n"
      "     except in folders whose names begin with \".\".\n"
      "  -o names a file (made when missing) or a directory (missing\n"
      "     directories below it are made); the source is then left as it is.\n"
      "     A missing name that ends in \"/\", or that more than one document\n"
      "     goes to, is made a directory unless it ends in \".mxd\".\n"
      " Exit status: 0 all done, 1 a file failed, was not converted because it\n"
      "  has problems, or would change (--check, --diff), 2 wrong command line.\n";
  RunResult r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kUsage + more);
  // Every option --help names is one the command line takes.
  for (const char* option : {"-e", "--check", "--diff", "-j", "--jobs", "--force", "--verbose"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> args = {option};
    if (std::string(option) == "-e") args.push_back("rep.txt");
    if (std::string(option) == "-j" || std::string(option) == "--jobs") args.push_back("1");
    args.push_back("--version");
    r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("vok ") + VOK_VERSION + "\n");
  }
}

TEST_F(ScratchCommandLineTest, VersionPrintsTheProjectVersion) {
  RunOptions options;
  options.input = kListShort;
  RunResult r = Run({"--version"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("vok ") + VOK_VERSION + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Listing(), "");
}

}  // namespace
