// The kernel's read, write and read-write requests, each sent by the kernel simulator
// and answered on the controller thread, after an initialisation with channels 4 and 9.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/exception.h"
#include "gcode/gprocessor_nc2.h"
#include "host/kernel/channel_nc2.h"
#include "host/zel/zel_wire.h"
#include "request_test_support.h"

namespace KernelTest {
namespace {

// ---- channel parameters ------------------------------------------------------------

TEST_F(KernelRequestTest, ZeroOffsetReads) {
    // Fills channel 4's table: entry i gets x 100+i, y 200+i, z 300+i and q 1+i to 5+i.
    // Programmable offset 1 gets q[4] 59.5, so each expected value below can be traced to one
    // write.
    paused([&] {
        Karsto::GProcessorNc2& p = *channel(4).processor;
        for (int32_t i = 0; i < 8; ++i) {
            Karsto::ZeroOffset zos;
            zos.x = 100 + i;
            zos.y = 200 + i;
            zos.z = 300 + i;
            zos.q = {1.0 + i, 2.0 + i, 3.0 + i, 4.0 + i, 5.0 + i};
            p.setZeroOffset(i, zos);
        }
        Karsto::ZeroOffset g59;
        g59.q[4] = 59.5;
        p.setProgrammableZeroOffset(1, g59);
    });
    // A result of 0 carries its values, and the length is eight bytes per double: 24 gives three,
    // 16 two, 8 one.
    const struct {
        uint32_t offset, length, result;
        std::vector<double> values;
    } cases[] = {
        {0x10305, 24, 0, {304, 305, 306}},
        {0x1080A, 8, 0, {59.5}},
        {0x10203, 16, 0, {202, 203}},
        {0x10401, 8, 0, {1.0}},
        {0x10109, 24, 0x705, {}},
        {0x10101, 0, 0x705, {}},
        {0x10101, 12, 0x705, {}},
        {0x1090A, 8, 0x703, {}},
        {0x10000, 8, 0x703, {}},
        {0x1000B, 8, 0x703, {}},
    };
    // The 0x705 cases include a zero length and 12 bytes, which is not a whole number of doubles.
    // The 0x703 cases are offsets the table refuses.
    for (const auto& c : cases) {
        Bytes out;
        // Group 0x2004 reaches channel 4; elsewhere 0x2109 reaches channel 9, and 0x2005 is
        // refused as an unknown channel.
        EXPECT_EQ(read(0x2004, c.offset, c.length, out), c.result) << std::hex << c.offset;
        if (c.result == 0) {
            EXPECT_EQ(doublesOf(out), c.values) << std::hex << c.offset;
        }
    }
}

TEST_F(KernelRequestTest, ZeroOffsetWrites) {
    // Writes y of entries 6 and 7 (7.5 and 8.5), leaving x of entry 6 at 0.
    EXPECT_EQ(write(0x2004, 0x10207, doubles({7.5, 8.5})), 0u);
    EXPECT_EQ(write(0x2004, 0x10108, doubles({1.0, 2.0, 3.0})), 0u) << "a run from 8 goes on into 9 and 10";
    // Unlike the read of twelve bytes, which is answered 0x705, refused writes here are all
    // answered 0x703: twelve bytes, none, or an offset the table refuses.
    EXPECT_EQ(write(0x2004, 0x10209, doubles({1.0})), 0x703u);
    EXPECT_EQ(write(0x2004, 0x10201, Bytes(12)), 0x703u);
    EXPECT_EQ(write(0x2004, 0x10201, Bytes()), 0x703u);
    EXPECT_EQ(write(0x2004, 0x10901, doubles({1.0})), 0x703u);
    pause();
    const Karsto::ZeroOffsets& zos = channel(4).processor->zeroOffsets();
    EXPECT_EQ(zos.entry(6).y, 7.5);
    EXPECT_EQ(zos.entry(7).y, 8.5);
    EXPECT_EQ(zos.entry(7).x, 1.0);
    EXPECT_EQ(zos.entry(8).x, 2.0);
    EXPECT_EQ(zos.entry(9).x, 3.0);
    EXPECT_EQ(zos.entry(6).x, 0.0);
    EXPECT_EQ(zos.entry(0), Karsto::ZeroOffset()) << "refused writes change nothing";
    EXPECT_EQ(channel(9).processor->zeroOffsets().entry(6).y, 0.0);
}

TEST_F(KernelRequestTest, ToolTable) {
    paused([&] {
        Karsto::ToolTable& tools = channel(4).processor->tools;
        for (int t = 1; t <= 6; ++t) {
            // Tool t gets number 10t, type 20 and parameter 3 = 0.5t. Tool 4's type then becomes
            // 10, and tool 2's number becomes 70000.
            tools.setNumber(t, 10 * t);
            tools.setToolType(t, 20);
            tools.setParam(t, 3, 0.5 * t);
        }
        tools.setToolType(4, 10);
        // 70000 does not fit an int16 and reads back as 70000 - 65536 = 4464.
        tools.setNumber(2, 70000);
    });
    Bytes out;
    ASSERT_EQ(read(0x2004, 0x30300, 6, out), 0u);
    // The types of tools 3, 4 and 5: 20, tool 4's 10, then 20.
    EXPECT_EQ(int16sOf(out), (std::vector<int16_t>{20, 10, 20}));
    ASSERT_EQ(read(0x2004, 0x20177, 4, out), 0u) << "the parameter byte is ignored";
    EXPECT_EQ(int16sOf(out), (std::vector<int16_t>{10, 4464}));
    EXPECT_EQ(read(0x2004, 0x20100, 3, out), 0x705u);
    // Parameter 3 of tools 2 and 3: 0.5 × 2 and 0.5 × 3.
    ASSERT_EQ(read(0x2004, 0x40203, 16, out), 0u);
    EXPECT_EQ(doublesOf(out), (std::vector<double>{1.0, 1.5}));
    // A whole entry is 120 bytes: number and type as int32, then 14 doubles. 112 bytes are
    // refused.
    ASSERT_EQ(read(0x2004, 0x40300, 120, out), 0u);
    EXPECT_EQ(int32Of(out, 0), 30);
    EXPECT_EQ(int32Of(out, 4), 20);
    EXPECT_EQ(doublesOf(Bytes(out.begin() + 8, out.end()))[2], 1.5);
    EXPECT_EQ(read(0x2004, 0x40300, 112, out), 0x705u);

    // 119 bytes are one short of an entry.
    EXPECT_EQ(write(0x2004, 0x40700, Bytes(119)), 0x705u);
    EXPECT_EQ(write(0x2004, 0x20500, Bytes(1)), 0x705u);
    // Little-endian 0xFE, 0xFF is the int16 -2. The two bytes after it are ignored, and tool 5's
    // number reads -2.
    EXPECT_EQ(write(0x2004, 0x20500, Bytes{0xFE, 0xFF, 0x07, 0x00}), 0u) << "only the first int16, sign-extended";
    EXPECT_EQ(write(0x2004, 0x30600, Bytes{10, 0}), 0u);
    EXPECT_EQ(write(0x2004, 0x40605, doubles({6.25})), 0u);
    // 8 bytes of int32 plus 14 × 8 bytes of doubles make the 120-byte entry.
    Bytes entry = int32s({77, 20});
    const Bytes params = doubles({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    entry.insert(entry.end(), params.begin(), params.end());
    EXPECT_EQ(write(0x2004, 0x40100, entry), 0u);
    EXPECT_EQ(write(0x2004, 0x50100, Bytes(8)), 0x703u);
    log_->clear();
    // Tool 0 is refused with 0x700, and the table's message is logged as a channel 4 error.
    EXPECT_EQ(write(0x2004, 0x40000, entry), 0x700u);
    pause();
    EXPECT_TRUE(log_->contains("[error] Kanal4: ?: Invalid tool-index 0. Should be in range 1 to 255. in line ''"));
    const Karsto::ToolTable& tools = channel(4).processor->tools;
    EXPECT_EQ(tools.number(5), -2);
    EXPECT_EQ(tools.toolType(6), 10);
    EXPECT_EQ(tools.param(6, 5), 6.25);
    EXPECT_EQ(tools.number(1), 77);
    EXPECT_EQ(tools.param(1, 14), 14.0);
    EXPECT_EQ(tools.number(7), 0);
    EXPECT_TRUE(sim_->requests().back().indexOffset != 1 || sim_->requests().back().indexGroup != 0x2104)
        << "a runtime error is not written to the error word";
}

TEST_F(KernelRequestTest, IpolRulesAndMFunctionDescriptions) {
    EXPECT_EQ(write(0x2004, 0x53, int32s({2})), 0u);
    EXPECT_EQ(write(0x2004, 0x53, Bytes(3)), 0x705u);
    Bytes out;
    ASSERT_EQ(read(0x2004, 0x53, 4, out), 0u);
    EXPECT_EQ(int32Of(out), 2);
    EXPECT_EQ(read(0x2004, 0x53, 8, out), 0x705u);
    EXPECT_EQ(read(0x2004, 0x54, 4, out), 0x703u);
    EXPECT_EQ(read(0x2004, 0x60000, 4, out), 0x703u);

    // A 232-byte record whose first five int32 values are nr, hsk, 1, 0, -1, with zeros after
    // them.
    auto desc = [](int32_t nr, int32_t hsk) {
        Bytes record(232, 0);
        const Bytes head = int32s({nr, hsk, 1, 0, -1});
        std::copy(head.begin(), head.end(), record.begin());
        return record;
    };
    Bytes three;
    for (int32_t nr : {3, 8, 3}) {
        // Only the second record with nr 3 gets hsk 2. Replacing the first, it must be the one
        // found for nr 3.
        const Bytes one = desc(nr, nr == 3 && !three.empty() ? 2 : 1);
        three.insert(three.end(), one.begin(), one.end());
    }
    ASSERT_EQ(three.size(), 696u);
    EXPECT_EQ(write(0x2004, 0x11, three), 0u);
    pause();
    EXPECT_EQ(channel(4).mFuncDescs.size(), 2u) << "the later record with the same nr replaces the earlier";
    ASSERT_NE(channel(4).mFuncDesc(3), nullptr);
    EXPECT_EQ(channel(4).mFuncDesc(3)->hsk(), 2);
    EXPECT_TRUE(log_->contains("[debugKiIO] KernelInterfaceNc2: WRITE CHNPARMS MDEFSDESC"));
    resume();
    // 231 bytes, one short of a record, are refused with 0x705. The list has already been cleared,
    // as the check after it shows.
    EXPECT_EQ(write(0x2004, 0x11, Bytes(three.begin(), three.begin() + 231)), 0x705u);
    pause();
    EXPECT_TRUE(channel(4).mFuncDescs.empty()) << "emptied before the length check";
    resume();
    EXPECT_EQ(write(0x2004, 0x11, three), 0u);
    // An empty write is accepted and leaves the list empty, while ipolRules keeps the 2 written at
    // the start.
    EXPECT_EQ(write(0x2004, 0x11, Bytes()), 0u);
    pause();
    EXPECT_TRUE(channel(4).mFuncDescs.empty());
    EXPECT_EQ(channel(4).processor->ipolRules, 2);
}

// ---- common handling ---------------------------------------------------------------

TEST_F(KernelRequestTest, UnknownChannelsRangesAndAccess) {
    Bytes out;
    // Channel 5 was never initialised, so it is answered 0x702 in either group.
    EXPECT_EQ(read(0x2005, 0x53, 4, out), 0x702u);
    EXPECT_EQ(read(0x3005, 0x53, 4, out), 0x702u) << "the channel before the range";
    EXPECT_EQ(write(0x2305, 0x10000000, doubles({1.0})), 0x702u);
    // Group 0x2404 is not handled and is answered 0x703. The log gives its range in decimal: 9216
    // is 0x2400, and the read of 0x3004 logs 12288, which is 0x3000.
    EXPECT_EQ(write(0x2404, 0, int32s({0})), 0x703u);
    // 0x704 refuses the access: a write to 0x2104 and a read from 0x2204.
    EXPECT_EQ(write(0x2104, 3, int32s({0})), 0x704u);
    EXPECT_EQ(read(0x2204, 0, 4, out), 0x704u);
    EXPECT_EQ(read(0x3004, 0, 4, out), 0x703u);
    // Read-write is refused with 0x703 for this group, on a known or unknown channel alike, and
    // each refusal is logged once.
    EXPECT_EQ(readWrite(0x2004, 0x53, 4, int32s({0}), out), 0x703u);
    EXPECT_EQ(readWrite(0x2005, 0x53, 4, int32s({0}), out), 0x703u);
    pause();
    EXPECT_TRUE(log_->contains("[error] KernelInterfaceNc2::executeEventWrite: unhandeled groupRange=9216"));
    EXPECT_TRUE(log_->contains("[error] KernelInterfaceNc2::executeEventRead: unhandeled groupRange=12288"));
    EXPECT_TRUE(log_->contains(
        "[error] KernelInterfaceNc2executeEventRead: ZelError 0x702 answering read 0x2005 offset 0x53 length 4"));
    EXPECT_TRUE(log_->contains("[error] ZelError 0x704 answering write 0x2104 offset 0x3 length 4"));
    EXPECT_EQ(log_->count("[debugKiIO] KernelInterfaceNc2::executeEventReadwrite invokeId="), 2u);
    EXPECT_EQ(log_->count("[error] KernelInterfaceNc2::executeEventReadwrite: ZelError 0x703 answering read-write "
                          "0x2004 offset 0x53 read length 4 write length 4"),
              1u);
    EXPECT_EQ(log_->count("[error] KernelInterfaceNc2::executeEventReadwrite: ZelError 0x703 answering read-write "
                          "0x2005 offset 0x53 read length 4 write length 4"),
              1u);
    EXPECT_EQ(channel(4).processor->ipolRules, 0) << "refused requests change nothing";
}

// ---- channel state -----------------------------------------------------------------

TEST_F(KernelRequestTest, StateReads) {
    // A stopped and a finished task give the same code, 2.
    const struct {
        StackmachineState state;
        int32_t code;
    } states[] = {
        {StackmachineState::running, 5}, {StackmachineState::error, 12},   {StackmachineState::stopped, 2},
        {StackmachineState::finished, 2}, {StackmachineState::undefined, 1},
    };
    // Read with the loop paused: it would step a task said to be running.
    pause();
    for (const auto& s : states) {
        // The state is set directly because the loop is paused, and each read reports it as the
        // logged ITPSTATE.
        channel(9).task->state = s.state;
        const Answer answer = raw(ZelCommandId::read, 0x2109, 3, 4, {});
        ASSERT_EQ(answer.result, 0u);
        EXPECT_EQ(int32Of(answer.data), s.code) << static_cast<int>(s.state);
        EXPECT_TRUE(log_->contains("[debugKiIO] ZEL read ITPSTATE=" + std::to_string(s.code)));
    }
    channel(9).task->state = StackmachineState::undefined;
    resume();
    Bytes out;
    // With the state set back to undefined, these offsets all read 0.
    for (uint32_t offset : {0x01u, 0x08u, 0x700u}) {
        ASSERT_EQ(read(0x2109, offset, 4, out), 0u) << offset;
        EXPECT_EQ(int32Of(out), 0);
    }
    // Offset 0x10 gives the error's begin offset, or -1 when there is no error.
    ASSERT_EQ(read(0x2109, 0x10, 4, out), 0u);
    EXPECT_EQ(int32Of(out), -1) << "no error";
    paused([&] {
        Karsto::SourcePosition begin;
        begin.offset = 42;
        begin.inputOffset = 99;
        // The answer is 42 and not the input offset 99.
        channel(9).task->error = std::make_unique<Karsto::ExceptionRuntime>("boom", Karsto::SourceSpan(begin, begin));
    });
    ASSERT_EQ(read(0x2109, 0x10, 4, out), 0u);
    EXPECT_EQ(int32Of(out), 42) << "the offset in its own file";
    paused([&] { channel(9).task->error = std::make_unique<Karsto::ExceptionRuntime>("boom", Karsto::SourceSpan()); });
    ASSERT_EQ(read(0x2109, 0x10, 4, out), 0u);
    EXPECT_EQ(int32Of(out), -1) << "no valid span";

    // Offset 9 is refused as a state command; an 8-byte read of offset 3 is refused by length.
    EXPECT_EQ(read(0x2109, 9, 4, out), 0x703u);
    EXPECT_EQ(read(0x2109, 3, 8, out), 0x705u);
    pause();
    EXPECT_TRUE(log_->contains("[error] KernelInterfaceNc2executeEventRead: ZelError 0x703 answering read 0x2109 "
                               "offset 0x9 length 4: Invalid Channel State Command"));
}

TEST_F(KernelRequestTest, StateReadWrites) {
    const std::string path = dir_ + "/prog.jyx";
    std::ofstream(path) << "N10 G01 X1\nN20 X2\n";
    paused([&] {
        channel(4).processor->ipolRules = 2;
        channel(4).programLoad(path);
        channel(4).currentLine = 20;
    });
    Bytes out;
    // Input 1 picks modal record 1, and the 40-byte answer is the first 40 bytes of that record.
    ASSERT_EQ(readWrite(0x2104, 0x13, 40, int32s({1}), out), 0u);
    Bytes modal;
    paused([&] {
        const auto bytes = channel(4).processor->records.modalStateAt(1).bytes();
        modal.assign(bytes.begin(), bytes.begin() + 40);
    });
    EXPECT_EQ(out, modal);
    // A longer read length gets the whole record.
    for (const auto& [offset, size] : {std::pair{0x13u, 80u}, {0x14u, 80u}, {0x15u, 32u}, {0x12u, 268u}}) {
        const Answer answer = raw(ZelCommandId::readWrite, 0x2104, offset, 300, int32s({1}));
        EXPECT_EQ(answer.result, 0u) << offset;
        EXPECT_EQ(answer.data.size(), size) << offset;
    }
    ASSERT_EQ(readWrite(0x2104, 0x14, 4, int32s({1}), out), 0u);
    EXPECT_EQ(out.size(), 4u);

    // The answer is 268 bytes with the text from byte 8. That text is "N20 X2", the line set as
    // current, so one byte less is refused.
    ASSERT_EQ(readWrite(0x2104, 0x12, 268, int32s({11}), out), 0u);
    ASSERT_EQ(out.size(), 268u);
    EXPECT_EQ(int32Of(out, 0), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[8])), "N20 X2\n");
    EXPECT_EQ(readWrite(0x2104, 0x12, 267, int32s({11}), out), 0x705u);

    // Input -5 gives zeros. Input 3 gives the first line, 11 characters with a terminating zero in
    // the 12-byte answer.
    ASSERT_EQ(readWrite(0x2104, 0x11, 16, int32s({-5}), out), 0u);
    EXPECT_EQ(out, Bytes(16, 0));
    ASSERT_EQ(readWrite(0x2104, 0x11, 12, int32s({3}), out), 0u);
    EXPECT_EQ(out, text("N10 G01 X1\n", 12));
    ASSERT_EQ(readWrite(0x2104, 0x11, 10, int32s({3}), out), 0u);
    EXPECT_EQ(out, text("N10 G01 X1", 10)) << "no terminator when the text fills the answer";
    // The 10-character line needs 10 bytes, so 9 are refused. Input shorter than an int32 is
    // refused as well.
    EXPECT_EQ(readWrite(0x2104, 0x11, 9, int32s({3}), out), 0x705u);
    EXPECT_EQ(readWrite(0x2104, 0x11, 16, Bytes(2), out), 0x705u);
    // Unknown channel 5 is answered 0x4010 here, not the 0x702 that reads give.
    EXPECT_EQ(readWrite(0x2105, 0x11, 16, int32s({0}), out), 0x4010u);
    EXPECT_EQ(readWrite(0x2104, 0x16, 16, int32s({0}), out), 0x703u);
    pause();
    EXPECT_TRUE(log_->contains("[error] KernelInterfaceNc2::executeEventReadwrite: ZelError 0x4010 answering "
                               "read-write 0x2105 offset 0x11 read length 16 write length 4"));
}

// ---- I/O area ----------------------------------------------------------------------

TEST_F(KernelRequestTest, RParameters) {
    // R-parameter n is addressed at offset 0x10000000 + n, and a run of doubles writes consecutive
    // parameters.
    EXPECT_EQ(write(0x2304, 0x10000000 + 17, doubles({17.5})), 0u);
    EXPECT_EQ(write(0x2304, 0x10000000 + 905, doubles({9.25, -1.0})), 0u);
    // Through channel 9 this writes R997 to R999. Channel 4 then reads the same three values.
    EXPECT_EQ(write(0x2309, 0x10000000 + 997, doubles({1, 2, 3})), 0u);
    Bytes out;
    ASSERT_EQ(read(0x2309, 0x10000000 + 17, 8, out), 0u);
    EXPECT_EQ(doublesOf(out), std::vector<double>{0.0}) << "R17 is per channel";
    ASSERT_EQ(read(0x2309, 0x10000000 + 905, 16, out), 0u);
    EXPECT_EQ(doublesOf(out), (std::vector<double>{9.25, -1.0})) << "R905 is shared";
    ASSERT_EQ(read(0x2304, 0x10000000 + 997, 24, out), 0u);
    EXPECT_EQ(doublesOf(out), (std::vector<double>{1, 2, 3}));
    ASSERT_EQ(read(0x2304, 0x10000000 + 17, 8, out), 0u);
    EXPECT_EQ(doublesOf(out), std::vector<double>{17.5});

    // 32 bytes would run past R999. Zero and 12 bytes are refused for both read and write.
    for (uint32_t length : {32u, 0u, 12u}) {
        EXPECT_EQ(read(0x2304, 0x10000000 + 997, length, out), 0x705u) << length;
        EXPECT_EQ(write(0x2304, 0x10000000 + 997, Bytes(length)), 0x705u) << length;
    }
    // R1000 is past the end, and 0x0FFFFFFF is one below the R base.
    EXPECT_EQ(read(0x2304, 0x10000000 + 1000, 8, out), 0x703u);
    EXPECT_EQ(read(0x2304, 0x0FFFFFFF, 8, out), 0x703u);
    EXPECT_EQ(write(0x2304, 0x02, doubles({1.0})), 0x703u);
    pause();
    EXPECT_TRUE(log_->contains("[debugKiIO] KernelInterfaceNc2: R-Param write: R17=17.500000"));
    EXPECT_TRUE(log_->contains("[debugKiIO] KernelInterfaceNc2: R-Param read: R999=3.000000"));
    EXPECT_TRUE(log_->contains("[debugKiIO] KernelInterfaceNc2: WRITE CHNIOAREA"));
    // The machines see the values: cell of R17 of channel 4.
    EXPECT_EQ(controller_->sharedImage[static_cast<size_t>(link_->rParamCells.at(4017))], 17.5);
    // Key 9999 holds 3.0, the last value of the run written through channel 9.
    EXPECT_EQ(controller_->sharedImage[static_cast<size_t>(link_->rParamCells.at(9999))], 3.0);
    EXPECT_EQ(controller_->sharedImage[0], 0.0);
}

TEST_F(KernelRequestTest, AChannelWithoutRParametersIsRefused) {
    paused([&] {
        // As the console mode makes them: a channel that no initialisation declared.
        link_->channelAdd(new ChannelNc2(link_.get(), 6, "Kanal6", 100, 0));
    });
    Bytes out;
    EXPECT_EQ(write(0x2306, 0x10000000, doubles({5.0})), 0x703u);
    EXPECT_EQ(read(0x2306, 0x10000000, 8, out), 0x703u);
    pause();
    EXPECT_EQ(controller_->sharedImage[0], 0.0) << "cell 0 untouched";
}

TEST_F(KernelRequestTest, DisplayTexts) {
    Bytes out;
    // Thirty bytes is the least this read accepts. The text is padded with zeros up to the length
    // asked.
    ASSERT_EQ(read(0x2304, 0x01, 30, out), 0u);
    EXPECT_EQ(out, text("<DisplayText>", 30));
    ASSERT_EQ(read(0x2304, 0x01, 40, out), 0u);
    EXPECT_EQ(out, text("<DisplayText>", 40));
    EXPECT_EQ(read(0x2304, 0x01, 29, out), 0x705u);

    const std::string path = dir_ + "/disp.jyx";
    std::ofstream(path) << "N1 X1\nN2 X2\nN3 X3\nN4 X4\n";
    paused([&] { channel(4).programLoad(path); });
    // Input 7 gives the loaded program's first three lines, zero-padded to 32 bytes.
    ASSERT_EQ(readWrite(0x2304, 0x20000000, 32, int32s({7}), out), 0u);
    EXPECT_EQ(out, text("N1 X1\nN2 X2\nN3 X3\n", 32));
    ASSERT_EQ(readWrite(0x2304, 0x20000001, 30, int32s({-1}), out), 0u);
    EXPECT_EQ(out, Bytes(30, 0));
    // Channel 5 has no program and answers "---".
    ASSERT_EQ(readWrite(0x2305, 0x20000000, 30, int32s({0}), out), 0u);
    EXPECT_EQ(out, text("---", 30));
    paused([&] {
        Karsto::SourcePosition begin;
        begin.offset = 13; // "N3 X3" in its file
        begin.inputOffset = 0;
        channel(4).task->error = std::make_unique<Karsto::ExceptionRuntime>("boom", Karsto::SourceSpan(begin, begin));
    });
    // With an error set, the answer is the line where the error begins.
    ASSERT_EQ(readWrite(0x2304, 0x20000000, 30, int32s({0}), out), 0u);
    EXPECT_EQ(out, text("N3 X3\n", 30));
    EXPECT_EQ(readWrite(0x2304, 0x20000000, 29, int32s({0}), out), 0x705u);
    // A 29-byte answer, or 8 bytes of input, is refused with 0x705. Offset 0x20000002 is out of
    // range, answered 0x703 and logged.
    EXPECT_EQ(readWrite(0x2304, 0x20000000, 30, Bytes(8), out), 0x705u);
    EXPECT_EQ(readWrite(0x2304, 0x20000002, 30, int32s({0}), out), 0x703u);
    pause();
    EXPECT_TRUE(log_->contains("[error] KernelInterfaceNc2::executeEventReadwrite: GRPDISPTXT index out of range"));
}

// Reads the tool table refuses (tool 0, a run past tool 255, a parameter past 14) are
// answered 0x703 with the table's message; the requests behind them are executed.
TEST_F(KernelRequestTest, ReadsTheToolTableRefusesAreAnsweredAndThePassGoesOn) {
    const struct {
        uint32_t offset;
        uint32_t length;
        const char* line;
    } refused[] = {
        {0x40000, 120,
         "[error] KernelInterfaceNc2executeEventRead: ZelError 0x703 answering read 0x2004 offset 0x40000 length 120: "
         "Invalid tool-index 0. Should be in range 1 to 255."},
        {0x2FF00, 4,
         "[error] KernelInterfaceNc2executeEventRead: ZelError 0x703 answering read 0x2004 offset 0x2FF00 length 4: "
         "Invalid tool-index 256. Should be in range 1 to 255."},
        {0x30000, 2,
         "[error] KernelInterfaceNc2executeEventRead: ZelError 0x703 answering read 0x2004 offset 0x30000 length 2: "
         "Invalid tool-index 0. Should be in range 1 to 255."},
        {0x4010F, 8,
         "[error] KernelInterfaceNc2executeEventRead: ZelError 0x703 answering read 0x2004 offset 0x4010F length 8: "
         "Invalid parameter-index 15. Should be in range 1 to 14."},
    };
    Bytes out;
    for (const auto& r : refused) {
        EXPECT_EQ(read(0x2004, r.offset, r.length, out), 0x703u) << std::hex << r.offset;
        // Each refused read is followed by a write that is served. The last value written,
        // 0x4010F, is read back from R0's cell at the end.
        EXPECT_EQ(write(0x2304, 0x10000000, doubles({static_cast<double>(r.offset)})), 0u) << "the next request is served";
    }
    pause();
    for (const auto& r : refused) EXPECT_TRUE(log_->contains(r.line)) << r.line;
    // Only the four refusals are logged as errors.
    EXPECT_EQ(log_->count("[error]"), std::size(refused));
    EXPECT_EQ(controller_->sharedImage[static_cast<size_t>(link_->rParamCells.at(4000))], 0x4010F);
}

} // namespace
} // namespace KernelTest
