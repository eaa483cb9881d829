// A document whose root suspends both conversions comes out with the same
// elements, attributes, text and comments, re-serialised and well-formed.
#include <string>
#include <vector>

#include "vok_runner.h"

#ifndef MXLCHECK_BINARY
#error "MXLCHECK_BINARY must name the built mxlcheck binary"
#endif

namespace {

using ScratchDocumentTest = ScratchTest;

TEST_F(ScratchDocumentTest, SwitchNoneDocumentIsCopiedThroughWellFormed) {
  const std::string source = Fixture("every_construct.mxd");
  const std::string expected = Fixture("every_construct.out.mxd");
  ASSERT_FALSE(source.empty());
  ASSERT_FALSE(expected.empty());
  for (const char* mode : {"-f", "-m"}) {
    SCOPED_TRACE(mode);
    Write("a.mxd", source);
    RunResult r = Run({mode, "-p", "-b", "-w", "-sa", "a.mxd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("a.mxd"), expected);
    RunResult check = RunTool(MXLCHECK_BINARY, {"a.mxd"});
    EXPECT_EQ(check.err, "") << "the output draws warnings";
  }
}

}  // namespace
