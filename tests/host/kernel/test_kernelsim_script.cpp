// The kernel simulator's scripts: what the parser makes of steps and bad lines, and the
// runner against an interpreter's kernel link with the simulator on the other side.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/kernel/channel_nc2.h"
#include "link_test_support.h"
#include "support/kernelsim/kernelsim_script.h"

namespace KernelTest {
namespace {

using KernelSim::parseScript;
using KernelSim::Script;
using KernelSim::ScriptRunner;
using KernelSim::StepKind;
using KernelSim::StepTarget;

// The deadline of the scripts that pass: a guard against a link that hangs, never a verdict
// on how long a step took.
const std::string kStepTimeout = "timeout " + std::to_string(std::chrono::milliseconds(kPatience).count()) + "\n";

TEST(KernelsimScript, StepsKeepTheirLinesTargetsDataAndCodes) {
    const Script script = parseScript(
        "# set-up\n"
        "\n"
        "timeout 0x400\r\n"
        "write user 0x2202 4 \"C:\\jobs\\part.jyx\" nul -> 0   # load\n"
        "read interp 0x2102 3 4 -> 0 i32:2\n"
        "command 501 0x401E u16:7 f64:1.5 hex:0aFF zeros:2 -> 0x7F01\n"
        "expect-record 0x3206 0x60 5 kind=99 \"text=L1 O0\"\n"
        "expect-words 2 9 2\n"
        "axes 2 5 5 0 0 0 0 0 -1.25\n"
        "peer intruder 11600\n"
        "as intruder\n"
        "readwrite interp 0x2102 0x11 10 i32:5 -> 0 zeros:10\n"
        "drop intruder\n"
        "post 60 user 2 0 -> 0x7F01\n"
        "flood 30000 interp 0x2202 2 u8:1\n");
    // The streamed front() is evaluated only when the assertion fails, that is when errors is
    // non-empty, so it never reads an empty vector.
    ASSERT_TRUE(script.errors.empty()) << script.errors.front();
    ASSERT_EQ(script.steps.size(), 13u);

    EXPECT_EQ(script.steps[0].line, 3);
    // The hex number 0x400 arrives as 1024, and the trailing \r of the CRLF line does not spoil
    // it.
    EXPECT_EQ(script.steps[0].numbers, std::vector<int64_t>{1024});

    const KernelSim::ScriptStep& load = script.steps[1];
    EXPECT_EQ(load.line, 4);
    EXPECT_EQ(load.kind, StepKind::write);
    EXPECT_EQ(load.target.kind, StepTarget::Kind::user);
    EXPECT_EQ(load.numbers, (std::vector<int64_t>{0x2202, 4}));
    // In the script text each backslash is single and the expected path keeps it as is, so a
    // quoted string takes backslashes literally; "nul" then appends the one zero byte.
    const std::string path = "C:\\jobs\\part.jyx";
    std::vector<uint8_t> bytes(path.begin(), path.end());
    bytes.push_back(0);
    EXPECT_EQ(load.data, bytes);

    const KernelSim::ScriptStep& read = script.steps[2];
    // The target "interp" resolves to port 11600; the items after "-> 0" are the expected reply,
    // so dataGiven is set and i32:2 becomes the little-endian bytes 2,0,0,0.
    EXPECT_EQ(read.target.port, 11600);
    EXPECT_TRUE(read.dataGiven);
    EXPECT_EQ(read.data, (std::vector<uint8_t>{2, 0, 0, 0}));

    const KernelSim::ScriptStep& command = script.steps[3];
    EXPECT_EQ(command.target.kind, StepTarget::Kind::port);
    EXPECT_EQ(command.target.port, 501);
    EXPECT_EQ(command.numbers, std::vector<int64_t>{0x401E});
    // Items concatenate little-endian: u16:7 gives 7,0; f64:1.5 gives the eight bytes of
    // 0x3FF8000000000000, that is 0,0,0,0,0,0,F8,3F; hex:0aFF gives 0A,FF in either letter case;
    // zeros:2 gives 0,0; 14 bytes in all.
    EXPECT_EQ(command.data, (std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0x0A, 0xFF, 0, 0}));
    EXPECT_EQ(command.code, 0x7F01u);

    const KernelSim::ScriptStep& record = script.steps[4];
    // The quoted token "text=L1 O0" stays one field, so the space survives in text, while kind=99
    // fills recordKind.
    EXPECT_EQ(record.recordKind, 99);
    EXPECT_TRUE(record.textGiven);
    EXPECT_EQ(record.text, "L1 O0");

    EXPECT_EQ(script.steps[5].numbers, (std::vector<int64_t>{2, 9, 2}));
    // For axes the first argument, the channel, stays an integer and the eight others go to reals.
    EXPECT_EQ(script.steps[6].numbers, std::vector<int64_t>{2});
    EXPECT_EQ(script.steps[6].reals, (std::vector<double>{5, 5, 0, 0, 0, 0, 0, -1.25}));

    EXPECT_EQ(script.steps[7].kind, StepKind::peer);
    EXPECT_EQ(script.steps[7].text, "intruder");
    EXPECT_EQ(script.steps[7].numbers, std::vector<int64_t>{11600});
    EXPECT_EQ(script.steps[8].kind, StepKind::as);
    EXPECT_EQ(script.steps[8].text, "intruder");
    const KernelSim::ScriptStep& readWrite = script.steps[9];
    // For readwrite the data before "->" is what is written, kept apart from the expected reply
    // after the code, here ten zero bytes.
    EXPECT_EQ(readWrite.kind, StepKind::readWrite);
    EXPECT_EQ(readWrite.numbers, (std::vector<int64_t>{0x2102, 0x11, 10}));
    EXPECT_EQ(readWrite.written, (std::vector<uint8_t>{5, 0, 0, 0}));
    EXPECT_TRUE(readWrite.dataGiven);
    EXPECT_EQ(readWrite.data, std::vector<uint8_t>(10, 0));
    EXPECT_EQ(script.steps[10].kind, StepKind::drop);
    const KernelSim::ScriptStep& post = script.steps[11];
    EXPECT_EQ(post.kind, StepKind::post);
    EXPECT_EQ(post.target.kind, StepTarget::Kind::user);
    // A post without data before "->" keeps data empty; its numbers are count, group and offset.
    EXPECT_EQ(post.numbers, (std::vector<int64_t>{60, 2, 0}));
    EXPECT_TRUE(post.data.empty());
    EXPECT_EQ(post.code, 0x7F01u);
    const KernelSim::ScriptStep& flood = script.steps[12];
    EXPECT_EQ(flood.kind, StepKind::flood);
    EXPECT_EQ(flood.target.port, 11600);
    // A flood step has no "->" code; its count leads the numbers and u8:1 is the data it sends.
    EXPECT_EQ(flood.numbers, (std::vector<int64_t>{30000, 0x2202, 2}));
    EXPECT_EQ(flood.data, std::vector<uint8_t>{1});
}

TEST(KernelsimScript, EveryBadLineIsReportedWithItsNumber) {
    struct Case {
        const char* line;
        const char* error;
    };
    // Among the cases: a quoted word is not a step name; timeout accepts neither 0 nor 600001; a
    // number too large to parse is reported as bad rather than out of range; and a post count of
    // 65 is refused while 64 passes in the peer test below.
    const Case cases[] = {
        {"bogus 1", "unknown step 'bogus'"},
        {"\"timeout\" 5", "unknown step 'timeout'"},
        {"timeout 0", "timeout out of range: 0"},
        {"timeout 600001", "timeout out of range: 600001"},
        {"timeout x", "bad timeout 'x'"},
        {"timeout 0x", "bad timeout '0x'"},
        {"timeout 99999999999999999999999", "bad timeout '99999999999999999999999'"},
        {"channel 1 A 2", "'channel' takes 4 arguments"},
        {"lookup", "'lookup' takes 1 arguments"},
        {"write interp 1 2 ->", "'->' needs the expected code"},
        {"write interp 1 -> 0", "'write' needs 3 arguments before '->'"},
        {"write interp 1 2 0", "'write' needs '-> <code>'"},
        {"write interp 1 2 \"abc -> 0", "unterminated string"},
        {"write interp 1 2 i32:99999999999 -> 0", "i32 out of range: 99999999999"},
        {"write interp 1 2 hex:ABC -> 0", "odd number of hex digits in 'hex:ABC'"},
        {"write interp 1 2 hex:XY -> 0", "bad hex digits '0xXY'"},
        {"write interp 1 2 zeros:2000000 -> 0", "zeros out of range: 2000000"},
        {"write interp 1 2 zeros:1048576 u8:1 -> 0", "data longer than 1 MiB"},
        {"write interp 1 2 f64:1e999 -> 0", "bad number '1e999'"},
        {"write interp 1 2 abc -> 0", "bad data item 'abc'"},
        {"write interp 1 2 -> 0 5", "nothing may follow the code"},
        {"write 70000 1 2 -> 0", "port out of range: 70000"},
        {"read interp 1 2 4 5 -> 0", "'read' takes no data before '->'"},
        {"expect-record 1 2", "'expect-record' needs <group> <offset> <type>"},
        {"expect-record 1 2 3 kind=1 kind=2", "bad or repeated field 'kind=2'"},
        {"expect-words 2", "'expect-words' needs <channel> and at least one word"},
        {"axes 2 1 2 3", "'axes' takes 9 arguments"},
        {"axes 2 1 2 3 4 5 6 7 x", "bad number 'x'"},
        {"serve 0", "count out of range: 0"},
        {"hold 600001", "hold out of range: 600001"},
        {"hold", "'hold' takes 1 arguments"},
        {"readwrite interp 1 2 -> 0", "'readwrite' needs 4 arguments before '->'"},
        {"peer kernel", "bad peer name 'kernel'"},
        {"peer x 0", "port out of range: 0"},
        {"peer", "'peer' takes 1 to 2 arguments"},
        {"as", "'as' takes 1 arguments"},
        {"drop a b", "'drop' takes 1 arguments"},
        {"post 65 user 2 0 -> 0", "count out of range: 65"},
        {"post 5 user 2 0", "'post' needs '-> <code>'"},
        {"post 5 user 2 -> 0", "'post' needs <count> <target> <group> <offset>"},
        {"post 5 user 2 0 -> 0 1", "'->' needs exactly the expected code"},
        {"flood 0 interp 1 2", "count out of range: 0"},
        {"flood 5 user 2", "'flood' needs <count> <target> <group> <offset>"},
        {"flood 5 user 2 0 -> 0", "bad data item '->'"},
    };
    for (const Case& c : cases) {
        // The trailing newline is added so each case line is terminated like a script line.
        const Script script = parseScript(std::string("timeout 5\n") + c.line + "\n");
        ASSERT_EQ(script.errors.size(), 1u) << c.line;
        EXPECT_EQ(script.errors[0], std::string("line 2: ") + c.error) << c.line;
        EXPECT_EQ(script.steps.size(), 1u) << c.line;
    }

    // All errors are collected, each under its own line.
    const Script several = parseScript("bogus\n# fine\ntimeout 5\n\nlookup\n");
    // Parsing goes on after an error, so both bad lines are reported, each with its own number.
    EXPECT_EQ(several.errors, (std::vector<std::string>{"line 1: unknown step 'bogus'",
                                                         "line 5: 'lookup' takes 1 arguments"}));
}

// Runs scripts against the link that LinkFixture provides, using its simulator and directory.
class ScriptRunnerTest : public LinkFixture {
protected:
    // Runs the script; the failure text, empty when it passed.
    std::string runScript(const std::string& text) {
        const Script script = parseScript(text);
        // A script that fails to parse is never run; its first error comes back prefixed with
        // "parse: ", as the 'bogus' case below expects.
        if (!script.errors.empty()) return "parse: " + script.errors.front();
        std::ostringstream progress;
        // File names in steps resolve against dir_, as the none.expected failure shows; the
        // progress text is collected and then dropped.
        ScriptRunner runner(*sim_, dir_, progress);
        return runner.run(script);
    }
};

TEST_F(ScriptRunnerTest, APassingScriptInitialisesAChannelAndFollowsItsRecords) {
    // The first script declares channel 4 and a group, waits for port 11600, sends 0x401E and then
    // expects state word 1 and a read of 1 from 0x2104.
    startLink();
    ASSERT_EQ(runScript(kStepTimeout +
                        "channel 4 Kanal4 1000 0\n"
                        "group 12 2 1 G12 4 0\n"
                        "await-port 11600\n"
                        "command interp 0x401E -> 0\n"
                        "expect-words 4 1\n"
                        "read interp 0x2104 3 4 -> 0 i32:1\n"),
              "");
    // Between pause() and resume() the test drives channel 4 directly, writing a one-line program
    // into dir_, loading it and starting the task.
    pause();
    const std::string path = dir_ + "/p.jyx";
    std::ofstream(path) << "G1 X5 F300\n";
    Karsto::ChannelNc2* channel = link_->channelById(4);
    ASSERT_NE(channel, nullptr);
    channel->programLoad(path);
    channel->task->start();
    resume();

    // The first record's text, as the golden file of a second script holds it.
    ASSERT_TRUE(sim_->waitForRequests([](const std::vector<KernelSim::Request>& requests) {
        return std::count_if(requests.begin(), requests.end(), [](const KernelSim::Request& r) {
                   return r.kind == KernelSim::Request::Kind::readWrite;
               }) >= 2;
    }));
    const std::vector<KernelSim::Nc2Decoded> records = sim_->records();
    // The second record's text is written to the file that the expect-records step of the next
    // script compares against.
    std::ofstream(dir_ + "/second.expected") << records[1].text() << "\n";
    // A fresh runner starts its cursors again, so the first record and the earlier state word 1
    // are matched once more.
    EXPECT_EQ(runScript(kStepTimeout +
                        "expect-record 0x320C 0x60 " + std::to_string(records[0].type) + "\n"
                        "expect-records 0x320C 0x60 second.expected\n"
                        "expect-write 0x1408 0 i32:6 i32:4 i32:0\n"
                        "expect-words 4 1 15 2 3 4 5\n"),
              "")
        << "each script has cursors of its own";
}

// Each case runs in a new runner; failures name the script line and show codes and addresses in
// hex.
TEST_F(ScriptRunnerTest, AFailedStepNamesItsLineAndWhatItWaitedFor) {
    startLink();
    struct Case {
        std::string script;
        std::string failure;
    };
    const Case cases[] = {
        {"timeout 100\nexpect-write 0x1408 0", "line 2: nothing within 100 ms: waited for a write to 0x1408 offset 0x0"},
        {"timeout 100\n\nlookup Nobody", "line 3: nothing within 100 ms: waited for the name 'Nobody' at the router"},
        {"write user 1 0 -> 0", "line 1: no 'lookup' before the target 'user'"},
        {"command interp 0x4000 -> 0", "line 1: answered 0x7F01, expected 0x0"},
        {"timeout 100\nexpect-record 0x320C 0x60 13",
         "line 2: nothing within 100 ms: waited for record 13 at 0x320C offset 0x60"},
        {"timeout 100\nexpect-words 4 1 2", "line 2: nothing within 100 ms: waited for state word 1 of channel 4"},
        {"expect-records 0x320C 0x60 none.expected", "line 1: cannot read '" + dir_ + "/none.expected'"},
        {"bogus", "parse: line 1: unknown step 'bogus'"},
        {"timeout 100\npost 2 interp 0x2200 2 -> 0", "line 2: write 1 of 2 answered 0x702, expected 0x0"},
    };
    // A step that only waits fails after the script's own timeout, here 100 ms.
    for (const Case& c : cases) EXPECT_EQ(runScript(c.script), c.failure) << c.script;
}

// Requests go from a peer's own port after "as": the link, initialised by the kernel,
// refuses them; "as kernel" goes back. A peer cannot take a port that is held.
TEST_F(ScriptRunnerTest, APeersRequestsGoFromItsOwnPort) {
    startLink();
    // A peer without a port gets one of its own; while it is the sender, read, readwrite and post
    // are answered 0x7F01, and flood expects no code.
    const std::string setUp = kStepTimeout + "channel 4 Kanal4 1000 0\ncommand interp 0x401E -> 0\n";
    EXPECT_EQ(runScript(setUp + "peer intruder\n"
                                "as intruder\n"
                                "read interp 0x2104 3 4 -> 0x7F01\n"
                                "readwrite interp 0x2104 0x11 10 i32:0 -> 0x7F01\n"
                                "post 64 interp 0x2204 2 -> 0x7F01\n"
                                "flood 1000 interp 0x2204 2\n"
                                "as kernel\n"
                                "read interp 0x2104 3 4 -> 0 i32:1\n"
                                "readwrite interp 0x2104 0x11 10 i32:0 -> 0 zeros:10\n"
                                "drop intruder\n"),
              "");
    // Port 11600 is already held by the link, so a peer asking for it cannot connect.
    EXPECT_EQ(runScript("peer squatter 11600\n"), "line 1: peer 'squatter' could not connect to port 11600");
    EXPECT_EQ(runScript("peer a\ndrop a\nas a\n"), "line 3: no peer 'a'");
    // Peer names must be unique within a script.
    EXPECT_EQ(runScript("peer a\npeer a\n"), "line 2: a peer 'a' exists already");
}

} // namespace
} // namespace KernelTest
