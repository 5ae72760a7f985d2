/*
 * Tests vordash's command-line options: the usage text, how words after the program name become
 * option values and what the getters answer, conversion failures that escape parse, and the round
 * trip of options through the registry store. parsed() builds a CommandLine from words as main
 * would get them. The registry tests each run in a fresh store from RegistryTest and seed it
 * either straight through RegistryStore or through registrySave. They compare the key file's bytes
 * with what encodeKeyFile makes of the expected values, and check the log lines LogCapture took
 * while the call ran.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/machine_test_support.h"
#include "host/command_line.h"
#include "host/platform/registry_store.h"
#include "host/registry_test_support.h"

namespace Karsto {
namespace {

using test::LogCapture;
using Lines = std::vector<std::string>;

// The key every save and load here uses; keyFile() names the file the store keeps it in below the
// local machine hive, with '/' between the parts and ".key" after the last.
constexpr const char* kKey = "SOFTWARE\\Morvanek\\Pelorix3\\Nc\\Vordash";

// parse with the words after the program name.
CommandLine parsed(const std::vector<const char*>& words) {
    // parse treats the first word as the program name, so the test's words start at index 1.
    std::vector<const char*> argv{"vordash"};
    argv.insert(argv.end(), words.begin(), words.end());
    CommandLine line;
    line.parse(static_cast<int>(argv.size()), argv.data());
    return line;
}

// ---- usage text ----------------------------------------------------------------------

TEST(CommandLineUsage, BlocksInRowOrderWithTheirOddities) {
    CommandLine line;
    ::testing::internal::CaptureStderr();
    // usagePrint writes to standard error; capturing it and comparing with usageText checks that
    // both give the same text.
    line.usagePrint();
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, line.usageText());
    // rfind at position 0 answers 0 only when the text starts with the file row.
    EXPECT_EQ(text.rfind("file=<string>\n        Path of JYX file to be executed.\n\n", 0), 0u);
    // Three lines per row, the last one empty.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 * 24);
    // Endings of rows, spelt and spaced exactly as the usage text has them, listed in the order
    // the rows must come.
    const char* blocks[] = {
        "searchpath=<string>\n        Search paths for include, separated by ';'. Each path must "
        "end on ''.\n\n",
        "or 'service' (default). \n\n",
        "nif=nc2l. \n\n",
        "disablemask=<int>\n        Bitmask to controll '/'-suppression of gcodes (default=0). "
        "Used only for nif='null'/'html'.\n\n",
        "(default) or'jyxmb'. \n\n",
        "logFileAppend\n        Append, if file is existing.\n\n",
        "logWin\n        Write log to windows event-log.\n\n",
        "commands that are send to NC kernel.\n\n",
        "serviceUninstall\n        Uninstall windows service and restore previous service\n\n",
        "secEncrypt=<string>\n        Encrypt given file. \n\n",
        "debuggerWait\n        Wait for debugger to attach. \n\n",
        "help\n        Print this information\n\n",
    };
    // Each search starts one past the previous match, so this checks order, not that the blocks
    // are adjacent.
    size_t from = 0;
    for (const char* block : blocks) {
        const size_t at = text.find(block, from);
        ASSERT_NE(at, std::string::npos) << block;
        from = at + 1;
    }
    // The help row is the last of the table.
    EXPECT_TRUE(text.ends_with(blocks[std::size(blocks) - 1]));
}

// ---- parsing -------------------------------------------------------------------------

TEST(CommandLineParse, WordsAndGetters) {
    enum class Get { flag, string, integer };
    struct Case {
        std::vector<const char*> words;
        Get get;
        const char* name;
        std::string expected; // the getter's answer as text; the defaults are "dflt" and 7
    };
    // Each case is parsed on its own. "disablemask=  +21xyz" gives 21, because leading blanks and
    // a sign are taken and text after the number is dropped; a flag is set by any value, even "no"
    // or "0".
    const std::vector<Case> cases = {
        {{"disablemask=3", "disablemask=-8"}, Get::integer, "disablemask", "-8"}, // the later wins
        {{"disablemask=  +21xyz"}, Get::integer, "disablemask", "21"},
        {{"disablemask=\t-0"}, Get::integer, "disablemask", "0"},
        {{"logStderr=no"}, Get::flag, "logStderr", "1"},
        {{"logWin=0"}, Get::flag, "logWin", "1"}, // any value sets a flag
        {{"file=a=b.jyx"}, Get::string, "file", "a=b.jyx"},
        {{"group"}, Get::string, "group", ""}, // set with the empty text
        {{"group"}, Get::flag, "group", "1"},
        {{"nif="}, Get::string, "nif", ""},
        {{}, Get::flag, "logFile", "0"},
        {{"logFile=x.log"}, Get::flag, "logFile", "1"},
        {{"logFile=x.log"}, Get::string, "logFile", "x.log"},
        {{"help"}, Get::flag, "nosuch", "0"},  // not in the table
        {{"File=x.jyx"}, Get::string, "file", "dflt"}, // names are case-sensitive
        {{}, Get::string, "nif", "dflt"}, // unset: the getter's default
        {{}, Get::integer, "disablemask", "7"},
        {{"nif=html"}, Get::integer, "nosuch", "7"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr(); // "File" is reported there
        // A fresh CommandLine per case, so no value carries over between cases.
        const CommandLine line = parsed(c.words);
        ::testing::internal::GetCapturedStderr();
        std::string actual;
        switch (c.get) {
        case Get::flag:
            actual = line.flagGet(c.name) ? "1" : "0";
            break;
        case Get::string:
            actual = line.stringGet(c.name, "dflt");
            break;
        case Get::integer:
            actual = std::to_string(line.intGet(c.name, 7));
            break;
        }
        // The words are joined into the failure message to show which case went wrong.
        std::string context;
        for (const char* word : c.words) context += std::string(word) + " ";
        EXPECT_EQ(actual, c.expected) << context << "-> " << c.name;
    }
}

// The message of a value that does not convert; empty when it converts.
template <class Apply>
std::string conversionError(Apply apply) {
    // Only InvalidOptionValue is caught here; any other exception still fails the test.
    try {
        apply();
    } catch (const InvalidOptionValue& e) {
        return e.what();
    }
    return "";
}

TEST(CommandLineParse, IntConversionErrorsLeaveParse) {
    // The range of a 64-bit signed integer, which the messages quote.
    const std::string range = "not in range -9223372036854775808..9223372036854775807.";
    // An empty value, or one that starts with something other than blanks, a sign or a digit, is
    // not an integer. One past either end, as in -9223372036854775809, is out of range.
    const std::pair<const char*, std::string> cases[] = {
        {"abc", "Invalid value 'abc' for option 'disablemask': not an integer."},
        {"", "Invalid value '' for option 'disablemask': not an integer."},
        {" x1", "Invalid value ' x1' for option 'disablemask': not an integer."},
        {"99999999999999999999", "Invalid value '99999999999999999999' for option 'disablemask': " + range},
        {"-9223372036854775809", "Invalid value '-9223372036854775809' for option 'disablemask': " + range},
    };
    for (const auto& [value, message] : cases) {
        const std::string word = std::string("disablemask=") + value;
        EXPECT_EQ(conversionError([&] { parsed({word.c_str()}); }), message) << value;
    }
    // INT64_MIN itself converts, so the lower bound is inclusive.
    EXPECT_EQ(parsed({"disablemask=-9223372036854775808"}).intGet("disablemask", 0), INT64_MIN);
    EXPECT_EQ(parsed({"disablemask= 12abc"}).intGet("disablemask", 0), 12); // the number it starts with
    CommandLine line = parsed({"disablemask=5"});
    // optionSet throws on a bad value without touching the one already set, so intGet still gives
    // 5.
    EXPECT_THROW(line.optionSet("disablemask", "x"), InvalidOptionValue);
    EXPECT_EQ(line.intGet("disablemask", 0), 5); // unchanged
}

TEST(CommandLineParse, UnknownOptionShowsTheUsageAndParsingGoesOn) {
    ::testing::internal::CaptureStderr();
    const CommandLine line = parsed({"verbose=1", "nif=html"});
    const std::string text = ::testing::internal::GetCapturedStderr();
    // The usage text is framed by two rules of 80 dashes, and the error line follows after an
    // empty line.
    const std::string dashes(80, '-');
    EXPECT_EQ(text, dashes + "\n" + line.usageText() + dashes + "\n\n" +
                        "ERROR: Invalid command line option 'verbose'. Valid options are shown "
                        "above.\n");
    // Parsing goes on past the unknown word, so nif=html still takes effect.
    EXPECT_EQ(line.stringGet("nif", "service"), "html");
    EXPECT_FALSE(line.flagGet("verbose"));
}

// ---- registry ------------------------------------------------------------------------

class CommandLineRegistry : public test::RegistryTest {
protected:
    std::filesystem::path keyFile() const { return keyDir("SOFTWARE/Morvanek/Pelorix3/Nc/Vordash.key"); }
    // Stores these values as the key's whole set, straight into the store.
    void storeValues(const std::vector<RegistryValue>& values) {
        // replaceKey writes the values as the key's whole content, bypassing CommandLine, so a
        // test can plant values that a save would never write.
        RegistryReplaceFailure failure;
        ASSERT_EQ(RegistryStore(root()).replaceKey(kKey, values, failure), RegistryStatus::success) << failure.text;
    }
    // Text values carry type 1 here; the data is stored as given, so a NUL must be written out
    // when one is wanted.
    static RegistryValue text(const char* name, const std::string& data) { return {name, 1, data}; }
    // The key's file as a save of these texts writes it.
    static std::string keyFileOf(std::initializer_list<std::pair<const char*, std::string>> texts) {
        std::vector<RegistryValue> values;
        // A save writes each text with a closing NUL, so the expected file adds one to each.
        for (const auto& [name, data] : texts) values.push_back({name, 1, data + '\0'});
        return encodeKeyFile(values);
    }
};

TEST_F(CommandLineRegistry, SaveThenLoadInRowOrder) {
    {
        LogCapture log({LogLevel::error, LogLevel::warning, LogLevel::info});
        // The words come in a different order from the saved file (file, disablemask, debugKiIO,
        // registrySave), which follows the table's rows. Flags are saved as empty texts, and
        // registrySave saves itself.
        EXPECT_TRUE(parsed({"registrySave", "file=a.jyx,b.jyx", "debugKiIO", "disablemask=-3"}).registrySave(kKey));
        EXPECT_TRUE(log.lines.empty());
    }
    EXPECT_EQ(bytesOf(keyFile()), keyFileOf({{"file", "a.jyx,b.jyx"}, {"disablemask", "-3"}, {"debugKiIO", ""},
                                             {"registrySave", ""}}));

    // Values already on the line before the load; the loaded key overrides only the options it
    // holds.
    CommandLine line = parsed({"disablemask=9", "file=c.jyx", "nif=html"});
    {
        LogCapture log({LogLevel::error, LogLevel::warning, LogLevel::info});
        EXPECT_TRUE(line.registryLoad(kKey));
        EXPECT_EQ(log.lines, (Lines{
                                 "[info] Loading parameter file='a.jyx,b.jyx' from registry",
                                 "[info] Loading parameter disablemask='-3' from registry",
                                 "[info] Loading parameter debugKiIO='' from registry",
                                 "[info] Loading parameter registrySave='' from registry",
                             }));
    }
    EXPECT_EQ(line.stringGet("file", ""), "a.jyx,b.jyx"); // the registry's values replace
    EXPECT_EQ(line.intGet("disablemask", 0), -3);
    EXPECT_EQ(line.stringGet("nif", "service"), "html"); // absent there: kept
    EXPECT_TRUE(line.flagGet("debugKiIO"));

    // A second save replaces the whole key: options not set are absent afterwards.
    {
        LogCapture log({LogLevel::error, LogLevel::warning, LogLevel::info});
        EXPECT_TRUE(parsed({"registrySave", "nif=nc2", "logStderr"}).registrySave(kKey));
        EXPECT_TRUE(log.lines.empty());
    }
    EXPECT_EQ(bytesOf(keyFile()), keyFileOf({{"nif", "nc2"}, {"logStderr", ""}, {"registrySave", ""}}));
    // The key's directory holds only the one file afterwards, with no leftover from the replace.
    EXPECT_EQ(filesIn(keyFile().parent_path()), std::vector<std::string>{"Vordash.key"});
}

// A key file that is damaged or foreign loads nothing, not even the values before its
// fault: one error line names the store, the file and the fault, and the load fails.
TEST_F(CommandLineRegistry, ADamagedKeyFileLoadsNothingAndSaysWhere) {
    // A valid key first, then lines with an unclosed quote appended after it, so the fault comes
    // after loadable values.
    storeValues({text("nif", std::string("nc2\0", 4))});
    { std::ofstream(keyFile(), std::ios::app | std::ios::binary) << "\"file\" = \"x.jyx\"\n\"disablemask\" = \"3\n"; }
    CommandLine line = parsed({"file=given.jyx"});
    LogCapture log({LogLevel::error, LogLevel::warning, LogLevel::info});
    EXPECT_FALSE(line.registryLoad(kKey));
    EXPECT_EQ(log.lines, (Lines{"[error] Error opening registry key (1009) in the registry store '" + root().string() +
                                "': '" + keyFile().string() +
                                "' line 8, column 17: the quote opened here is not closed on its line; no option was "
                                "loaded"}));
    // The value given on the command line survives, so nothing from before the fault was applied.
    EXPECT_EQ(line.stringGet("file", ""), "given.jyx");
    EXPECT_FALSE(line.flagGet("nif"));
}

TEST_F(CommandLineRegistry, MissingKeyChangesNothing) {
    CommandLine line = parsed({"disablemask=4"});
    LogCapture log({LogLevel::error, LogLevel::warning, LogLevel::info});
    // The result is not checked here; a missing key gives a warning, not an error.
    line.registryLoad(kKey);
    EXPECT_EQ(log.lines, (Lines{"[warning] Error opening registry key (2)"}));
    EXPECT_EQ(line.intGet("disablemask", 0), 4);
    // file stays unset, so nothing was loaded.
    EXPECT_FALSE(line.flagGet("file"));
}

TEST_F(CommandLineRegistry, OversizeValueIsSkippedAndTextsEndAtTheirNul) {
    // 1500 characters is over the limit and 1024 is exactly at it. The nif text has bytes after
    // its NUL, and logWin holds "0".
    storeValues({
        text("file", std::string(1500, 'f')),
        text("searchpath", std::string(1024, 's')), // exactly the limit, no NUL
        text("nif", std::string("nc2\0junk", 8)),
        text("logWin", "0"), // a present value sets a flag whatever its text
    });
    // file=x.jyx should survive, because the oversize file value is skipped with a warning rather
    // than loaded.
    CommandLine line = parsed({"file=x.jyx"});
    {
        LogCapture log({LogLevel::error, LogLevel::warning, LogLevel::info});
        line.registryLoad(kKey);
        ASSERT_EQ(log.lines.size(), 4u);
        EXPECT_EQ(log.lines[0], "[warning] Error getting registry value (234)");
        EXPECT_EQ(log.lines[1], "[info] Loading parameter searchpath='" + std::string(1024, 's') +
                                    "' from registry");
        // The text ends at its first NUL: "nc2\0junk" loads as "nc2".
        EXPECT_EQ(log.lines[2], "[info] Loading parameter nif='nc2' from registry");
        EXPECT_EQ(log.lines[3], "[info] Loading parameter logWin='0' from registry");
    }
    EXPECT_EQ(line.stringGet("file", ""), "x.jyx");
    EXPECT_EQ(line.stringGet("searchpath", ""), std::string(1024, 's'));
    EXPECT_EQ(line.stringGet("nif", ""), "nc2");
    EXPECT_TRUE(line.flagGet("logWin"));
}

TEST_F(CommandLineRegistry, NonNumericIntValueLeavesTheLoad) {
    // A NUL-ended text that is not a number, for an integer option.
    storeValues({text("disablemask", std::string("abc\0", 4))});
    CommandLine line;
    LogCapture log({LogLevel::error, LogLevel::warning, LogLevel::info});
    // The conversion error leaves registryLoad as an exception, as it leaves parse.
    EXPECT_EQ(conversionError([&] { line.registryLoad(kKey); }),
              "Invalid value 'abc' for option 'disablemask': not an integer.");
}

TEST_F(CommandLineRegistry, KeyThatCannotBeCreatedIsLoggedAndNothingWritten) {
    // The hive's place is taken by a file: the key cannot be created.
    { std::ofstream(root() / "HKLM") << "x"; }
    LogCapture log({LogLevel::error, LogLevel::warning, LogLevel::info});
    EXPECT_FALSE(parsed({"registrySave", "nif=nc2"}).registrySave(kKey));
    EXPECT_EQ(log.lines, (Lines{"[error] Error creating registry key (31) in the registry store '" + root().string() +
                                "': creating '" + (root() / "HKLM/SOFTWARE/Morvanek/Pelorix3/Nc").string() +
                                "' failed: Not a directory"}));
    // The store holds only the planted file: the failed save wrote nothing.
    EXPECT_EQ(filesIn(root()), std::vector<std::string>{"HKLM"});
}

// A table with one float row: the kind belongs to the mechanism though the program's own
// table has none.
TEST_F(CommandLineRegistry, FloatOptionsStoreSixSignificantDigits) {
    // A table of the test's own: the program's table has no float row, but CommandLine takes any
    // table.
    static constexpr OptionDef kTable[] = {
        {"feed", "Feed rate.", OptionKind::real},
        {"fast", "Go fast.", OptionKind::flag},
    };
    CommandLine line(kTable);
    // A float row shows "=<float>" after its name, and a flag row shows its name alone.
    EXPECT_EQ(line.usageText(), "feed=<float>\n        Feed rate.\n\nfast\n        Go fast.\n\n");
    // Saves keep six significant digits, so 1234567 is stored as 1.23457e+06. " -2.5e-3x" accepts
    // the leading blank and drops the trailing x, giving -0.0025.
    for (const auto& [given, stored] : {std::pair{"0.1", "0.1"}, std::pair{"1234567", "1.23457e+06"},
                                        std::pair{" -2.5e-3x", "-0.0025"}}) {
        const std::string word = std::string("feed=") + given;
        const char* argv[] = {"vordash", word.c_str()};
        // The same line is parsed again each round, and the new feed value replaces the last one.
        line.parse(2, argv);
        // The saved key holds only feed, because fast is never set.
        line.registrySave(kKey);
        EXPECT_EQ(bytesOf(keyFile()), keyFileOf({{"feed", stored}})) << given;
        CommandLine loaded(kTable);
        LogCapture log({LogLevel::info});
        loaded.registryLoad(kKey);
        // values()[0] is the feed row. It holds the stored text's value, not the given one:
        // 1234567 loads as 1234570.
        EXPECT_EQ(loaded.values()[0].real, std::stod(stored)) << given;
        EXPECT_FALSE(loaded.flagGet("fast"));
    }
    EXPECT_EQ(conversionError([&] { line.optionSet("feed", "fast"); }),
              "Invalid value 'fast' for option 'feed': not a float.");
    // Values beyond a double's range, large or tiny, are rejected rather than rounded to infinity
    // or zero.
    EXPECT_EQ(conversionError([&] { line.optionSet("feed", "1e999"); }),
              "Invalid value '1e999' for option 'feed': out of the range of a float.");
    EXPECT_EQ(conversionError([&] { line.optionSet("feed", "-1e-999"); }),
              "Invalid value '-1e-999' for option 'feed': out of the range of a float.");
}

} // namespace
} // namespace Karsto
