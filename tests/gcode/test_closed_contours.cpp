// Closed contours under tool radius compensation with the default look-ahead, through a
// channel's NC output: the meeting where a contour closes is not a loop, every other
// meeting still is. The programs are the regression corpus of issue 86, whose golden
// streams the corpus checks; here they run again with a look-ahead of one element.

#include <gtest/gtest.h>

#include <string>

#include "support/corpus.h"
#include "support/jyx_harness.h"

namespace Karsto {
namespace {

const std::string kCorpus = VORDASH_TEST_DATA_DIR "/programs";

// The commands of the regression program, with the default look-ahead or with one of
// limit elements.
std::string commandsOf(const std::string& name, const char* limit = nullptr) {
    const test::CorpusCase c = test::readCorpusCase(kCorpus, "regression/issue-86-" + name + ".jyx");
    const std::string prefix = limit == nullptr ? "" : std::string("!trclimitset(") + limit + ");\n";
    const test::HarnessResult r = test::runNcProgram(prefix + c.source);
    EXPECT_TRUE(r.ok()) << name << ": " << r.errorText();
    return r.ncText();
}

TEST(ClosedContours, DefaultLookAheadKeepsTheContourAsALookAheadOfOne) {
    // A look-ahead of one element never reaches the closing element of these contours,
    // except the lens of two arcs, where the closure is passed over all the same. Started
    // at a corner, on the middle of a line or an arc, in either direction, after a plunge.
    for (const char* name :
         {"slot-outside", "slot-outside-clockwise", "slot-outside-mid-element", "slot-outside-mid-arc",
          "square-pocket", "square-pocket-clockwise", "square-pocket-mid-element", "square-pocket-plunge",
          "lens-pocket"}) {
        SCOPED_TRACE(name);
        const std::string commands = commandsOf(name);
        EXPECT_EQ(commands, commandsOf(name, "1"));
    }
}

TEST(ClosedContours, LoopAwayFromTheStartIsStillCut) {
    // The paths around the two corners of the notch cross beyond the next element: the
    // default look-ahead cuts that loop, a look-ahead of one leaves the tool in the notch.
    const std::string notchEntered =
        "Line time=7 from=[13.00,20.00,0.00,0.00,0.00,0.00] to=[13.00,22.00,0.00,0.00,0.00,0.00]";
    const std::string cut = commandsOf("notch-pocket");
    const std::string uncut = commandsOf("notch-pocket", "1");
    EXPECT_EQ(cut.find(notchEntered), std::string::npos) << cut;
    EXPECT_NE(uncut.find(notchEntered), std::string::npos) << uncut;
    // Both keep the contour: the lower wall runs from the start to the far corner.
    const std::string lowerWall =
        "Line time=4 from=[0.00,3.00,0.00,0.00,0.00,0.00] to=[27.00,3.00,0.00,0.00,0.00,0.00]";
    EXPECT_NE(cut.find(lowerWall), std::string::npos) << cut;
    EXPECT_NE(uncut.find(lowerWall), std::string::npos) << uncut;
}

} // namespace
} // namespace Karsto
