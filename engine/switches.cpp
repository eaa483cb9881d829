// The conversion switches of the command line, read by the tool and by the
// library alike from this one table.
#include <cstring>

#include "engine.h"

namespace {

// What a switch turns on or off: the mode, or up to three flags.
struct Switch {
  const char* spelling;  // without its "n" when it turns the flags off
  int mode;              // 1 full tagging, 2 minimizing, 0 none
  ConversionFlag flags[3];
  int flagCount;
};

const Switch kSwitches[] = {
    {"-f", 1, {}, 0},
    {"-m", 2, {}, 0},
    {"-p", 0, {kAddPTagsInBlocks}, 1},
    {"-b", 0, {kBlankLinesInTextConvert}, 1},
    {"-w", 0, {kWikiSymbolsConvert}, 1},
    {"-sa", 0, {kListsConvert, kPairListsConvert, kTablesConvert}, 3},
    {"-sl", 0, {kListsConvert}, 1},
    {"-sp", 0, {kPairListsConvert}, 1},
    {"-st", 0, {kTablesConvert}, 1},
};

}  // namespace

bool ApplyConversionSwitch(const char* spelling, ConversionOptions& options) {
  if (spelling == nullptr || spelling[0] != '-') return false;
  // "-n" before a flag switch's letters turns its flags off; the mode has
  // no such form.
  const bool off = spelling[1] == 'n';
  for (const Switch& s : kSwitches) {
    if (off ? (s.mode != 0 || std::strcmp(spelling + 2, s.spelling + 1) != 0)
            : std::strcmp(spelling, s.spelling) != 0) {
      continue;
    }
    if (s.mode != 0) {
      options.fullTagging = s.mode == 1;
      options.minimizing = s.mode == 2;
    }
    for (int i = 0; i < s.flagCount; ++i) options.flags[s.flags[i]] = !off;
    return true;
  }
  return false;
}
