// Lines taken straight from their text against the same lines parsed and walked. Any
// bytes, loaded from a file as the compile driver loads its input, are compiled three
// times: walked word by word, evaluated as parsed with the lines the parser reads from
// the text compiled (blocks of numbers, of G-code expressions and of words in braces of
// any expression, read from their tokens through the parse tables, with skip marks and
// comments, and empty lines), and with plain lines kept as their text and read as they
// run. All must end in the same compile error, or compile to the same listing (the
// walked and the compiled one item by item with spans, the one kept as text as it lists
// the items its lines stand for; label ids counted from each compile's first) and run
// alike on a channel's interpreter up to the step bound: the same blocks with their
// values and spans, the same run-time error at the same place, the same steps and stack. Every comment the plain-line reader passes
// over is checked against the scanner's own reading of it: the same length, or none where
// the scanner's reading could reach past a line end.
//
// Input: the bytes of a source file.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/code.h"
#include "core/exception.h"
#include "core/machine_test_support.h"
#include "core/memory.h"
#include "core/plain_gcode_line.h"
#include "core/program.h"
#include "core/stackmachine_interpreter.h"
#include "core/type.h"
#include "core/variable.h"
#include "evaluator/jyx_compiler.h"
#include "frontend/scanner.h"
#include "frontend/scanner_input.h"
#include "fuzz_support.h"
#include "language_support.h"

namespace Karsto::Fuzz {
namespace {

constexpr int64_t kStepBound = 100000;

std::string spanText(const SourceSpan& span) {
    if (!span.valid) return "(none)";
    return span.toString() + " @" + std::to_string(span.begin.inputOffset) + "-" + std::to_string(span.end.inputOffset);
}

// The outcome of one compile and run, as text.
enum class Compile { walked, compacted, fromText };

// Label ids as counted from first, the first id the compile could make.
std::string renumbered(const std::string& text, int32_t first) {
    static const std::regex label("Label (-?[0-9]+)");
    std::string out;
    auto from = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), label), end; it != end; ++it) {
        out.append(from, text.cbegin() + it->position()).append("Label #" + std::to_string(std::stoi(it->str(1)) - first));
        from = text.cbegin() + it->position() + it->length();
    }
    return out.append(from, text.cend());
}

// The listing as CodeLinked::toString gives it, and, with spans, each item's text and span
// (the items plain lines stand for are no items of their own).
std::string listingOf(const CodeLinked& linked, int32_t firstLabel, bool spans) {
    if (!spans) return renumbered(linked.toString(), firstLabel);
    std::string text;
    for (int64_t i = 0; i < linked.size(); ++i) {
        const CodeItem* item = linked.item(i);
        text += renumbered(item->toString(), firstLabel) + " @ " + spanText(item->span()) + "\n";
    }
    return text;
}

// items: the listing with spans, of a compile that keeps no line as text.
std::string outcomeOf(const ScannerInputFile& loaded, Compile compile, int64_t& plainLineItems,
                      int64_t& linesFromText, std::string& items) {
    // A copy per compile, read from its start; it outlives the program, which reads it.
    ScannerInputFile input(loaded);
    MemoryShared shared;
    Variable r1(&shared, "r1", typeLreal, flagBit(VariableFlags::HOST_DECLARED), VariableAccess::NONE);
    std::vector<uint64_t> cells(static_cast<size_t>(shared.size()), 0);
    Scanner scanner(&input);
    scanner.mode = ScannerMode::gcode;
    CodeLinked linked;
    const int32_t firstLabel = Label().id() + 1;
    {
        JyxCompiler parser(&scanner);
        parser.compactLiteralBlocks = compile != Compile::walked;
        // The input outlives the program here: the pointer need not own it.
        if (compile == Compile::fromText) parser.plainLineSource = std::shared_ptr<const ScannerInputFile>(std::shared_ptr<void>(), &input);
        parser.symbols.variables->declare("r1", &r1);
        try {
            parser.parse();
            linesFromText = parser.linesFromText;
            require(parser.program != nullptr, "a parse without a program");
            linked = CodeLinked(parser.program->code);
        } catch (const Parser::Exception& error) {
            return std::string("syntax: ") + error.what();
        } catch (const ExceptionKarsto& error) {
            return std::string("compile: ") + error.what();
        }
    }
    plainLineItems = 0;
    for (int64_t i = 0; i < linked.size(); ++i)
        if (linked.item(i)->toString().starts_with("PlainLines ")) ++plainLineItems;
    test::FakeProcessor processor;
    StackmachineInterpreter machine(&processor);
    machine.setSharedArea(cells.data(), static_cast<int64_t>(cells.size()), sharedNamesOf({&r1}));
    machine.loadProgram(linked);
    if (compile != Compile::fromText) items = listingOf(linked, firstLabel, true);
    std::string outcome = listingOf(linked, firstLabel, false) + "---\n";
    try {
        for (int64_t steps = 0; steps < kStepBound && machine.isRunning() && machine.getPc() < machine.program.size();
             ++steps)
            machine.step();
    } catch (const ExceptionRuntime& error) {
        outcome += std::string("run: ") + error.what() + " " + spanText(error.span()) + "\n";
    }
    for (const test::FakeProcessor::Block& block : processor.blocks) {
        outcome += std::to_string(block.skipLevel);
        for (const GCodeWord& word : block.words) outcome += " " + word.name + "=" + std::to_string(word.value);
        (outcome += ' ') += spanText(block.span) + "\n";
    }
    return outcome + "steps " + std::to_string(machine.stepCount) + " sp " + std::to_string(machine.getSp()) + "\n";
}

// The reader's length of a comment at text's start against the scanner's: the same, or
// none where the scanner's reading could go on past a line end (a comment that does, or
// a nested one still open there).
void checkComment(std::string_view text, size_t at) {
    const size_t read = plainCommentLength(text);
    const Scanner::Match match = Scanner::match(text, ScannerMode::gcode);
    const bool comment = match.kind == TokenKind::skip && match.mode == ScannerMode::gcode && match.length > 1;
    const auto scanned = static_cast<size_t>(comment ? match.length : 0);
    if (read == scanned) return;
    const bool lineEnd = text.find_first_of("\r\n") != std::string_view::npos;
    require(read == 0 && (text.substr(0, scanned).find_first_of("\r\n") != std::string_view::npos ||
                          (text.starts_with("(*") && lineEnd)),
            "a comment at offset %zu read as %zu bytes, scanned as %zu", at, read, scanned);
}

// Wherever the text could hold a comment: the rest of the text, and the rest of its line.
void checkComments(std::string_view text) {
    for (size_t at = text.find_first_of("(/"); at != std::string_view::npos; at = text.find_first_of("(/", at + 1)) {
        const std::string_view rest = text.substr(at);
        checkComment(rest, at);
        checkComment(rest.substr(0, rest.find_first_of("\r\n")), at);
    }
}

int64_t plainLineItemsSeen = 0;
int64_t linesFromTextSeen = 0;

void report() {
    std::fprintf(stderr, "plain_lines: %lld instructions of plain lines made, %lld lines taken from their text\n",
                 static_cast<long long>(plainLineItemsSeen), static_cast<long long>(linesFromTextSeen));
}

} // namespace
} // namespace Karsto::Fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Karsto::Fuzz::prepareLanguage();
    Karsto::Fuzz::reportAtExit(Karsto::Fuzz::report);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Karsto;
    using namespace Karsto::Fuzz;
    const std::shared_ptr<ScannerInputFile> input = loadedInput(data, size);
    if (!input) return 0; // a file the loader refuses is compiled neither way
    checkComments(input->expandedText());
    int64_t walkedItems = 0;
    int64_t compiledItems = 0;
    int64_t textItems = 0;
    int64_t walkedLines = 0;
    int64_t compiledLines = 0;
    int64_t textLines = 0;
    std::string walkedListing;
    std::string compiledListing;
    std::string textListing;
    const std::string walked = outcomeOf(*input, Compile::walked, walkedItems, walkedLines, walkedListing);
    const std::string compiled = outcomeOf(*input, Compile::compacted, compiledItems, compiledLines, compiledListing);
    const std::string fromText = outcomeOf(*input, Compile::fromText, textItems, textLines, textListing);
    require(walkedItems == 0 && compiledItems == 0, "plain lines kept as text without a source");
    require(walkedLines == 0, "lines taken from their text by a parse that evaluates nothing ahead");
    plainLineItemsSeen += textItems;
    linesFromTextSeen += compiledLines;
    require(compiledListing == walkedListing, "lines compiled from the text list otherwise:\n%s\n---\n%s",
            compiledListing.c_str(), walkedListing.c_str());
    require(compiled == walked, "plain lines compiled from the text run otherwise:\n%s\n---\n%s", compiled.c_str(),
            walked.c_str());
    require(fromText == compiled, "plain lines kept as text run otherwise:\n%s\n---\n%s", fromText.c_str(),
            compiled.c_str());
    return 0;
}
