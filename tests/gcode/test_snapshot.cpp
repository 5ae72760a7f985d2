/*
 * Tests how a G-code processor saves and loads its snapshot file. The file holds R-parameters kept
 * in a machine's shared area, ten zero offsets and 255 tools, each a section chosen by bit 1, 2 or
 * 4 of a request mask. SnapshotChannel wires a Stackmachine's shared cells to a GProcessorNc2.
 * FileBuilder writes files byte by byte, either to compare with or to damage. The Snapshot fixture
 * points the data path at a temporary directory. The tests check the exact layout, that a save
 * copies sections outside its mask from the existing file, that a load applies sections in order
 * and stops at the first bad one, and that failed saves leave the old file or none.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/composite_test_support.h"
#include "core/error_test_support.h"
#include "core/file_save.h"
#include "core/machine_test_support.h"
#include "core/stackmachine.h"
#include "core/variable.h"
#include "frontend/scanner_input.h"
#include "gcode/gprocessor_nc2.h"
#include "gcode/ninterface_null.h"
#include "gcode/snapshot_file.h"
#include "gcode/tool_test_support.h"
#include "support/byte_excerpt.h"
#include "support/fifo_deadline.h"
#include "support/scoped_env.h"
#include "support/forced_named_files.h"

namespace Karsto {
namespace {

using test::LogCapture;
using test::runtimeMessage;
using test::ScopedEnv;
using test::ToolDir;
using test::withOwnTemporaryName;

// A full R section holds this many eight-byte reals: 8000 bytes, the difference between the
// 671-byte and 8671-byte files below.
constexpr int32_t kR = SnapshotFile::kRParameters;

// A channel as the kernel link makes it: r0 to r999 as shared LREAL variables of its
// machine, and a G-code processor.
struct SnapshotChannel {
    // Every variable is created against shared and handed to the machine with cells.data(), so
    // cells must keep its storage; the tests refill it with assign at the same size. With
    // rParameters 0 there is no r0, and R saves and loads fail naming r0.
    explicit SnapshotChannel(int32_t rParameters = kR) : cells(static_cast<size_t>(rParameters), 0.0) {
        std::vector<Variable*> variables;
        for (int32_t i = 0; i < rParameters; ++i) {
            owned.push_back(std::make_unique<Variable>(&shared, "r" + std::to_string(i), typeLreal,
                                                       flagBit(VariableFlags::HOST_DECLARED), VariableAccess::NONE));
            variables.push_back(owned.back().get());
        }
        // Variable i is paired with cells[i], so a loaded r5 lands in cells[5], which the tests
        // read directly.
        machine.setSharedArea(cells.data(), rParameters, sharedNamesOf(variables));
        processor.machine = &machine;
    }

    // Declared first, so it is destroyed after the variables that were created against it.
    MemoryShared shared;
    std::vector<std::unique_ptr<Variable>> owned;
    std::vector<double> cells;
    Stackmachine machine;
    NInterfaceNull output;
    // Takes &output, which is valid because members are built in declaration order and output
    // comes first. The machine is attached in the constructor body.
    GProcessorNc2 processor{&output};
};

// Gives recognisable values per index, so a misplaced entry shows in a comparison. For example,
// index 2 gives x 2.25, y -2, z 200 and q values 20, 21, 22 and so on.
ZeroOffset zeroOffsetNumbered(int32_t index) {
    ZeroOffset zos;
    zos.x = index + 0.25;
    zos.y = -index;
    zos.z = 100.0 * index;
    for (size_t q = 0; q < zos.q.size(); ++q) zos.q[q] = index * 10.0 + static_cast<double>(q);
    return zos;
}

// For example, index 255 gives number 1255, type 20 (odd) and params 255, 255.0625, 255.125 and so
// on, so an entry reveals the index it came from.
ToolEntry toolNumbered(int32_t index) {
    ToolEntry tool;
    tool.number = 1000 + index;
    tool.toolType = index % 2 == 0 ? 10 : 20;
    for (size_t p = 0; p < tool.param.size(); ++p) tool.param[p] = index + static_cast<double>(p) / 16.0;
    return tool;
}

// A snapshot file written by hand, field by field, so that tests can break any of it.
class FileBuilder {
public:
    // Appends the text as raw bytes with no terminator. Passing any other text builds a file whose
    // magic does not match.
    FileBuilder& magic(std::string_view text = SnapshotFile::kMagic) {
        bytes_ += text;
        return *this;
    }
    // Writes little-endian two's complement. The cast to uint32_t makes -1 four 0xFF bytes, and
    // 1000 becomes E8 03 00 00.
    FileBuilder& int32(int32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes_.push_back(static_cast<char>((static_cast<uint32_t>(value) >> shift) & 0xFFu));
        return *this;
    }
    // Writes the IEEE 754 bit pattern low byte first, so NaN, -0.0 and the largest double are
    // reproduced exactly.
    FileBuilder& real(double value) {
        const auto bits = std::bit_cast<uint64_t>(value);
        for (int shift = 0; shift < 64; shift += 8) bytes_.push_back(static_cast<char>((bits >> shift) & 0xFFu));
        return *this;
    }
    // Magic followed by format version 1. The cases below treat version 2 as unreadable.
    FileBuilder& header() { return magic().int32(1); }
    // count, then count values i + 0.5
    FileBuilder& rSection(int32_t count) {
        int32(count);
        for (int32_t i = 0; i < count; ++i) real(i + 0.5);
        return *this;
    }
    // count is what the file claims and entries is what actually follows, so the two can differ to
    // build a damaged section. Each entry is x, y, z and the q values, 64 bytes in all, from
    // zeroOffsetNumbered(i) starting at i = 0.
    FileBuilder& zeroOffsetSection(int32_t count, int32_t entries) {
        int32(count);
        for (int32_t i = 0; i < entries; ++i) {
            const ZeroOffset zos = zeroOffsetNumbered(i);
            real(zos.x).real(zos.y).real(zos.z);
            for (double q : zos.q) real(q);
        }
        return *this;
    }
    FileBuilder& zeroOffsetSection(int32_t count) { return zeroOffsetSection(count, count); }
    // Entries are numbered from index 1, as in the tool table. Each is two int32 values and the
    // params, 120 bytes.
    FileBuilder& toolSection(int32_t count) {
        int32(count);
        for (int32_t i = 1; i <= count; ++i) {
            const ToolEntry tool = toolNumbered(i);
            int32(tool.number).int32(tool.toolType);
            for (double value : tool.param) real(value);
        }
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class Snapshot : public test::CompositeTypesTest {
protected:
    // The ScopedEnv lasts only for this function. The variable is set while the data path is read,
    // and the path stays in defaultDataPath after the variable is restored.
    void SetUp() override {
        savedPath_ = defaultDataPath;
        ScopedEnv env("VORDASH_DATA_DIR", dir_.root().c_str());
        setDefaultDataPathFromEnvironment();
        snapshotPath_ = dir_.path("JyxSnapShot.bin");
        // Compared only with messages from save(), which pass through withOwnTemporaryName before
        // any comparison.
        temporaryPath_ = dir_.path(".JyxSnapShot.bin.<own>.tmp");
    }
    // Puts back the global path replaced in SetUp, so the change does not reach other tests.
    void TearDown() override { defaultDataPath = savedPath_; }

    std::string fileBytes() const { return ToolDir::read(snapshotPath_); }
    void writeFile(const std::string& bytes) const { dir_.write("JyxSnapShot.bin", bytes); }
    // Whether anything but the snapshot file stands in the directory.
    bool temporaryExists() const { return dir_.names() != std::vector<std::string>{"JyxSnapShot.bin"}; }

    // Returns the error text of the call, or "no error" on success, so outcomes compare as
    // strings.
    static std::string save(GProcessorNc2& p, uint32_t mask) {
        return withOwnTemporaryName(runtimeMessage([&] { p.saveSnapshot(SnapshotRequest::withMask(mask)); }));
    }
    static std::string load(GProcessorNc2& p, uint32_t mask) {
        return runtimeMessage([&] { p.loadSnapshot(SnapshotRequest::withMask(mask)); });
    }

    ToolDir dir_;
    std::string savedPath_;
    std::string snapshotPath_;
    std::string temporaryPath_;
};

// Checks the precedence case by case. VORDASH_DATA_DIR is used as given, minus trailing
// separators. Otherwise an absolute XDG_DATA_HOME gets vordash/data under it. Otherwise HOME gets
// .local/share/vordash/data. An empty VORDASH_DATA_DIR and a relative XDG_DATA_HOME are passed
// over, and each resulting directory must exist afterwards.
TEST(SnapshotDataPath, FollowsTheEnvironmentAndCreatesTheDirectory) {
    ToolDir dir;
    const std::string saved = defaultDataPath;
    const std::string root = dir.root().string();
    struct Case {
        const char* own;  // VORDASH_DATA_DIR
        const char* xdg;  // XDG_DATA_HOME
        const char* home; // HOME
        std::string expected;
    };
    const std::string ownDir = root + "/own";
    const std::string ownWithSeparators = ownDir + "//";
    const std::string xdgDir = root + "/xdg/";
    const std::string homeDir = root + "/home";
    const Case cases[] = {
        {ownWithSeparators.c_str(), xdgDir.c_str(), homeDir.c_str(), ownDir},
        {nullptr, xdgDir.c_str(), homeDir.c_str(), root + "/xdg/vordash/data"},
        {"", xdgDir.c_str(), homeDir.c_str(), root + "/xdg/vordash/data"}, // empty counts as unset
        {nullptr, "relative/xdg", homeDir.c_str(), homeDir + "/.local/share/vordash/data"},
        {nullptr, nullptr, homeDir.c_str(), homeDir + "/.local/share/vordash/data"},
    };
    for (const Case& c : cases) {
        ScopedEnv own("VORDASH_DATA_DIR", c.own);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(setDefaultDataPathFromEnvironment(), c.expected);
        EXPECT_EQ(defaultDataPath, c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(c.expected)) << c.expected;
    }
    // Reached even after a failed EXPECT, which does not return early, so the global is restored.
    defaultDataPath = saved;
}

TEST(SnapshotRequestRecord, TheMaskIsTheLittleEndianWordAtByte32) {
    SnapshotRequest request;
    for (size_t i = 0; i < 32; ++i) request.bytes[i] = 0xFF; // never read
    request.bytes[32] = 0x05;
    request.bytes[35] = 0x80;
    // Byte 32 is the low byte and byte 35 the high one: 0x05 | 0x80 << 24 = 0x80000005. So bits 1
    // and 4 are set and bit 2 is not.
    EXPECT_EQ(request.mask(), 0x80000005u);
    EXPECT_TRUE(request.has(SnapshotSection::rParameters));
    EXPECT_FALSE(request.has(SnapshotSection::zeroOffsets));
    EXPECT_TRUE(request.has(SnapshotSection::tools));
    // withMask zeroes the 32 leading bytes and writes 0x01020304 low byte first, as 4, 3, 2, 1.
    const SnapshotRequest built = SnapshotRequest::withMask(0x01020304u);
    EXPECT_EQ(built.bytes, (std::array<uint8_t, 36>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1}));
}

// Each save rewrites only its masked section and copies the rest from the file it replaces. The
// file therefore grows section by section: 671 bytes with the zero offsets, 8671 with R added, and
// 39271 with all 255 tools.
TEST_F(Snapshot, SavesReplaceTheirSectionsAndKeepTheOthers) {
    SnapshotChannel channel;
    GProcessorNc2& p = channel.processor;
    // Entries 0 to kSettable-1 get their own numbered values. Entry 8 stays default, and
    // programmable offset 1 becomes entry 9, as the expected bytes show.
    for (int32_t i = 0; i < ZeroOffsets::kSettable; ++i) p.setZeroOffset(i, zeroOffsetNumbered(i));
    p.setProgrammableZeroOffset(1, zeroOffsetNumbered(9));
    for (int32_t i = 0; i < kR; ++i) channel.cells[static_cast<size_t>(i)] = i * 1.5;
    p.tools.entry(255) = toolNumbered(255);

    ASSERT_EQ(save(p, 2), "no error");
    FileBuilder expected;
    // Header, an empty R section, then the count 10 and each entry. The tool count 0 closes a file
    // that had no tools before.
    expected.header().int32(0).int32(10);
    for (int32_t i = 0; i < 10; ++i) {
        const ZeroOffset zos = i == 8 ? ZeroOffset() : zeroOffsetNumbered(i);
        expected.real(zos.x).real(zos.y).real(zos.z);
        for (double q : zos.q) expected.real(q);
    }
    expected.int32(0);
    EXPECT_EQ(fileBytes().size(), 671u);
    EXPECT_EQ(fileBytes(), expected.bytes());

    ASSERT_EQ(save(p, 1), "no error");
    const std::string withR = fileBytes();
    ASSERT_EQ(withR.size(), 8671u);
    EXPECT_EQ(withR.substr(0, 19), expected.bytes().substr(0, 19));
    // Right after the 19 header bytes come the count 1000, then r0 = 0 and r1 = 1.5, from cells[i]
    // = i * 1.5.
    EXPECT_EQ(withR.substr(19, 20), FileBuilder().int32(1000).real(0.0).real(1.5).bytes());
    // 8023 = 19 header bytes + 4 count bytes + 8000 R bytes. In the first file the zero offsets
    // began at byte 23.
    EXPECT_EQ(withR.substr(8023), expected.bytes().substr(23)); // the zero offsets kept

    ASSERT_EQ(save(p, 4), "no error");
    const std::string all = fileBytes();
    ASSERT_EQ(all.size(), 39271u);
    // Everything before the old tool count at byte 8667 is unchanged. The count and 255 entries of
    // 120 bytes follow: 8667 + 4 + 30600 = 39271.
    EXPECT_EQ(all.substr(0, 8667), withR.substr(0, 8667));
    FileBuilder lastTool;
    lastTool.int32(1255).int32(20);
    for (double value : toolNumbered(255).param) lastTool.real(value);
    // The last 120 bytes are tool 255: number 1255, type 20 and its params.
    EXPECT_EQ(all.substr(all.size() - 120), lastTool.bytes());
    EXPECT_FALSE(temporaryExists());

    // Bits beyond the three sections are ignored: nothing is replaced.
    channel.cells[0] = -7.0;
    // cells[0] has changed, but no section bit is set, so the bytes stay those of all.
    ASSERT_EQ(save(p, 0xFFFFFFF8u), "no error");
    EXPECT_TRUE(test::sameBytes(fileBytes(), all));
}

// A full save from one channel is loaded piece by piece into a fresh one. This checks that each
// mask bit applies only its own section and that special doubles come back intact.
TEST_F(Snapshot, LoadsApplyEachSectionInOrder) {
    {
        SnapshotChannel source;
        for (int32_t i = 0; i < ZeroOffsets::kSettable; ++i) source.processor.setZeroOffset(i, zeroOffsetNumbered(i));
        source.processor.setProgrammableZeroOffset(0, zeroOffsetNumbered(8));
        source.processor.setProgrammableZeroOffset(1, zeroOffsetNumbered(9));
        source.cells.assign(source.cells.size(), std::nan("")); // in place: the machine points at it
        source.cells[3] = -0.0;
        source.cells[999] = std::numeric_limits<double>::max();
        // Every slot from 1 to kTools is filled, so the tool section is full.
        for (int i = 1; i <= ToolTable::kTools; ++i) source.processor.tools.entry(i) = toolNumbered(i);
        ASSERT_EQ(save(source.processor, 7), "no error");
    }
    SnapshotChannel channel;
    GProcessorNc2& p = channel.processor;
    const std::vector<double> cellsBefore = channel.cells;

    EXPECT_EQ(load(p, 0), "no error"); // only checks that the file is there
    EXPECT_EQ(channel.cells, cellsBefore);

    {
        // The log must show entries 0 to 7 as A shifts, then 8 and 9 as P shifts, in index order.
        // The text from " zos=" on is cut off, so only order and index are compared.
        LogCapture log({LogLevel::debugGProcessor});
        ASSERT_EQ(load(p, 2), "no error");
        std::vector<std::string> shifts;
        for (const std::string& line : log.lines)
            if (size_t end = line.find(" zos="); end != std::string::npos) shifts.push_back(line.substr(0, end));
        std::vector<std::string> expected;
        for (int i = 0; i < 8; ++i) expected.push_back("[debugGProcessor] A ZERO OFFSET SHIFT index=" + std::to_string(i));
        for (int i = 0; i < 2; ++i) expected.push_back("[debugGProcessor] P ZERO OFFSET SHIFT index=" + std::to_string(i));
        EXPECT_EQ(shifts, expected);
    }
    for (int32_t i = 0; i < ZeroOffsets::kCount; ++i) EXPECT_EQ(p.zeroOffsets().entry(i), zeroOffsetNumbered(i)) << i;
    // Mask 2 leaves the R-parameters as they were.
    EXPECT_EQ(channel.cells, cellsBefore);

    // Mask 5 is bits 1 and 4. NaN, -0.0 and the largest double return bit for bit into the shared
    // cells, and all 255 tools return.
    ASSERT_EQ(load(p, 5), "no error");
    EXPECT_TRUE(std::isnan(channel.cells[0]));
    EXPECT_TRUE(std::signbit(channel.cells[3]) && channel.cells[3] == 0.0);
    EXPECT_EQ(channel.cells[999], std::numeric_limits<double>::max());
    for (int i = 1; i <= ToolTable::kTools; ++i) EXPECT_EQ(p.tools.entry(i), toolNumbered(i)) << i;

    std::filesystem::remove(snapshotPath_);
    const std::string notFound = "File '" + snapshotPath_ + "' not found!";
    // Once the file is gone, every mask fails the same way, mask 0 included.
    for (uint32_t mask : {0u, 1u, 2u, 4u, 7u}) EXPECT_EQ(load(p, mask), notFound) << mask;
}

// A section whose count differs from the channel's loads as far as the channel has room. A save
// that would have to copy such a section unchanged reports the file as corrupted and leaves it as
// it was.
TEST_F(Snapshot, SectionsOfOtherSizesLoadWhatTheyHoldAndAreNotKept) {
    SnapshotChannel channel;
    GProcessorNc2& p = channel.processor;
    const std::string corrupted = "File '" + snapshotPath_ + "' is corrupted.";

    // Three zero offsets: a save must keep them but cannot; a load applies them.
    writeFile(FileBuilder().header().rSection(0).zeroOffsetSection(3).toolSection(0).bytes());
    // Masks 1 and 5 leave bit 2 clear, so the three-entry section would have to be copied. Both
    // fail, and the file keeps its 31 + 192 = 223 bytes.
    EXPECT_EQ(save(p, 1), corrupted);
    EXPECT_EQ(save(p, 5), corrupted);
    EXPECT_EQ(fileBytes().size(), 31u + 3 * 64);
    ASSERT_EQ(load(p, 2), "no error");
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(p.zeroOffsets().entry(i), zeroOffsetNumbered(i));
    EXPECT_EQ(p.zeroOffsets().entry(3), ZeroOffset());
    ASSERT_EQ(save(p, 3), "no error"); // with bit 1 the channel's offsets replace them
    // 8671 bytes: the new R section and the channel's ten offsets, with the empty tool section
    // kept.
    EXPECT_EQ(fileBytes().size(), 31u + 8000 + 640);

    // 250 R-parameters: a load stores r0 to r249 and leaves the others.
    channel.cells.assign(channel.cells.size(), -1.0);
    writeFile(FileBuilder().header().rSection(250).zeroOffsetSection(0).toolSection(0).bytes());
    // Mask 2 would have to copy the 250-value R section, so it fails as well.
    EXPECT_EQ(save(p, 2), corrupted);
    // rSection writes i + 0.5, so r0 gets 0.5 and r249 gets 249.5, while r250 onward keep -1.
    ASSERT_EQ(load(p, 1), "no error");
    EXPECT_EQ(channel.cells[0], 0.5);
    EXPECT_EQ(channel.cells[249], 249.5);
    EXPECT_EQ(channel.cells[250], -1.0);
    EXPECT_EQ(channel.cells[999], -1.0);

    // 1001 R-parameters: r0 to r999 are stored, then r1000 is missing.
    writeFile(FileBuilder().header().rSection(1001).zeroOffsetSection(0).toolSection(0).bytes());
    // The first thousand values fit r0 to r999, and the 1001st names r1000. Nothing is rolled
    // back: cells[999] keeps 999.5 from this file.
    EXPECT_EQ(load(p, 1), "Invalid R-parameter r1000");
    EXPECT_EQ(channel.cells[999], 999.5);

    // 256 tools: tools 1 to 255 are copied before the index check fails.
    writeFile(FileBuilder().header().rSection(0).zeroOffsetSection(0).toolSection(256).bytes());
    // Index 256 lies past the table. Entries 1 to 255, already read, stay in place.
    EXPECT_EQ(load(p, 4), "Invalid tool-index 256. Should be in range 1 to 255.");
    EXPECT_EQ(p.tools.entry(1), toolNumbered(1));
    EXPECT_EQ(p.tools.entry(255), toolNumbered(255));
    // Sections 1 and 2 only, so the 256-tool section would have to be copied unchanged, and the
    // save fails.
    EXPECT_EQ(save(p, 3), corrupted);
}

// Each damaged file is loaded one section at a time to show which parts are readable. Then each
// single-section save must succeed, writing the channel's section, keeping readable sections and
// leaving unreadable ones empty.
TEST_F(Snapshot, AnUnreadableSectionFailsItsLoadAndIsSavedEmpty) {
    const std::string path = snapshotPath_;
    const std::string rMessage = "Can not read rparams from file '" + path + "'";
    const std::string zMessage = "Can not read zos values from file '" + path + "'";
    const std::string tMessage = "Can not read tool params from file '" + path + "'";
    constexpr int32_t kHuge = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* what;
        std::string bytes;
        bool rReadable, zReadable, tReadable;
    };
    // A bad magic or version makes every section unreadable. Otherwise a section is readable only
    // when the sections before it can be stepped over. Eleven whole zero-offset entries still
    // leave the tools readable. A negative count, or a count running past the data, makes
    // everything after it unreadable, even with zero padding after it.
    const Case cases[] = {
        {"other magic", FileBuilder().magic("JyxSnapShotFilf").int32(1).rSection(0).zeroOffsetSection(10)
                            .toolSection(0).bytes(), false, false, false},
        {"other version", FileBuilder().magic().int32(2).rSection(0).zeroOffsetSection(0).toolSection(0).bytes(),
         false, false, false},
        {"header only", FileBuilder().header().bytes(), false, false, false},
        {"eleven zero offsets", FileBuilder().header().rSection(0).zeroOffsetSection(11).toolSection(0).bytes(),
         true, false, true},
        {"negative zero-offset count", FileBuilder().header().rSection(0).zeroOffsetSection(-1, 0)
                                           .toolSection(0).bytes(), true, false, false},
        {"negative R count", FileBuilder().header().rSection(-5).bytes() + std::string(100, '\0'),
         false, false, false},
        {"R count past the end", FileBuilder().header().int32(kHuge).zeroOffsetSection(0).toolSection(0).bytes(),
         false, false, false},
        {"R count one past the end", FileBuilder().header().int32(2).real(1.0).bytes(), false, false, false},
        {"tool count past the end", FileBuilder().header().rSection(0).zeroOffsetSection(0).int32(kHuge).bytes(),
         true, true, false},
        {"tool entry cut short", FileBuilder().header().rSection(0).zeroOffsetSection(0).toolSection(1).bytes()
                                     .substr(0, 31 + 119), true, true, false},
        {"tool count missing", FileBuilder().header().rSection(0).zeroOffsetSection(0).bytes(), true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SnapshotChannel channel;
        GProcessorNc2& p = channel.processor;
        const ZeroOffset before = zeroOffsetNumbered(5);
        p.setZeroOffset(0, before);
        writeFile(c.bytes);
        EXPECT_EQ(load(p, 1), c.rReadable ? "no error" : rMessage);
        EXPECT_EQ(load(p, 2), c.zReadable ? "no error" : zMessage);
        EXPECT_EQ(load(p, 4), c.tReadable ? "no error" : tMessage);
        // A failed zero-offset load changes no offset of the channel, entry 0 included.
        if (!c.zReadable) {
            EXPECT_EQ(p.zeroOffsets().entry(0), before);
        }
        // Each section outside the mask is kept when readable (all these are empty) and
        // written empty when not: a save of any one section always succeeds.
        for (uint32_t mask : {1u, 2u, 4u}) {
            writeFile(c.bytes);
            ASSERT_EQ(save(p, mask), "no error") << mask;
            SnapshotSections sections;
            // The expected bytes come from SnapshotFile::encode with only the saved section
            // filled. That is the fresh channel's 1000 zero cells, its ten offsets, or its 255
            // tools.
            if (mask == 1) sections.rParameters = std::vector<double>(static_cast<size_t>(kR), 0.0);
            if (mask == 2)
                for (int32_t i = 0; i < ZeroOffsets::kCount; ++i) sections.zeroOffsets.push_back(p.zeroOffsets().entry(i));
            if (mask == 4)
                for (int i = 1; i <= ToolTable::kTools; ++i) sections.tools.push_back(p.tools.entry(i));
            EXPECT_TRUE(test::sameBytes(fileBytes(), SnapshotFile::encode(sections))) << mask;
        }
    }
}

// With mask 7, the two R values load and the eleven-entry zero-offset section fails. The tool
// section is never applied: tool 1 stays default although the file holds toolNumbered(1).
TEST_F(Snapshot, AFailedLoadKeepsTheSectionsBeforeIt) {
    SnapshotChannel channel;
    GProcessorNc2& p = channel.processor;
    writeFile(FileBuilder().header().rSection(2).zeroOffsetSection(11).toolSection(1).bytes());
    EXPECT_EQ(load(p, 7), "Can not read zos values from file '" + snapshotPath_ + "'");
    EXPECT_EQ(channel.cells[1], 1.5);
    EXPECT_EQ(p.tools.entry(1), ToolEntry());
}

TEST_F(Snapshot, AChannelWithoutRParametersCannotSaveOrLoadThem) {
    // With no R variables, any mask containing bit 1 fails on r0, for both save and load.
    SnapshotChannel channel(0);
    GProcessorNc2& p = channel.processor;
    EXPECT_EQ(save(p, 1), "Invalid R-parameter r0");
    EXPECT_EQ(dir_.names(), std::vector<std::string>{}) << "a first save that fails writes no file";
    writeFile(FileBuilder().header().rSection(1).zeroOffsetSection(0).toolSection(0).bytes());
    EXPECT_EQ(load(p, 1), "Invalid R-parameter r0");
    // Without a machine the same message comes back, for load and save alike.
    p.machine = nullptr;
    EXPECT_EQ(load(p, 1), "Invalid R-parameter r0");
    EXPECT_EQ(save(p, 1), "Invalid R-parameter r0");
    writeFile(FileBuilder().header().rSection(0).zeroOffsetSection(0).toolSection(0).bytes());
    EXPECT_EQ(save(p, 6), "no error"); // the R-parameters are not needed
}

// Ignores SIGXFSZ and caps the size of files this process writes, for one scope.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored first, so a write past the limit fails with "File too large" instead of
    // the signal ending the test process. Only the soft limit is lowered, so the destructor can
    // raise it again.
    explicit FileSizeLimit(rlim_t bytes) {
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Restores the old limit before the old handler, so the default signal action is never in
    // force while the cap applies.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    sighandler_t oldHandler_;
    bool ok_ = false;
};

// Each failure names the file, the step and the system's error text. The tests check that the
// earlier snapshot survives and that no stray file stays behind.
TEST_F(Snapshot, FileSystemFailuresLeaveTheSnapshotAsItWas) {
    SnapshotChannel channel;
    GProcessorNc2& p = channel.processor;
    // The file, the step that failed, what the failure names and the system's reason.
    auto failed = [&](const std::string& file, const std::string& what, const char* step, const char* reason) {
        return "Can not save file '" + file + "': " + step + " of " + what + " failed: " + reason;
    };
    const std::string inRoot = "a temporary file in '" + dir_.root().string() + "'";

    const std::string missing = dir_.path("missing");
    // The data directory does not exist, so the save fails at open and does not create it.
    defaultDataPath = missing;
    EXPECT_EQ(save(p, 1), failed(missing + "/JyxSnapShot.bin", "a temporary file in '" + missing + "'", "open",
                                 "No such file or directory"));
    EXPECT_FALSE(std::filesystem::exists(missing));
    defaultDataPath = dir_.root().string();

    // good holds only the zero offsets. No snapshot existed before, so its R and tool sections are
    // empty.
    ASSERT_EQ(save(p, 2), "no error");
    const std::string good = fileBytes();
    // Written without a name, the file is named by its directory; the named temporary
    // file of the fallback by its own name.
    for (const auto& [named, what] : {std::pair{false, inRoot}, std::pair{true, "'" + temporaryPath_ + "'"}}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        // Forces named or unnamed temporary files for this pass only.
        const test::ForcedNamedTemporaryFiles mode(named);
        {
            FileSizeLimit limit(1000); // the R-parameters alone need 8000 bytes
            ASSERT_TRUE(limit.ok());
            EXPECT_EQ(save(p, 1), failed(snapshotPath_, what, "write", "File too large"));
        }
        // The 1000-byte cap stops the R section partway through, and the old 671-byte snapshot is
        // untouched.
        EXPECT_EQ(fileBytes(), good);
        EXPECT_FALSE(temporaryExists()) << "the partly written file goes";
    }

    // Something else under the name the saves used to take stays, and is no hindrance.
    const std::string oldName = dir_.path(".JyxSnapShot.bin.tmp");
    std::filesystem::create_directory(oldName);
    EXPECT_EQ(save(p, 1), "no error");
    EXPECT_TRUE(std::filesystem::is_directory(oldName));
    std::filesystem::remove(oldName);
    EXPECT_FALSE(temporaryExists());

    // Only a regular file is a snapshot: a directory or a FIFO in its place loads as no
    // file at all, whatever the mask.
    const std::string notFound = "File '" + snapshotPath_ + "' not found!";
    const uint32_t masks[] = {0u, 1u, 7u};

    // A directory: the save's rename fails, and the directory stays as it was.
    std::filesystem::remove(snapshotPath_);
    std::filesystem::create_directory(snapshotPath_);
    dir_.write("JyxSnapShot.bin/keep", "x");
    // The written temporary file cannot be renamed over a directory, so it is removed. The
    // directory keeps its single entry.
    EXPECT_EQ(save(p, 1), failed(snapshotPath_, "'" + temporaryPath_ + "'", "rename", "Is a directory"));
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"JyxSnapShot.bin"});
    EXPECT_EQ(dir_.names("JyxSnapShot.bin"), std::vector<std::string>{"keep"});
    for (uint32_t mask : masks) EXPECT_EQ(load(p, mask), notFound) << mask;

    // A FIFO: found at once, nobody waits for a writer; a save puts a snapshot in its
    // place, its other sections empty as where there was no file.
    std::filesystem::remove_all(snapshotPath_);
    ASSERT_EQ(::mkfifo(snapshotPath_.c_str(), 0600), 0);
    const test::FifoDeadline deadline(snapshotPath_, test::kFifoPatience);
    for (uint32_t mask : masks) EXPECT_EQ(load(p, mask), notFound) << mask;
    // The save replaces the FIFO with a regular file equal to good: the zero offsets, plus empty R
    // and tool sections as when no file existed.
    ASSERT_EQ(save(p, 2), "no error");
    EXPECT_FALSE(deadline.readerWaited()) << "a load or the save waited on the FIFO";
    EXPECT_EQ(fileBytes(), good);
}

// A snapshot that stands under its name but cannot be read: a save of some sections,
// which would keep the others from the file, fails before anything is written, and a load
// names the file and the reason, not a missing file. A save of every section needs nothing
// from the file and replaces it.
TEST_F(Snapshot, ASnapshotThatCannotBeReadFailsAPartialSaveAndALoad) {
    // Tool 7 is set so that any load that applied something would show.
    SnapshotChannel channel;
    GProcessorNc2& p = channel.processor;
    p.tools.entry(7) = toolNumbered(7);
    // Each entry stands under the snapshot name but fails to be read, for its own reason.
    for (const test::UnreadableEntry& entry : test::unreadableEntries()) {
        SCOPED_TRACE(entry.name);
        std::filesystem::remove(snapshotPath_);
        entry.place(dir_, snapshotPath_);
        const std::string cannotRead = "Can not read file '" + snapshotPath_ + "': " + entry.reason;
        // Masks 1, 2, 4 and 6 each leave some section to copy from the file. All of them fail with
        // the read error and create nothing new.
        for (const uint32_t mask : {1u, 2u, 4u, 6u}) EXPECT_EQ(save(p, mask), cannotRead) << mask;
        EXPECT_EQ(dir_.names(), std::vector<std::string>{"JyxSnapShot.bin"});
        EXPECT_EQ(load(p, 7), cannotRead);
        EXPECT_EQ(p.tools.entry(7), toolNumbered(7));
        // Mask 7 needs nothing from the old file, so it succeeds and writes a full 39271-byte
        // snapshot.
        ASSERT_EQ(save(p, 7), "no error");
        // By its size: a file that replaced one of mode 0000 keeps that mode.
        EXPECT_EQ(std::filesystem::file_size(snapshotPath_), 39271u);
    }
}

// A first save that fails at any step leaves no snapshot and nothing else: the file is
// written once, whole, and never as an empty file first. Only a failed sync of the
// directory comes after the file stands: it is complete, but the save is not done.
TEST_F(Snapshot, AFirstSaveThatFailsLeavesNoFile) {
    // A failure is injected at each step in turn, with both kinds of temporary file and with masks
    // 7 and 1.
    SnapshotChannel channel;
    GProcessorNc2& p = channel.processor;
    for (int32_t i = 0; i < kR; ++i) channel.cells[static_cast<size_t>(i)] = i * 0.5;
    p.tools.entry(7) = toolNumbered(7);
    // whole is the complete snapshot expected when a file stands after a failed directory sync
    // under mask 7.
    ASSERT_EQ(save(p, 7), "no error");
    const std::string whole = fileBytes();
    // Each case starts without a snapshot, so mask 1 has nothing to copy and writes empty
    // zero-offset and tool sections.
    std::filesystem::remove(snapshotPath_);

    struct Case {
        SaveStep step;
        bool unnamedOnly; // only a file made without a name is linked
        bool stands;
    };
    const Case cases[] = {
        {SaveStep::open, false, false},  {SaveStep::write, false, false}, {SaveStep::mode, false, false},
        {SaveStep::sync, false, false},  {SaveStep::link, true, false},   {SaveStep::close, false, false},
        {SaveStep::rename, false, false}, {SaveStep::directorySync, false, true},
    };
    for (const bool named : {false, true}) {
        const test::ForcedNamedTemporaryFiles mode(named);
        // Mask 7 replaces every section; mask 1 keeps two, read from no file.
        for (const uint32_t mask : {7u, 1u}) {
            for (const Case& c : cases) {
                // A named temporary file has no link step, so that case cannot fail there.
                if (named && c.unnamedOnly) continue;
                SCOPED_TRACE(std::string(saveStepText(c.step)) + (named ? ", named" : ", unnamed") + ", mask " +
                             std::to_string(mask));
                std::filesystem::remove(snapshotPath_);
                // Makes the given step of the next save fail with ENOSPC, whose text ends the
                // message.
                failNextSave(c.step, ENOSPC);
                const std::string message = save(p, mask);
                EXPECT_TRUE(message.starts_with("Can not save file '" + snapshotPath_ + "': " +
                                                saveStepText(c.step) + " of "))
                    << message;
                EXPECT_TRUE(message.ends_with(" failed: No space left on device")) << message;
                if (c.stands) {
                    EXPECT_EQ(dir_.names(), std::vector<std::string>{"JyxSnapShot.bin"});
                    // With mask 7 the standing file equals whole. With mask 1 it holds the
                    // channel's R values and empty other sections.
                    const std::string expected =
                        mask == 7 ? whole
                                  : SnapshotFile::encode({std::vector<double>(channel.cells.begin(), channel.cells.end()),
                                                          {}, {}});
                    EXPECT_TRUE(test::sameBytes(fileBytes(), expected));
                } else {
                    EXPECT_EQ(dir_.names(), std::vector<std::string>{});
                }
            }
        }
    }
}

} // namespace
} // namespace Karsto
