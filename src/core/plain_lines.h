#pragma once
// A run of plain G-code lines kept as their source text until they run. A CAM program is
// millions of lines like "G1 X5 Y0 Z-0.18 F1300"; compiled, each would be an LREAL
// constant per word, a negation per minus and a G-code instruction, all alive at once.
// This instruction stands for exactly those items, in that order, and executes one of
// them per step, with the same values, pushes, pops, spans and errors: it reads each
// line from the compile's input when its turn comes and stays at its own pc until the
// last item of its last line. Where it stands between steps is the machine's StepCursor.
//
// The compile makes one only from lines that it has read as plain (checkPlainGcodeLine:
// words of numbers, comments, a skip mark evaluated as the block runs), whose numbers
// readPlainNumber takes, and from block lines of the same tokens as a line it compiled
// (a LineTemplate), with nothing but empty lines (plainGapLength: blanks, tabs, comments
// and line ends) between one line's line ends and the next line's first token. Its
// lines begin and end with a line of words. The program listing and the machine's
// traces show the items it stands for, numbered as if they stood in the program, so they
// read the same as those of the program with the lines compiled.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/code.h"

namespace Karsto {

class SourceText;
class Type;

// A token of a line taken through a template: its input offsets.
struct LineTemplateToken {
    uint32_t begin;
    uint32_t end;
};

// The items the compile made for one block line, standing for those of every line whose
// tokens are of the same kinds and, but for the numbers whose constants it makes anew,
// the same texts. Every item is an instruction that runs in the run's place, one step
// each (no jump, call, return, halt or native), the block's instruction last; each one's
// span is the stretch of some of the line's tokens, the block's span, or none. Made once,
// then shared, unchanged.
class LineTemplate {
public:
    enum class Spanned : uint8_t {
        none,   // no span
        tokens, // from the begin of token first to the end of token last
        empty,  // the empty stretch at the begin of token first
        block,  // from the begin of the line's first token to after its line ends
    };
    // A number's constant, made from its token's text with the compile's factory:
    // none (the item itself), an untyped integer literal of decimal digits, or a real
    // number of type realType.
    enum class Literal : uint8_t { none, integer, real };
    struct Item {
        Code item; // as made for the line the template was made from
        Spanned spanned = Spanned::none;
        uint16_t first = 0;
        uint16_t last = 0;
        Literal literal = Literal::none;
        const Type* realType = nullptr;
    };

    size_t tokenCount = 0; // of the line, its end last
    std::vector<Item> items;
};

class CmdPlainLines final : public Cmd {
public:
    // The lines from offset begin (the first word of the first line) to end (after the
    // last line's line ends) of source's expanded text, which must not change while the
    // instruction lives. negation: the LREAL negation the compile emits for a minus sign.
    CmdPlainLines(std::shared_ptr<const SourceText> source, uint32_t begin, uint32_t end, Code negation);

    // No kernel: a block may halt the machine, block it on a wait counter or move its
    // sections, so every item is stepped and a bounded run tests its bounds after each.
    void execute(Stackmachine& machine) override { executeItem(machine); }
    std::string toString() const override; // "PlainLines " + begin + "-" + end offsets
    CodeItem* clone() const override;
    // Each reads the lines again from the source.
    int64_t listedCount() const override;
    void appendListing(std::string& text) const override;
    ListedItem nextListed(Stackmachine& machine) const override;

    uint32_t end() const { return end_; }
    // Takes in the next line, which ends at end.
    void extendTo(uint32_t end) { end_ = end; }
    // Takes in the next line, from its first token at begin to end, as the items of the
    // template, their spans from the line's tokens (the last one its end), its literals'
    // constants made from their text. The line's end lies at most kTemplatedLineMax bytes
    // after begin: the tokens' offsets are kept within the line.
    static constexpr uint32_t kTemplatedLineMax = 0xFFFF;
    void extendWithTemplate(uint32_t begin, uint32_t end, std::shared_ptr<const LineTemplate> lineTemplate,
                            const std::vector<LineTemplateToken>& tokens);

    // A line of the run read through a template: where its tokens begin, which of the
    // run's templates, and where its tokens' offsets begin among the run's.
    struct TemplatedLine {
        uint32_t begin;
        uint32_t form;
        uint32_t tokens;
    };
    const std::vector<TemplatedLine>& templatedLines() const { return templated_; }
    const LineTemplate& templateOf(const TemplatedLine& line) const { return *templates_[line.form]; }
    // A templated line's token: its offsets from the line's begin.
    LineTemplateToken tokenOf(const TemplatedLine& line, size_t index) const {
        const uint16_t* offsets = tokenOffsets_.data() + line.tokens + 2 * index;
        return {line.begin + offsets[0], line.begin + offsets[1]};
    }

private:
    // Executes the next item: the first one of the first line when the machine does not
    // stand in this instruction yet.
    void executeItem(Stackmachine& machine) const;

    std::shared_ptr<const SourceText> source_;
    uint32_t begin_;
    uint32_t end_;
    Code negation_;
    std::vector<TemplatedLine> templated_; // in the order of the lines
    std::vector<std::shared_ptr<const LineTemplate>> templates_;
    // The templated lines' tokens, as the two offsets of each from its line's begin: 4
    // bytes a token, kept so that a line is not read by the scanner again as it runs.
    std::vector<uint16_t> tokenOffsets_;
};

} // namespace Karsto
