#include "gcode/ninterface_null.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/machine_test_support.h"
#include "frontend/scrambled_source.h"
#include "gcode/preview_page.h"
#include "gcode/preview_test_support.h"
#include "geometry/geo_helix.h"
#include "geometry/geo_line.h"
#include "geometry/ncmd.h"
#include "geometry/ncmd_test_support.h"
#include "support/byte_excerpt.h"
#include "support/child_process.h"
#include "support/directory_names.h"
#include "support/forced_named_files.h"
#include "support/scoped_env.h"

namespace Karsto::test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// One command of every kind but geometry, all from one valid block.
std::vector<std::unique_ptr<NCmd>> otherCommands() {
    const BlockOrigin origin{spanAt(1), 0.0};
    const BlockKey key{1, 0.0};
    const double from[] = {0.0};
    const double to[] = {1.0};
    const double q[NCmdUpdateaxes::kAxisCount] = {};
    static FixedAxes axes(1);
    std::vector<std::unique_ptr<NCmd>> commands;
    commands.push_back(std::make_unique<NCmdInterpolate>(&axes, from, to, 1.0, false, origin, key));
    commands.push_back(std::make_unique<NCmdWait>(1.0, origin, key));
    commands.push_back(std::make_unique<NCmdMFunc>(3.0, origin, key));
    commands.push_back(std::make_unique<NCmdAccurateStop>(origin, key));
    commands.push_back(std::make_unique<NCmdAutoAccurateStop>(0.5, origin, key));
    commands.push_back(std::make_unique<NCmdDelDtg>(origin, key));
    commands.push_back(std::make_unique<NCmdNc2Func>(Nc2FuncData(7), origin, key));
    commands.push_back(std::make_unique<NCmdHst>('s', 1200.0, origin, key));
    commands.push_back(std::make_unique<NCmdSync>(origin, key));
    commands.push_back(std::make_unique<NCmdQueryaxes>(origin, key));
    commands.push_back(std::make_unique<NCmdUpdateaxes>(Pose(), q, key));
    commands.push_back(std::make_unique<NCmdMsg>("hello", origin, key));
    return commands;
}

// A quarter circle of radius 0.1 from (0.1, 0, 0) to (0, 0.1, 0), of 2 samples. Its
// curve reaches x 6.1e-18, not 0, at its end.
std::unique_ptr<NCmdGeo> quarterArc(int32_t line) {
    return std::make_unique<NCmdGeo>(std::make_unique<GeoHelix>(
        Pose(0.1, 0, 0), Pose(0, 0.1, 0), Point3{0, 0, 0}, Point3{0, 0, 1}, FeedParams{10.0, 0.0},
        BlockOrigin{spanAt(line), 0.0}, BlockKey{1, 0.0}, M_PI / 2));
}

TEST(NInterfaceNull, WithoutPreviewKeepsNothingAndWritesNoPage) {
    SourceDir dir;
    NInterfaceNull output;
    output.outputFile = dir.path() + "p.jyx.html";
    output.cmdAdd(lineCommand({0, 0, 0}, {5, 0, 0}, {spanAt(1), 0.0}));
    for (auto& command : otherCommands()) output.cmdAdd(std::move(command));
    EXPECT_EQ(output.vertexCount(), 0);
    output.finish();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Reset keeps what was sampled for the page, whether the preview is on then or not, and
// the end still to be drawn.
TEST(NInterfaceNull, ResetKeepsWhatWasSampled) {
    for (bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "preview on" : "preview off");
        PreviewOutput page;
        page.output.cmdAdd(lineCommand({0, 0, 0}, {0.05, 0, 0}, {spanAt(4), 0.0}));
        page.output.previewOn = preview;
        page.output.reset();
        page.output.previewOn = true;
        page.output.cmdAdd(lineCommand({1, 0, 0}, {1.05, 0, 0}, {spanAt(5), 0.0}));
        const PageSamples samples = page.finish();
        EXPECT_EQ(samples.vertices, "\t\t0,  0,  0,\n\t\t0.05,  0,  0,\n\t\t1,  0,  0,\n\t\t1.05,  0,  0,\n");
        EXPECT_EQ(samples.lines, "\t\t3,\n\t\t3,\n\t\t4,\n\t\t4,\n");
    }
}

TEST(NInterfaceNull, SampleCountIsTruncatedAndBounded) {
    struct Case {
        double length;
        int32_t count;
    };
    const Case cases[] = {
        {0.0, 1},       {0.05, 1},       {0.0999, 1},    {0.1, 2},      {0.2, 3},
        {1.0, 11},      {-0.05, 0},      {-0.1, 0},      {-5.0, 0},     {99999.8, 999999},
        {99999.9, 1000000}, {1e7, 1000000}, {1e300, 1000000}, {kNaN, 0}, {kInf, 0},
        {-kInf, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(NInterfaceNull::sampleCount(c.length), c.count);
    }
}

// Parameters are i / count: an element's own samples stop short of its end, which is
// drawn once as the end point (here: before the jump back to 0, and at the page's end).
TEST(NInterfaceNull, SamplesLinesAtParametersOverCount) {
    PreviewOutput page;
    page.output.cmdAdd(lineCommand({0, 0, 0}, {0.05, 0, 0}, {spanAt(1), 0.0}));
    page.output.cmdAdd(lineCommand({0, 0, 0}, {1, 0, 0}, {spanAt(2), 0.0}));
    const std::vector<std::string> expected = {
        "\t\t0,  0,  0,",         "\t\t0.05,  0,  0,",      "\t\t0,  0,  0,",
        "\t\t0.0909091,  0,  0,", "\t\t0.181818,  0,  0,",  "\t\t0.272727,  0,  0,",
        "\t\t0.363636,  0,  0,",  "\t\t0.454545,  0,  0,",  "\t\t0.545455,  0,  0,",
        "\t\t0.636364,  0,  0,",  "\t\t0.727273,  0,  0,",  "\t\t0.818182,  0,  0,",
        "\t\t0.909091,  0,  0,",  "\t\t1,  0,  0,",
    };
    const PageSamples samples = page.finish();
    EXPECT_EQ(linesOf(samples.vertices), expected);
    std::string lines = "\t\t0,\n\t\t0,\n";
    for (int i = 0; i < 12; ++i) lines += "\t\t1,\n";
    EXPECT_EQ(samples.lines, lines);
}

// Six significant digits, negative and large coordinates in the shorter notation. (A
// line of no length: its one sample, then its end at the same place.)
TEST(NInterfaceNull, VertexNumbersUseTheDefaultStreamFormat) {
    PreviewOutput page;
    page.output.cmdAdd(lineCommand({-1.5, 1234567.0, 1e-7}, {-1.5, 1234567.0, 1e-7}, {spanAt(1), 0.0}));
    EXPECT_EQ(page.finish().vertices, "\t\t-1.5,  1.23457e+06,  1e-07,\n\t\t-1.5,  1.23457e+06,  1e-07,\n");
}

// The vertex numbers are exactly what to_chars writes for "%g" with six digits, also
// where the written form is made without it: near ties of the seventh digit, at the
// decade bounds, where rounding carries into the next decade, and across the magnitudes
// of both notations.
TEST(NInterfaceNull, VertexNumbersAreToCharsGeneralSix) {
    const auto reference = [](double value) {
        char text[32];
        return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr);
    };
    const auto written = [](double value) {
        char text[32];
        return std::string(text, NInterfaceNull::appendNumber(text, text + sizeof text, value));
    };
    std::vector<double> values = {0.0, -0.0, kInf, -kInf, kNaN, 1.0, -1.0, 0.5, 100000.5, 100001.5,
                                  123456.5, 999999.5, 999999.4, 99999.95, 99999.949, 9.999995,
                                  0.1234565, 1e-4, -1e-4, 9.9999949e-5, 9.99995e-5, 1e6, 1e-5,
                                  12.5, 0.000100001, 2.675, 1.0000005, 1.0000015, 5e-324, 1e300};
    for (double decade = 1e-6; decade < 1e8; decade *= 10.0) {
        for (double at : {decade, std::nextafter(decade, 0.0), std::nextafter(decade, 1e9)}) {
            values.push_back(at);
            values.push_back(-at);
        }
    }
    // A sweep of mantissas over the decades, with and without a seventh digit of 5.
    uint64_t state = 88172645463325252ull;
    for (int i = 0; i < 200000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double mantissa = 1.0 + static_cast<double>(state % 9000000) / 1e6;
        const double decade = std::pow(10.0, static_cast<double>(static_cast<int>(state >> 40) % 14 - 7));
        values.push_back(mantissa * decade);
        values.push_back(-(std::round(mantissa * 1e6) + 0.5) / 1e6 * decade);
    }
    for (double value : values) EXPECT_EQ(written(value), reference(value)) << value;
}

TEST(NInterfaceNull, ArcsAreSampledAlongTheirCurve) {
    PreviewOutput page;
    // A quarter circle of radius 10 about the origin: length 15.708, 158 samples and
    // the end.
    auto arc = std::make_unique<GeoHelix>(Pose(10, 0, 0), Point3{0, 0, 0}, Point3{0, 0, 1},
                                          M_PI / 2, 0.0, FeedParams{10.0, 0.0},
                                          BlockOrigin{spanAt(2), 0.0}, BlockKey{1, 0.0});
    page.output.cmdAdd(std::make_unique<NCmdGeo>(std::move(arc)));
    const PageSamples samples = page.finish();
    const std::vector<std::string> vertices = linesOf(samples.vertices);
    ASSERT_EQ(vertices.size(), 159u);
    EXPECT_EQ(vertices.front(), "\t\t10,  0,  0,");
    double endX = 1, endY = 0;
    ASSERT_EQ(std::sscanf(vertices.back().c_str(), " %lf, %lf,", &endX, &endY), 2);
    EXPECT_NEAR(endX, 0.0, 1e-12);
    EXPECT_EQ(endY, 10.0);
    for (const std::string& line : vertices) {
        double x = 0, y = 0, z = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), " %lf, %lf, %lf,", &x, &y, &z), 3) << line;
        EXPECT_NEAR(std::hypot(x, y), 10.0, 1e-4) << line;
        EXPECT_GE(y, 0.0) << line;
    }
    EXPECT_EQ(countOf(samples.lines, "\t\t1,\n"), 159u);
}

TEST(NInterfaceNull, OnlyGeometryIsSampled) {
    PreviewOutput page;
    page.output.cmdAdd(lineCommand({0, 0, 0}, {0.05, 0, 0}, {spanAt(1), 0.0}));
    for (auto& command : otherCommands()) page.output.cmdAdd(std::move(command));
    page.output.cmdAdd(lineCommand({1, 0, 0}, {1, 0.05, 0}, {spanAt(2), 0.0}));
    const PageSamples samples = page.finish();
    EXPECT_EQ(samples.vertices, "\t\t0,  0,  0,\n\t\t0.05,  0,  0,\n\t\t1,  0,  0,\n\t\t1,  0.05,  0,\n");
    EXPECT_EQ(samples.lines, "\t\t0,\n\t\t0,\n\t\t1,\n\t\t1,\n");
}

// An element without a valid origin is drawn but highlights no line, its end too; one
// that is too long to sample, or not finite, adds nothing and does not end the path.
TEST(NInterfaceNull, InvalidOriginsAndUnsampledLengths) {
    PreviewOutput page;
    page.output.cmdAdd(lineCommand({0, 0, 0}, {0.1, 0, 0}));
    page.output.cmdAdd(lineCommand({0, 0, 0}, {kNaN, 0, 0}, {spanAt(1), 0.0}));
    page.output.cmdAdd(lineCommand({0, 0, 0}, {kInf, 0, 0}, {spanAt(1), 0.0}));
    page.output.cmdAdd(lineCommand({-1e308, 0, 0}, {1e308, 0, 0}, {spanAt(1), 0.0}));
    const PageSamples samples = page.finish();
    EXPECT_EQ(samples.vertices, "\t\t0,  0,  0,\n\t\t0.05,  0,  0,\n\t\t0.1,  0,  0,\n");
    EXPECT_EQ(samples.lines, "\t\t-2,\n\t\t-2,\n\t\t-2,\n");
}

// An element's end is drawn where the path does not go on from it: before an element
// that starts elsewhere and at the page's end, with the line of the element it ends.
// Elements that meet draw their common point once, compared by the exact end the
// element was given: an arc's curve reaches its end only to rounding.
TEST(NInterfaceNull, AnEndIsDrawnWhereThePathDoesNotGoOnFromIt) {
    using Commands = std::vector<std::unique_ptr<NCmd>>;
    struct Case {
        const char* name;
        Commands (*path)();
        std::string vertices;
        std::string lines;
    };
    const Case cases[] = {
        {"lines that meet",
         [] {
             Commands c;
             c.push_back(lineCommand({0, 0, 0}, {0.1, 0, 0}, {spanAt(1), 0.0}));
             c.push_back(lineCommand({0.1, 0, 0}, {0.1, 0.1, 0}, {spanAt(2), 0.0}));
             return c;
         },
         "0,  0,  0|0.05,  0,  0|0.1,  0,  0|0.1,  0.05,  0|0.1,  0.1,  0", "0|0|1|1|1"},
        {"a jump",
         [] {
             Commands c;
             c.push_back(lineCommand({0, 0, 0}, {0.1, 0, 0}, {spanAt(1), 0.0}));
             c.push_back(lineCommand({1, 0, 0}, {1, 0.1, 0}, {spanAt(2), 0.0}));
             return c;
         },
         "0,  0,  0|0.05,  0,  0|0.1,  0,  0|1,  0,  0|1,  0.05,  0|1,  0.1,  0", "0|0|0|1|1|1"},
        {"a jump too small to be seen in the text",
         [] {
             Commands c;
             c.push_back(lineCommand({0, 0, 0}, {0.1, 0, 0}, {spanAt(1), 0.0}));
             c.push_back(lineCommand({0.1, 0, 1e-9}, {0.2, 0, 1e-9}, {spanAt(2), 0.0}));
             return c;
         },
         "0,  0,  0|0.05,  0,  0|0.1,  0,  0|0.1,  0,  1e-09|0.15,  0,  1e-09|0.2,  0,  1e-09", "0|0|0|1|1|1"},
        {"an arc, then a line from its end",
         [] {
             Commands c;
             c.push_back(quarterArc(1));
             c.push_back(lineCommand({0, 0.1, 0}, {0, 0.2, 0}, {spanAt(2), 0.0}));
             return c;
         },
         "0.1,  0,  0|0.0707107,  0.0707107,  0|0,  0.1,  0|0,  0.15,  0|0,  0.2,  0", "0|0|1|1|1"},
        {"an arc ends the path",
         [] {
             Commands c;
             c.push_back(quarterArc(3));
             return c;
         },
         "0.1,  0,  0|0.0707107,  0.0707107,  0|0,  0.1,  0", "2|2|2"},
        {"a, b and c are not drawn: a change of them is no jump",
         [] {
             Commands c;
             c.push_back(std::make_unique<NCmdGeo>(std::make_unique<GeoLine>(
                 Pose(0, 0, 0, 0, 0, 0), Pose(0.1, 0, 0, 0, 0, 0), FeedParams{10.0, 0.0},
                 BlockOrigin{spanAt(1), 0.0}, BlockKey{1, 0.0})));
             c.push_back(std::make_unique<NCmdGeo>(std::make_unique<GeoLine>(
                 Pose(0.1, 0, 0, 90, 1, 2), Pose(0.1, 0.1, 0, 90, 1, 2), FeedParams{10.0, 0.0},
                 BlockOrigin{spanAt(2), 0.0}, BlockKey{1, 0.0})));
             return c;
         },
         "0,  0,  0|0.05,  0,  0|0.1,  0,  0|0.1,  0.05,  0|0.1,  0.1,  0", "0|0|1|1|1"},
        {"an element not drawn between two that meet",
         [] {
             Commands c;
             c.push_back(lineCommand({0, 0, 0}, {0.1, 0, 0}, {spanAt(1), 0.0}));
             c.push_back(lineCommand({3, 0, 0}, {kNaN, 0, 0}, {spanAt(2), 0.0}));
             c.push_back(lineCommand({0.1, 0, 0}, {0.1, 0.1, 0}, {spanAt(3), 0.0}));
             return c;
         },
         "0,  0,  0|0.05,  0,  0|0.1,  0,  0|0.1,  0.05,  0|0.1,  0.1,  0", "0|0|2|2|2"},
    };
    // "a|b" as the page writes it: "\t\ta,\n\t\tb,\n".
    const auto pageText = [](const std::string& items) {
        std::string text;
        std::istringstream in(items);
        for (std::string item; std::getline(in, item, '|');) text += "\t\t" + item + ",\n";
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewOutput page;
        for (auto& command : c.path()) page.output.cmdAdd(std::move(command));
        const PageSamples samples = page.finish();
        EXPECT_EQ(samples.vertices, pageText(c.vertices));
        EXPECT_EQ(samples.lines, pageText(c.lines));
    }
}

// The path of a program ends where the program's path ends: a rapid, then a line, draw
// their samples, the rapid's end once (as the line's start) and the line's end last.
TEST(NInterfaceNull, ThePageOfAProgramEndsAtItsEnd) {
    PreviewProgram program({{"main.jyx", "G0 X2\nG1 Y1 F100\nM30\n"}});
    ASSERT_EQ(program.run(), "");
    const std::vector<std::string> vertices = program.vertexLines();
    const std::vector<std::string> lines = program.lineInfo();
    ASSERT_EQ(vertices.size(), 21u + 11u + 1u);
    ASSERT_EQ(lines.size(), vertices.size());
    EXPECT_EQ(vertices[20], "\t\t1.90476,  0,  0,"); // 20 / 21 of the rapid
    EXPECT_EQ(vertices[21], "\t\t2,  0,  0,");
    EXPECT_EQ(lines[20], "\t\t0,");
    EXPECT_EQ(lines[21], "\t\t1,");
    EXPECT_EQ(vertices.back(), "\t\t2,  1,  0,");
    EXPECT_EQ(lines.back(), "\t\t1,");
    EXPECT_EQ(std::count(vertices.begin(), vertices.end(), "\t\t2,  0,  0,"), 1);
}

TEST(NInterfaceNull, PageOfASingleLine) {
    PreviewProgram program({{"main.jyx", "G1 X0.2\n"}});
    // The page replaces whatever the file held.
    program.dir.write("main.jyx.html", std::string(100000, 'x'));
    ASSERT_EQ(program.run(), "");
    const std::string page = program.page();
    EXPECT_EQ(countOf(page, "<title>JYX Interpreter</title>"), 1u);
    const std::string vertices = "/* VERTICES_START */\n\t\t0,  0,  0,\n\t\t0.0666667,  0,  0,\n"
                                 "\t\t0.133333,  0,  0,\n\t\t0.2,  0,  0,\n\t]; /* VERTICES_END */\n\t\n\n"
                                 "\tlineinfo = [\n\t\t0,\n\t\t0,\n\t\t0,\n\t\t0,\n\t];";
    EXPECT_EQ(countOf(page, vertices), 1u);
    EXPECT_TRUE(endsWith(page, "<div class='jyxline' id='jyxline_0'>G1&nbsp;X0&#46;2&nbsp;</div>\n"
                               "<div class='jyxline' id='jyxline_1'>&nbsp;</div>\n"
                               "<div class='jyxline' id='jyxline_2'></div></div>\n</body>\n</html>\n"))
        << page.substr(page.size() > 300 ? page.size() - 300 : 0);
    EXPECT_EQ(page.find(std::string(10, 'x')), std::string::npos);
}

// The head, the arrays and the fixed texts in the order the page needs them.
TEST(NInterfaceNull, PageIsHeadArraysMiddleListingEnd) {
    PreviewProgram program({{"main.jyx", "G1 X0.2\n"}});
    ASSERT_EQ(program.run(), "");
    const std::string page = program.page();
    std::ostringstream listing;
    writeListing(listing, program.input.listing());
    const std::string expected = std::string(previewPageHead()) +
                                 "\t\t0,  0,  0,\n\t\t0.0666667,  0,  0,\n\t\t0.133333,  0,  0,\n\t\t0.2,  0,  0,\n" +
                                 std::string(kPreviewBetweenArrays) + "\t\t0,\n\t\t0,\n\t\t0,\n\t\t0,\n" +
                                 std::string(previewPageMiddle()) + listing.str() +
                                 std::string(kPreviewPageEnd);
    EXPECT_TRUE(sameBytes(page, expected));
    EXPECT_TRUE(endsWith(std::string(previewPageHead()), "/* VERTICES_START */\n"));
}

// The line of a sample counts the line feeds before its block in the expanded text, so
// the highlight lands on the listing line that shows the block, includes or not.
TEST(NInterfaceNull, LineIndexesFollowTheIncludeExpandedListing) {
    PreviewProgram program({{"main.jyx", "G1 X1\n#include \"sub.jyx\"\nG1 Y1\n"},
                            {"sub.jyx", "G1 X2\n"}});
    ASSERT_EQ(program.run(), "");
    // 11 samples each; the moves meet, and the last one's end ends the path.
    std::vector<std::string> expected;
    for (const char* index : {"\t\t0,", "\t\t1,", "\t\t3,"}) expected.insert(expected.end(), 11, index);
    expected.push_back("\t\t3,");
    EXPECT_EQ(program.lineInfo(), expected);
    const std::string page = program.page();
    EXPECT_NE(page.find("<div class='jyxline' id='jyxline_1'>G1&nbsp;X2&nbsp;</div>"), std::string::npos);
    EXPECT_NE(page.find("<div class='jyxline' id='jyxline_3'>G1&nbsp;Y1&nbsp;</div>"), std::string::npos);
}

TEST(NInterfaceNull, ScrambledIncludesNeverReachThePage) {
    PreviewProgram program({{"main.jyx", "G1 X1\n#include \"sub.jyx\"\nG1 Y1\n"},
                            {"sub.jyx", scrambleSource("G1 X2 (* Q7secret *)\n", 99)}});
    ASSERT_EQ(program.run(), "");
    std::vector<std::string> expected;
    for (const char* index : {"\t\t0,", "\t\t1,", "\t\t3,"}) expected.insert(expected.end(), 11, index);
    expected.push_back("\t\t3,");
    EXPECT_EQ(program.lineInfo(), expected);
    const std::string page = program.page();
    std::string stars;
    for (int i = 0; i < 20; ++i) stars += "&#42;";
    EXPECT_NE(page.find("<div class='jyxline' id='jyxline_1'>" + stars + "&nbsp;</div>"), std::string::npos);
    EXPECT_EQ(page.find("Q7secret"), std::string::npos);
    EXPECT_EQ(page.find("X2"), std::string::npos);
    EXPECT_NE(page.find("<div class='jyxline' id='jyxline_3'>G1&nbsp;Y1&nbsp;</div>"), std::string::npos);
}

// The listing shows the program: the blocks of a run file are drawn at the line of the
// runfile() call that ran them (in the include-expanded listing), and what the program
// does after the call at its own lines again, a built-in's move among it.
TEST(NInterfaceNull, RunFileBlocksAreDrawnAtTheirCall) {
    // 8 lines, 6 moves from x 1: 91 + 101 + 101 + 101 + 51 + 51 samples. Every move
    // starts where the one before ends; the last one's end ends the path.
    const std::string runFile = "G1 X10 F100\nG1 Y10\n\nG1 X0\n\nG1 Y0\nG1 X5\nG1 Y5\n";
    const std::string after = "{movebezier3(5, 6, 0, 5, 5.3, 0, 5, 5.6, 0);}\nG1 Y1\n";
    struct Case {
        const char* name;
        std::string main;
        std::string include;
        // Listing lines (from 0) of the first move, the call, the built-in's move and the last.
        int32_t lines[4];
    };
    const Case cases[] = {
        {"in the main file", "(* a run file *)\nG0 X1\n{runfile('sub.nc');}\n" + after, "", {1, 2, 3, 4}},
        // The directive's line holds the include's text, then its own line end.
        {"in an include", "(* main *)\nG0 X1\n#include \"inc.jyx\"\n" + after,
         "(* a run file *)\n{runfile('sub.nc');}\n", {1, 3, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewProgram program({{"main.jyx", c.main}, {"inc.jyx", c.include}, {"sub.nc", runFile}});
        ASSERT_EQ(program.run(), "");
        // The listing lines in the order drawn, each with its number of samples.
        std::vector<std::pair<std::string, size_t>> runs;
        for (const std::string& line : program.lineInfo()) {
            if (runs.empty() || runs.back().first != line) runs.emplace_back(line, 0);
            ++runs.back().second;
        }
        const auto index = [](int32_t line) { return "\t\t" + std::to_string(line) + ","; };
        ASSERT_EQ(runs.size(), 4u) << ::testing::PrintToString(runs);
        EXPECT_EQ(runs[0], std::make_pair(index(c.lines[0]), size_t{11}));
        EXPECT_EQ(runs[1], std::make_pair(index(c.lines[1]), size_t{496}));
        EXPECT_EQ(runs[2].first, index(c.lines[2]));
        EXPECT_EQ(runs[3], std::make_pair(index(c.lines[3]), size_t{51 + 1}));
    }
}

// The page belongs to the program's end: a run that fails writes none, and leaves a page
// of an earlier run as it was.
TEST(NInterfaceNull, ARunThatFailsWritesNoPage) {
    PreviewProgram program({{"main.jyx", "G1 X1\nW1\n"}});
    EXPECT_EQ(program.run(), program.dir.path() + "main.jyx: 2.1-2.5: Invalid address letter 'w'");
    EXPECT_EQ(program.output.vertexCount(), 11);
    EXPECT_FALSE(std::filesystem::exists(program.output.outputFile));
    program.dir.write("main.jyx.html", "earlier");
    EXPECT_NE(program.run(), "");
    EXPECT_TRUE(sameBytes(program.page(), "earlier"));
}

// Without a source the page has an empty listing and samples fall back to their line.
// The file holds the page whole, byte for byte, and no temporary file stays beside it.
TEST(NInterfaceNull, PageWithoutASource) {
    SourceDir dir;
    NInterfaceNull output;
    output.previewOn = true;
    output.outputFile = dir.path() + "p.html";
    output.cmdAdd(lineCommand({0, 0, 0}, {0.05, 0, 0}, {spanAt(7), 0.0}));
    output.finish();
    EXPECT_FALSE(output.pageFailed());
    std::string expected(previewPageHead());
    expected += "\t\t0,  0,  0,\n\t\t0.05,  0,  0,\n";
    expected += kPreviewBetweenArrays;
    expected += "\t\t6,\n\t\t6,\n";
    expected += previewPageMiddle();
    expected += "<div class='jyxline' id='jyxline_0'></div>";
    expected += kPreviewPageEnd;
    EXPECT_TRUE(sameBytes(readFile(output.outputFile), expected));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"p.html"});
}

// A page that cannot be written leaves no file and an error line with the system's
// reason, and says so to its owner.
TEST(NInterfaceNull, APageThatCannotBeWrittenIsReportedAndLeavesNoFile) {
    SourceDir dir;
    std::filesystem::create_directory(dir.path() + "taken");
    std::filesystem::create_directory(dir.path() + "locked");
    std::filesystem::permissions(dir.path() + "locked", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
    struct Case {
        std::string name;
        const char* reason;
    };
    std::vector<Case> cases = {
        {dir.path() + "missing/p.html", "No such file or directory"}, // cannot be opened
        {dir.path() + "taken", "Is a directory"},                     // cannot replace a directory
    };
    // The owner's permissions bind everyone but the superuser.
    if (::geteuid() != 0) cases.push_back({dir.path() + "locked/p.html", "Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log({LogLevel::error, LogLevel::warning, LogLevel::info});
        NInterfaceNull output;
        output.previewOn = true;
        output.outputFile = c.name;
        output.cmdAdd(lineCommand({0, 0, 0}, {1, 0, 0}, {spanAt(1), 0.0}));
        output.finish();
        EXPECT_TRUE(output.pageFailed());
        EXPECT_EQ(log.lines, std::vector<std::string>{"[error] Can not write preview page '" + c.name + "': " +
                                                      c.reason});
    }
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"locked", "taken"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "taken"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "locked"));
}

// A page cut short by the file-size limit (in a child process, with the limit's signal
// ignored, so the write fails instead) never takes the place of the earlier page. The
// write fails while the path is sampled; the samples after it, a reset and the end of
// the page change nothing, and the one error line tells the first failure.
TEST(NInterfaceNull, APageCutByTheFileSizeLimitLeavesTheEarlierPage) {
    SourceDir dir;
    const std::string name = dir.path() + "p.html";
    dir.write("p.html", "earlier");
    const std::string expectedLine = "[error] Can not write preview page '" + name + "': File too large";
    // The child reports through its exit code only: 0 when finish failed as it must.
    const int code = exitCodeOfChild([&]() -> int {
        // Each end leaves at once: no destructor of the output runs in the child.
        LogCapture log({LogLevel::error});
        NInterfaceNull output;
        output.previewOn = true;
        output.outputFile = name;
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        output.cmdAdd(lineCommand({0, 0, 0}, {1000, 0, 0}, {spanAt(1), 0.0})); // 10001 samples, 200 KB
        output.reset();
        output.cmdAdd(lineCommand({0, 0, 0}, {100, 0, 0}, {spanAt(2), 0.0}));
        output.finish();
        if (!output.pageFailed()) ::_exit(1);
        ::_exit(log.lines == std::vector<std::string>{expectedLine} ? 0 : 2);
    });
    EXPECT_EQ(code, 0) << "1: finish did not fail, 2: not the one error line, 3: no limit, -1: ended otherwise";
    EXPECT_TRUE(sameBytes(readFile(name), "earlier"));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"p.html"});
}

// Two outputs of one page (two channels of one program): each writes a temporary file of
// its own and renames only that, so both succeed, nothing is left beside the page, and
// the page is the one finished last, whole.
TEST(NInterfaceNull, TwoWritersOfOnePageEachFinishTheirOwn) {
    SourceDir dir;
    const std::string name = dir.path() + "p.html";
    LogCapture log({LogLevel::error, LogLevel::warning});
    NInterfaceNull first;
    NInterfaceNull second;
    for (NInterfaceNull* output : {&first, &second}) {
        output->previewOn = true;
        output->outputFile = name;
    }
    // Interleaved as two channels run: both pages are open at once.
    first.cmdAdd(lineCommand({0, 0, 0}, {100, 0, 0}, {spanAt(1), 0.0}));
    second.cmdAdd(lineCommand({0, 0, 0}, {0, 50, 0}, {spanAt(2), 0.0}));
    first.cmdAdd(lineCommand({100, 0, 0}, {100, 100, 0}, {spanAt(3), 0.0}));
    EXPECT_TRUE(namesIn(dir.path()).empty()) << "both pages are written without a name";
    first.finish();
    EXPECT_FALSE(first.pageFailed());
    const std::string firstPage = readFile(name);
    second.finish();
    EXPECT_FALSE(second.pageFailed());
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"p.html"});
    const std::string secondPage = readFile(name);
    // The samples of each page's elements and the end of its path.
    EXPECT_EQ(linesOf(pageSamples(firstPage).vertices).size(), 1001u + 1001u + 1u);
    EXPECT_EQ(linesOf(pageSamples(secondPage).vertices).size(), 501u + 1u);
    EXPECT_TRUE(endsWith(secondPage, std::string(kPreviewPageEnd)));
}

// The line-info scratch file goes to TMPDIR when that is set, else beside the page, and
// never outlives the page: it has no name there, also where it is made under one. A
// scratch file that cannot be made, or whose name cannot be removed, fails the page with
// the directory's name, and leaves no page.
TEST(NInterfaceNull, TheScratchFileOfLineInfoGoesToTmpdirOrBesideThePage) {
    SourceDir dir;
    std::filesystem::create_directory(dir.path() + "scratch");
    const std::string name = dir.path() + "p.html";
    const auto draw = [&](NInterfaceNull& output) {
        output.previewOn = true;
        output.outputFile = name;
        output.cmdAdd(lineCommand({0, 0, 0}, {10, 0, 0}, {spanAt(1), 0.0}));
        output.finish();
    };
    const std::string missing = dir.path() + "none";
    for (const bool named : {false, true}) {
        const test::ForcedNamedTemporaryFiles way(named);
        for (const char* tmpdir : {static_cast<const char*>(nullptr), "", "scratch"}) {
            const std::string directory = tmpdir != nullptr && *tmpdir != '\0' ? dir.path() + tmpdir : "";
            SCOPED_TRACE(std::string(named ? "named, " : "unnamed, ") + (tmpdir == nullptr ? "unset" : tmpdir));
            ScopedEnv env("TMPDIR", tmpdir == nullptr ? nullptr : (*tmpdir != '\0' ? directory.c_str() : ""));
            LogCapture log({LogLevel::error});
            NInterfaceNull output;
            draw(output);
            EXPECT_FALSE(output.pageFailed());
            EXPECT_TRUE(log.lines.empty());
            EXPECT_EQ(linesOf(pageSamples(readFile(name)).lines).size(), 101u + 1u);
            EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"p.html", "scratch"}));
            EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "scratch"));
        }
    }
    struct Failure {
        const char* name;
        std::string tmpdir;
        int removal; // the error of the scratch name's removal, 0: removed
        const char* reason;
    };
    const Failure failures[] = {
        {"no directory", missing, 0, "No such file or directory"},
        {"a name that stays", dir.path() + "scratch", EACCES, "Permission denied"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        const test::ForcedNamedTemporaryFiles way(f.removal != 0);
        if (f.removal != 0) failNextScratchRemoval(f.removal);
        ScopedEnv env("TMPDIR", f.tmpdir.c_str());
        LogCapture log({LogLevel::error});
        std::filesystem::remove(name);
        NInterfaceNull output;
        draw(output);
        EXPECT_TRUE(output.pageFailed());
        EXPECT_EQ(log.lines, std::vector<std::string>{"[error] Can not write preview page '" + name +
                                                      "': scratch file in '" + f.tmpdir + "' failed: " + f.reason});
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"scratch"});
    }
}

// A page whose run failed is never finished: its temporary file goes with the output.
TEST(NInterfaceNull, APageNeverFinishedLeavesNoFile) {
    SourceDir dir;
    {
        NInterfaceNull output;
        output.previewOn = true;
        output.outputFile = dir.path() + "p.html";
        output.cmdAdd(lineCommand({0, 0, 0}, {1000, 0, 0}, {spanAt(1), 0.0}));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The page takes vertices up to its limit and then none: what it holds is the start of
// the page without a limit, byte for byte, and the one warning names the block of the
// first vertex left out. An end vertex counts and belongs to the element it ends; a
// page that just takes the whole path draws it without a warning.
TEST(NInterfaceNull, APageStopsDrawingAtItsVertexLimit) {
    // Blocks of 11 samples (lines of length 1): 1 and 2 meet, 3 starts elsewhere, 4
    // meets it. Vertices 0-10 are block 1's, 11-21 block 2's and 22 its end, 23-33
    // block 3's, 34-44 block 4's and 45 its end.
    const auto draw = [](NInterfaceNull& output) {
        output.cmdAdd(lineCommand({0, 0, 0}, {1, 0, 0}, {spanAt(1), 0.0}));
        output.cmdAdd(lineCommand({1, 0, 0}, {2, 0, 0}, {spanAt(2), 0.0}));
        output.cmdAdd(lineCommand({5, 0, 0}, {6, 0, 0}, {spanAt(3), 0.0}));
        output.cmdAdd(lineCommand({6, 0, 0}, {7, 0, 0}, {spanAt(4), 0.0}));
    };
    PreviewOutput unlimited;
    draw(unlimited.output);
    const PageSamples all = unlimited.finish();
    const std::vector<std::string> allVertices = linesOf(all.vertices);
    const std::vector<std::string> allLines = linesOf(all.lines);
    ASSERT_EQ(allVertices.size(), 46u);
    EXPECT_EQ(allVertices[22], "\t\t2,  0,  0,");
    EXPECT_EQ(allVertices[45], "\t\t7,  0,  0,");

    struct Case {
        int64_t limit;
        int stoppingBlock; // 0: no warning
    };
    const Case cases[] = {
        {47, 0}, {46, 0},
        {45, 4}, // block 4 fills the page: the path's end is left out when the page ends
        {40, 4},
        {34, 4}, // block 3 fills the page, and block 4's first sample is left out
        {23, 3},
        {22, 2}, // block 2 fills the page: its end, needed before block 3, is left out
        {15, 2},
        {11, 2}, // block 1 fills the page; block 2 meets it, its first sample is left out
        {1, 1},  {0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        LogCapture log({LogLevel::error, LogLevel::warning});
        PreviewOutput page;
        page.output.vertexLimit = c.limit;
        draw(page.output);
        const PageSamples samples = page.finish();
        const auto drawn = static_cast<ptrdiff_t>(std::min<int64_t>(c.limit, 46));
        EXPECT_EQ(linesOf(samples.vertices),
                  std::vector<std::string>(allVertices.begin(), allVertices.begin() + drawn));
        EXPECT_EQ(linesOf(samples.lines), std::vector<std::string>(allLines.begin(), allLines.begin() + drawn));
        std::vector<std::string> warnings;
        if (c.stoppingBlock != 0)
            warnings.push_back("[warning] " + spanAt(c.stoppingBlock).toString() + ": Preview page '" +
                               page.output.outputFile + "' stops drawing here, at its limit of " +
                               std::to_string(c.limit) + " vertices");
        EXPECT_EQ(log.lines, warnings);
        EXPECT_FALSE(page.output.pageFailed());
    }
}

// A finished page leaves nothing to the next: not the end of its path, nor the block
// whose end the limit left out, nor the warning given.
TEST(NInterfaceNull, ThePageAfterAFinishedOneStartsClean) {
    LogCapture log({LogLevel::error, LogLevel::warning});
    PreviewOutput page;
    page.output.vertexLimit = 1;
    page.output.cmdAdd(lineCommand({0, 0, 0}, {0.05, 0, 0}, {spanAt(1), 0.0}));
    EXPECT_EQ(page.finish().vertices, "\t\t0,  0,  0,\n");
    // Starts elsewhere: the first page's end would come first if it were still pending.
    page.output.cmdAdd(lineCommand({5, 0, 0}, {5.05, 0, 0}, {spanAt(2), 0.0}));
    const PageSamples second = page.finish();
    EXPECT_EQ(second.vertices, "\t\t5,  0,  0,\n");
    EXPECT_EQ(second.lines, "\t\t1,\n");
    std::vector<std::string> warnings;
    for (int block : {1, 2})
        warnings.push_back("[warning] " + spanAt(block).toString() + ": Preview page '" + page.output.outputFile +
                           "' stops drawing here, at its limit of 1 vertices");
    EXPECT_EQ(log.lines, warnings);
}

// However long the path, the page stops at its limit, and the memory of the run does not
// grow with the page: it is written as it is made. A path of 40,000 km (one million
// samples an element) against a limit of two million vertices: a page of some 40 MB,
// which a run held whole in memory before it was written.
TEST(NInterfaceNull, AKilometresLongPathKeepsPageAndMemoryBounded) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "G0 Z1000000\nG0 Z-1000000\n";
    PreviewProgram program({{"long.jyx", text}});
    constexpr int64_t kLimit = 2'000'000;
    program.output.vertexLimit = kLimit;
    // The peak resident size is counted afresh from here (writing 5 resets it).
    const auto residentKb = [](const char* field) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
        return -1LL;
    };
    const bool peakReset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
    const long long before = residentKb("VmRSS:");
    LogCapture log({LogLevel::error, LogLevel::warning});
    ASSERT_EQ(program.run(), "");
    const long long peak = residentKb("VmHWM:");

    EXPECT_EQ(program.output.vertexCount(), 0); // the page is written: a new one starts
    // Each element is at its most samples: two fill the page, and it stops at the third.
    EXPECT_EQ(log.lines, std::vector<std::string>{"[warning] " + program.dir.path() +
                                                  "long.jyx: 3.1-4.1: Preview page '" + program.output.outputFile +
                                                  "' stops drawing here, at its limit of 2000000 vertices"});
    // At most 40 bytes a vertex with its line info ("\t\t0,  0,  -999999,\n", "\t\t0,\n"),
    // the fixed text and the listing.
    const auto size = static_cast<int64_t>(std::filesystem::file_size(program.output.outputFile));
    EXPECT_GT(size, kLimit * 20);
    EXPECT_LT(size, kLimit * 40 + 64 * 1024);
    const PageSamples samples = pageSamples(program.page());
    EXPECT_EQ(countOf(samples.vertices, "\n"), static_cast<size_t>(kLimit));
    EXPECT_EQ(countOf(samples.lines, "\t\t0,\n"), static_cast<size_t>(kLimit / 2));
    EXPECT_EQ(countOf(samples.lines, "\t\t1,\n"), static_cast<size_t>(kLimit / 2));
    if (!peakReset || before < 0) GTEST_SKIP() << "the peak resident size cannot be reset here";
    EXPECT_LT(peak - before, 8 * 1024) << "kB grown while the page of " << size << " bytes was written";
}

TEST(PreviewListing, RendersEveryByteSafely) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string open0 = "<div class='jyxline' id='jyxline_0'>";
    const Case cases[] = {
        {"", open0 + "</div>"},
        {"aZ09", open0 + "aZ09</div>"},
        {"a b\tc", open0 + "a&nbsp;b&nbsp;&nbsp;&nbsp;&nbsp;c</div>"},
        {"x\r\ny\n", open0 + "x&nbsp;</div>\n<div class='jyxline' id='jyxline_1'>y&nbsp;</div>\n"
                             "<div class='jyxline' id='jyxline_2'></div>"},
        {"<a>&\"'", open0 + "&#60;a&#62;&#38;&#34;&#39;</div>"},
        {"\xC3\xA4\xFF", open0 + "&#195;&#164;&#255;</div>"},
        {std::string("\0\x7f", 2), open0 + "&#0;&#127;</div>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ostringstream out;
        writeListing(out, c.text);
        EXPECT_EQ(out.str(), c.expected);
    }
}

// Line n carries the id jyxline_n however long the listing is, across the pieces in
// which it is written.
TEST(PreviewListing, LongListingsKeepTheirLineNumbers) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "G1 X" + std::to_string(i) + "\n";
    std::ostringstream out;
    writeListing(out, text);
    const std::string page = out.str();
    EXPECT_EQ(countOf(page, "<div class='jyxline'"), 20001u);
    EXPECT_NE(page.find("<div class='jyxline' id='jyxline_12345'>G1&nbsp;X12345&nbsp;</div>\n"),
              std::string::npos);
    EXPECT_TRUE(endsWith(page, "<div class='jyxline' id='jyxline_20000'></div>"));
}

} // namespace
} // namespace Karsto::test
