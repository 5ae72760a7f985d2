// Every program of the language corpus that needs no host variable, run through the built
// program as a user runs it (nif=null), alone and as two channels of the same file,
// against the expectations in its comments (support/corpus.h). The kernel-record streams
// are among them: their records are the kernel link's to check, and offline, with no
// kernel to refuse one, each runs to its end and prints nothing. This is the path the
// harness does not take: the compile driver frees the compile before the program runs,
// the controller steps each channel in turn and a lone channel runs through the bounded
// plan. The NC processor behind nif=null delivers nowhere, so recorded blocks and golden
// streams are the harness's to check; the output and the error text are checked here.

#include <algorithm>
#include <string>
#include <vector>

#include "host/program_entry_test_support.h"
#include "support/corpus.h"
#include "support/run_comparison.h"

namespace Karsto::entry_test {
namespace {

const std::string corpusDirectory = VORDASH_TEST_DATA_DIR "/programs";

// The corpus programs that declare no host variable: the program has no way to give one.
std::vector<std::string> programsWithoutHost() {
    std::vector<std::string> programs;
    for (const std::string& file : test::corpusFiles(corpusDirectory, test::KernelStreams::included))
        if (test::readCorpusCase(corpusDirectory, file).options.externals.empty()) programs.push_back(file);
    return programs;
}

// The lines of standard error less the warnings, which the expectations do not state.
std::vector<std::string> errorLines(const std::string& err) {
    std::vector<std::string> lines = linesOf(err);
    std::erase_if(lines, [](const std::string& line) { return line.empty() || line.starts_with("[warning] "); });
    return lines;
}

class CorpusThroughProgram : public ProgramEntry, public ::testing::WithParamInterface<std::string> {
protected:
    // What differs from the case's expectations in a run of the channels given.
    void expectRun(const test::CorpusCase& c, const std::string& files, bool twice) {
        SCOPED_TRACE("file=" + files);
        const ChildRun run = this->run({"nif=null", "searchpath=" + searchPath(), "file=" + files});
        if (twice)
            EXPECT_TRUE(test::interleaves(run.out, c.output, c.output))
                << "output '" << run.out << "' is not two copies of '" << c.output << "'";
        else
            EXPECT_EQ(run.out, c.output);
        std::vector<std::string> lines = errorLines(run.err);
        if (c.error) {
            // A compile error ends the program at the first channel: its state, then the
            // error itself. A run error fails every channel, each logging the error and
            // its state. Nothing else is logged.
            const std::string state = "[error] Stackmachine t.jyx error (" + *c.error + "). Stopping controller.";
            std::vector<std::string> compileFailed = {state, *c.error};
            std::vector<std::string> runFailed;
            for (int channel = 0; channel < (twice ? 2 : 1); ++channel)
                runFailed.insert(runFailed.end(), {"[error] t.jyx: " + *c.error, state});
            std::sort(lines.begin(), lines.end());
            std::sort(compileFailed.begin(), compileFailed.end());
            std::sort(runFailed.begin(), runFailed.end());
            EXPECT_TRUE(lines == compileFailed || lines == runFailed)
                << "standard error:\n" << run.err << "expected error '" << *c.error << "'";
            EXPECT_EQ(run.exitCode, 1);
        } else {
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_TRUE(lines.empty()) << run.err;
        }
    }
};

TEST_P(CorpusThroughProgram, AloneAndAsTwoChannels) {
    const test::CorpusCase c = test::readCorpusCase(corpusDirectory, GetParam());
    // The name the expected error texts give the program.
    writeFile(jobs / "t.jyx", c.source);
    expectRun(c, "t.jyx", false);
    expectRun(c, "t.jyx,t.jyx", true);
}

std::string caseName(const ::testing::TestParamInfo<std::string>& info) { return test::corpusCaseName(info.param); }

INSTANTIATE_TEST_SUITE_P(Programs, CorpusThroughProgram, ::testing::ValuesIn(programsWithoutHost()), caseName);

} // namespace
} // namespace Karsto::entry_test
