// The key file of the registry store: what a person sees in an editor, every type and
// byte kept through a write and a read, a hand-edited file read as meant, and a damaged
// or foreign one refused at the place of its first fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/platform/registry_file.h"

namespace Karsto {
namespace {

std::string text(const std::string& bytes) { return bytes + '\0'; }

std::vector<RegistryValue> readBack(const std::string& bytes) {
    std::vector<RegistryValue> values;
    KeyFileError error;
    EXPECT_TRUE(parseKeyFile(bytes, values, error)) << error.toString();
    return values;
}

TEST(RegistryFile, AKeyOfTextsReadsAsItIsMeant) {
    const std::vector<RegistryValue> values = {
        {"file", 1, text("C:\\jobs\\flange.jyx")},
        {"nif", 1, text("nc2")},
        {"registrySave", 1, text("")},
        {"mask", 4, std::string("\x05\x00\x00\x00", 4)},
        {"plain", 1, "no NUL"},
    };
    const std::string file = encodeKeyFile(values);
    EXPECT_EQ(file, "vordash registry key 1\n"
                    "# The values of one key of the registry store, one to a line:\n"
                    "#   \"name\" = \"text\"          a text (type 1), stored with a NUL after it\n"
                    "#   \"name\" = type:\"bytes\"    a value of any type (a number), its bytes as they are\n"
                    "# In quotes \\\\ stands for \\, \\\" for \" and \\xHH for the byte of two hex digits.\n"
                    "\"file\" = \"C:\\\\jobs\\\\flange.jyx\"\n"
                    "\"nif\" = \"nc2\"\n"
                    "\"registrySave\" = \"\"\n"
                    "\"mask\" = 4:\"\\x05\\x00\\x00\\x00\"\n"
                    "\"plain\" = 1:\"no NUL\"\n");
    EXPECT_EQ(readBack(file), values);
}

// Any name, type and bytes come back as they went in, each value on one line of the file,
// with no control character in it but the line ends.
TEST(RegistryFile, EveryTypeAndEveryByteComesBack) {
    std::string allBytes;
    for (int byte = 0; byte < 256; ++byte) allBytes += static_cast<char>(byte);
    const std::vector<RegistryValue> values = {
        {"", 1, text("the unnamed value")},
        {"quote \" and backslash \\", 1, text("\"\\\"")},
        {std::string("line\nbreak\r\ttab\0nul", 20), 0, ""},
        {"all bytes", 3, allBytes},
        {"texts with NULs", 1, std::string("a\0b\0\0", 5)},
        {"only a NUL", 1, std::string(1, '\0')},
        {"empty text", 1, ""},
        {"largest type", 4294967295u, "x"},
        {"UTF-8 shown as it is", 1, text("Fr\xC3\xA4ser \xE2\x82\xAC \xF0\x9F\x94\xA7")},
        // Lone, broken, overlong, surrogate and past-the-end sequences; a C1 control, the
        // line separator and a byte-order mark, which an editor would hide or break on.
        {"UTF-8 written as bytes", 1,
         text("\xC3 \xE2\x82 \xC0\x80 \xED\xA0\x80 \xF4\x90\x80\x80 \xC2\x85 \xE2\x80\xA8 \xEF\xBB\xBF \xFF")},
    };
    const std::string file = encodeKeyFile(values);
    EXPECT_EQ(readBack(file), values);
    EXPECT_EQ(static_cast<size_t>(std::count(file.begin(), file.end(), '\n')), 5 + values.size());
    EXPECT_TRUE(std::none_of(file.begin(), file.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\n') || byte == 0x7F;
    }));
    EXPECT_NE(file.find("\"Fr\xC3\xA4ser \xE2\x82\xAC \xF0\x9F\x94\xA7\""), std::string::npos);
    EXPECT_NE(file.find("\\xc2\\x85 \\xe2\\x80\\xa8 \\xef\\xbb\\xbf \\xff"), std::string::npos);
    EXPECT_TRUE(readBack(encodeKeyFile({})).empty());
}

// What an editor may leave: a byte-order mark, CR LF line ends, blanks and tabs around the
// words, comments, empty lines, hex digits in capitals, no line end after the last line.
TEST(RegistryFile, AFileChangedInAnEditorIsReadAsMeant) {
    const std::string file = "\xEF\xBB\xBFvordash registry key 1 \r\n"
                             "\r\n"
                             "  # the part program\r\n"
                             "\t\"file\"\t=\t\"a.jyx\"   # the one of today\r\n"
                             "\"mask\"=3:\"\\xAB\\x0c\" \r\n"
                             "   \r\n"
                             "\"nif\" = \"html\"";
    EXPECT_EQ(readBack(file), (std::vector<RegistryValue>{
                                {"file", 1, text("a.jyx")},
                                {"mask", 3, "\xAB\x0C"},
                                {"nif", 1, text("html")},
                            }));
}

// Each fault names its line and column and what is wrong, and no value is given back.
TEST(RegistryFile, ADamagedOrForeignFileIsRefusedAtItsFirstFault) {
    const std::string header = "vordash registry key 1\n";
    const std::string foreign = "the first line is not \"vordash registry key 1\": no key file of this store";
    const struct {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"", foreign},
        {"\n\"file\" = \"a\"\n", foreign},
        {"vordash registry key 2\n", foreign},
        {"[HKEY]\n\"file\" = \"a\"\n", foreign},
        {header + "file = \"a\"\n", "line 2, column 1: expected the value's name in quotes"},
        {header + "\"file\" \"a\"\n", "line 2, column 8: expected '=' after the value's name"},
        {header + "\"file\" =\n", "line 2, column 9: expected a text in quotes, or a type number, ':' and the bytes in quotes"},
        {header + "\"file\" = a.jyx\n", "line 2, column 10: expected a text in quotes, or a type number, ':' and the bytes in quotes"},
        {header + "\"file\" = \"a.jyx\n", "line 2, column 10: the quote opened here is not closed on its line"},
        {header + "\"file\" = \"a\" \"b\"\n", "line 2, column 14: unexpected text after the value"},
        {header + "\"file\" = \"a\\tb\"\n", "line 2, column 12: unknown escape: in quotes a backslash begins \\\\, \\\" or \\xHH"},
        {header + "\"file\" = \"a\\x4\"\n", "line 2, column 12: \\x needs two hexadecimal digits after it"},
        {header + "\"file\" = \"a\\xg0\"\n", "line 2, column 12: \\x needs two hexadecimal digits after it"},
        {header + "\"file\" = \"a\tb\"\n", "line 2, column 12: a control character stands in quotes: write it as \\xHH"},
        {header + std::string("\"fi\0le\" = \"a\"\n", 14), "line 2, column 4: a control character stands in quotes: write it as \\xHH"},
        {header + "\"file\" = \"a\rb\"\n", "line 2, column 12: a control character stands in quotes: write it as \\xHH"},
        {header + "\"mask\" = 4294967296:\"\"\n", "line 2, column 10: the type is no number from 0 to 4294967295"},
        {header + "\"mask\" = 4\"\"\n", "line 2, column 11: expected ':' after the type"},
        {header + "\"mask\" = 4:5\n", "line 2, column 12: expected the value's bytes in quotes after the type"},
        {header + "\"nif\" = \"a\"\n# note\n\"nif\" = 1:\"b\"\n", "line 4, column 1: the value \"nif\" was given before, on line 2"},
        {header + "\"" + std::string(70, 'n') + "\" = \"a\"\n\"" + std::string(70, 'n') + "\" = \"b\"\n",
         "line 3, column 1: the value \"" + std::string(64, 'n') + "\"... was given before, on line 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::vector<RegistryValue> values = {{"stale", 1, "x"}};
        KeyFileError error;
        EXPECT_FALSE(parseKeyFile(c.bytes, values, error));
        EXPECT_EQ(error.toString(), c.error);
        EXPECT_TRUE(values.empty());
    }
}

} // namespace
} // namespace Karsto
