/*
 * Reads a directory of .jyx programs as test cases and checks each one. corpusFiles lists the
 * sources in sorted order, optionally leaving out the nc2 subtree, and corpusCaseName turns such a
 * path into an identifier. readCorpusCase loads a source, its optional .expected golden file and
 * the expectations written in its (* ... *) comments. checkCorpusCase runs the case with the
 * harness that the golden file selects and returns one message per mismatch, so an empty list
 * means the case passed.
 */
#include "support/corpus.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/type.h"

namespace Karsto::test {

namespace {

// Only spaces and tabs are trimmed; an all-blank text gives an empty string.
std::string trimmed(std::string text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::string upper(std::string text) {
    // The char goes to toupper as unsigned char, since a negative value other than EOF is
    // undefined there.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

HostExternal hostExternal(const std::string& declaration, const std::string& where) {
    // name : TYPE := value
    const size_t colon = declaration.find(':');
    // find(':') also finds the colon of ":=", so "x := 1" gives assign == colon and is rejected as
    // having no separate colon.
    const size_t assign = declaration.find(":=");
    if (colon == std::string::npos || assign == std::string::npos || assign <= colon)
        throw std::runtime_error(where + ": host declaration '" + declaration + "' is not 'name : TYPE := value'");
    HostExternal external;
    external.name = trimmed(declaration.substr(0, colon));
    const std::string type = upper(trimmed(declaration.substr(colon + 1, assign - colon - 1)));
    // Upper-casing lets true and false match in any case; "speed : LREAL := 2.5" gives name speed,
    // type LREAL and value 2.5.
    const std::string value = upper(trimmed(declaration.substr(assign + 2)));
    if (type == "LREAL")
        external.type = typeLreal;
    else if (type == "INT")
        external.type = typeInt;
    else if (type == "BOOL")
        external.type = typeBool;
    else
        throw std::runtime_error(where + ": host type '" + type + "' is not LREAL, INT or BOOL");
    // Booleans are held as 1.0 and 0.0; any other value goes to stod, which throws on text that is
    // not a number.
    if (value == "TRUE" || value == "FALSE")
        external.value = value == "TRUE" ? 1.0 : 0.0;
    else
        external.value = std::stod(value);
    return external;
}

} // namespace

std::vector<std::string> corpusFiles(const std::string& directory, KernelStreams streams) {
    std::vector<std::string> files;
    // A missing directory gives an empty list, not an error.
    if (!std::filesystem::is_directory(directory)) return files;
    // nc2/ holds the kernel-record streams, which the kernel link's tests run in a
    // kernel channel.
    const std::filesystem::path kernelStreams = std::filesystem::path(directory) / "nc2";
    for (auto it = std::filesystem::recursive_directory_iterator(directory);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const auto& entry = *it;
        // Only the nc2 directly under the corpus root is skipped, with its whole subtree; an nc2
        // deeper down is still walked.
        if (streams == KernelStreams::skipped && entry.is_directory() && entry.path() == kernelStreams) {
            it.disable_recursion_pending();
            continue;
        }
        if (entry.is_regular_file() && entry.path().extension() == ".jyx")
            files.push_back(std::filesystem::relative(entry.path(), directory).generic_string());
    }
    // Sorted, because the directory walk has no set order.
    std::sort(files.begin(), files.end());
    return files;
}

std::string corpusCaseName(const std::string& relativePath) {
    // The last four characters are cut, which presumes the .jyx ending; every other
    // non-alphanumeric becomes '_', so "loops/for-each.jyx" gives "loops_for_each".
    std::string name = relativePath.substr(0, relativePath.size() - std::string(".jyx").size());
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

CorpusCase readCorpusCase(const std::string& directory, const std::string& relativePath) {
    prepareLanguageRuntime(); // the host types
    CorpusCase c;
    c.name = relativePath.substr(0, relativePath.size() - std::string(".jyx").size());
    // Binary mode keeps the bytes exactly as stored.
    std::ifstream in(std::filesystem::path(directory) / relativePath, std::ios::binary);
    if (!in) throw std::runtime_error(relativePath + ": cannot open");
    std::ostringstream text;
    text << in.rdbuf();
    c.source = text.str();

    const std::filesystem::path expected =
        std::filesystem::path(directory) / (c.name + ".expected");
    // The golden file is optional; its presence later makes checkCorpusCase use runNcProgram.
    if (std::filesystem::is_regular_file(expected)) {
        std::ifstream golden(expected, std::ios::binary);
        std::ostringstream goldenText;
        goldenText << golden.rdbuf();
        c.golden = goldenText.str();
    }

    static const std::string forms[] = {"expect error:", "expect block:", "expect:", "host:"};
    size_t at = 0;
    while ((at = c.source.find("(*", at)) != std::string::npos) {
        const size_t close = c.source.find("*)", at + 2);
        // An unterminated comment ends the scan, and everything after it is ignored.
        if (close == std::string::npos) break;
        const std::string body = c.source.substr(at + 2, close - at - 2);
        at = close + 2;
        // Only the trimmed head is matched against the forms; the value is cut from the untrimmed
        // body.
        const std::string head = trimmed(body);
        for (const std::string& form : forms) {
            if (!head.starts_with(form)) continue;
            // One blank after the colon and one before "*)" frame the text.
            std::string value = body.substr(body.find(form) + form.size());
            if (value.starts_with(" ")) value.erase(0, 1);
            if (value.ends_with(" ")) value.pop_back();
            if (form == "expect error:")
                c.error = value;
            else if (form == "expect block:")
                c.blocks.push_back(value);
            else if (form == "expect:")
                c.output += value;
            else
                c.options.externals.push_back(hostExternal(value, relativePath));
            break;
        }
    }
    return c;
}

std::vector<std::string> checkCorpusCase(const CorpusCase& c) {
    std::vector<std::string> differences;
    // A case with a golden file runs through runNcProgram, any other through compileAndRun.
    const HarnessResult result = c.golden ? runNcProgram(c.source, c.options) : compileAndRun(c.source, c.options);
    if (c.error) {
        if (result.errorText() != *c.error)
            differences.push_back("error '" + result.errorText() + "', expected '" + *c.error + "'");
    } else {
        if (!result.ok()) differences.push_back("failed: " + result.errorText());
        // The stack must be back at kStackBottom only where the program actually ran.
        if (result.ran && result.sp != kStackBottom)
            differences.push_back("sp " + std::to_string(result.sp) + " at the end, expected 0x100000");
    }
    // Output is compared for error cases too, so a case expecting an error also fixes what was
    // written before it.
    if (result.output != c.output)
        differences.push_back("output '" + result.output + "', expected '" + c.output + "'");
    if (c.golden && result.ncText() != *c.golden)
        differences.push_back("commands:\n" + result.ncText() + "expected (" + c.name + ".expected):\n" + *c.golden);
    std::vector<std::string> blocks;
    for (const FakeProcessor::Block& block : result.blocks) blocks.push_back(blockText(block));
    // The block lists must match in count and order as well as in text.
    if (blocks != c.blocks) {
        std::string got, expected;
        for (const std::string& b : blocks) got += "\n  " + b;
        for (const std::string& b : c.blocks) expected += "\n  " + b;
        differences.push_back("blocks:" + got + "\nexpected:" + expected);
    }
    return differences;
}

} // namespace Karsto::test
