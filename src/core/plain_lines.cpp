#include "core/plain_lines.h"

#include <stdexcept>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/cmd_const.h"
#include "core/constant_factory.h"
#include "core/type.h"
#include "core/exception.h"
#include "core/gcode.h"
#include "core/gprocessor.h"
#include "core/plain_gcode_line.h"
#include "core/plain_gcode_line_read.h"
#include "core/source_text.h"
#include "core/stackmachine.h"
#include "core/stackmachine_interpreter.h"

namespace Karsto {

namespace {

// The templates a run looks among for a templated line's before it keeps another.
constexpr uint32_t kTemplatesLookedAt = 4;

bool isPlainLineEnd(char c) { return c == '\n' || c == '\r'; }
char lowerPlainLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One item of a line as the compile would emit it, with the offsets of its span.
enum class LineItem : uint8_t {
    push,        // the LREAL constant of a word's number, or a real literal's constant
    pushInteger, // an untyped integer literal's constant
    negate,      // the negation of a word's minus sign
    block,       // the G-code instruction: pops the values, executes the block
    item,        // an item of a line's template
};

// Small: a plain line's steps are made anew for each line as it runs.
struct LineStep {
    LineItem kind;
    bool spanned; // false: the item has no span
    uint32_t begin;
    uint32_t end;
    union {
        double value = 0.0; // of a push
        int64_t integer;    // of a pushInteger
        Cmd* command;       // of an item
    };
    const Type* type = nullptr; // of a push through a template: the constant's type
};

class PlainLinesCursor final : public StepCursor {
public:
    SourceSpan span() const override { return spanOf(steps[last]); }

    SourceSpan spanOf(const LineStep& step) const {
        if (!step.spanned) return SourceSpan();
        const SourcePosition begin = positionAt(step.begin);
        return SourceSpan(begin, positionAt(step.end));
    }

    // A block's span ends where the next line's block mostly begins: the position found
    // last is kept for the next span (a position depends on its source and offset alone).
    const SourcePosition& positionAt(uint32_t offset) const {
        if (offset != foundOffset || source != foundIn) {
            found = source->positionAt(static_cast<int32_t>(offset), hint);
            foundOffset = offset;
            foundIn = source;
        }
        return found;
    }

    const SourceText* source = nullptr;
    bool done = false;           // the last item of the last line was executed
    int32_t skipLevel = -1;      // of the current line's block
    uint32_t next = 0;           // where the line after the current one begins
    std::vector<LineStep> steps; // the current line's items
    size_t current = 0;          // the item the next step executes
    size_t last = 0;             // the item executed last
    int64_t executed = 0;        // items executed since the first one
    std::vector<GCodeWord> words;
    size_t nextTemplated = 0; // the run's next line read through a template
    mutable size_t hint = 0; // the source's line entry found last
    mutable SourcePosition found; // of foundOffset in foundIn
    mutable uint32_t foundOffset = 0;
    mutable const SourceText* foundIn = nullptr;
};

PlainLinesCursor& cursorOf(Stackmachine& machine) {
    StepCursor* cursor = machine.stepCursor.get();
    if (cursor == nullptr || typeid(*cursor) != typeid(PlainLinesCursor)) {
        machine.stepCursor = std::make_unique<PlainLinesCursor>();
        cursor = machine.stepCursor.get();
    }
    return static_cast<PlainLinesCursor&>(*cursor);
}

[[noreturn]] void failChangedLine() {
    throw std::logic_error("a plain G-code line no longer reads as one");
}

// The items of a line read through its template up to end: the template's, and for its
// literals their constants' values, read from the line's text.
void loadTemplatedLine(PlainLinesCursor& cursor, const CmdPlainLines& lines, const CmdPlainLines::TemplatedLine& line,
                       uint32_t end) {
    const std::string_view text = cursor.source->expandedText();
    const LineTemplate& form = lines.templateOf(line);
    // The line's end is its last token's; its line ends follow.
    const uint32_t lineEnd = lines.tokenOf(line, form.tokenCount - 1).begin;
    if (lineEnd > end) failChangedLine();
    size_t after = lineEnd;
    while (after < end && isPlainLineEnd(text[after])) ++after;
    cursor.steps.clear();
    for (const LineTemplate::Item& item : form.items) {
        LineStep step{LineItem::item, true, 0, 0, {}, nullptr};
        const LineTemplateToken first = lines.tokenOf(line, item.first);
        switch (item.spanned) {
        case LineTemplate::Spanned::none: step.spanned = false; break;
        case LineTemplate::Spanned::tokens:
            step.begin = first.begin;
            step.end = lines.tokenOf(line, item.last).end;
            break;
        case LineTemplate::Spanned::empty: step.begin = step.end = first.begin; break;
        case LineTemplate::Spanned::block:
            step.begin = line.begin;
            step.end = static_cast<uint32_t>(after);
            break;
        }
        const std::string_view literal = text.substr(first.begin, first.end - first.begin);
        switch (item.literal) {
        case LineTemplate::Literal::none: step.command = static_cast<Cmd*>(item.item.node()); break;
        case LineTemplate::Literal::integer:
            step.kind = LineItem::pushInteger;
            step.integer = integerLiteralValueOf(literal, 10);
            break;
        case LineTemplate::Literal::real:
            step.kind = LineItem::push;
            step.value = realNumberValueOf(literal);
            step.type = item.realType;
            break;
        }
        cursor.steps.push_back(step);
    }
    cursor.current = 0;
    cursor.last = 0;
    cursor.next = static_cast<uint32_t>(after);
}

// The items of the line at the cursor's next offset, up to end; the cursor then stands
// at its first item. Each word's items are made as the reader passes it.
void loadLine(PlainLinesCursor& cursor, const CmdPlainLines& lines, uint32_t end) {
    const std::string_view text = cursor.source->expandedText();
    if (end > text.size() || cursor.next > end) failChangedLine();
    // Empty lines may lie before the line's block: blanks, comments, line ends.
    const size_t begin = cursor.next + plainGapLength(std::string_view(text.data() + cursor.next, end - cursor.next));
    // The next line read through a template is this one when the gaps do not end before
    // its first token (they never pass a line's first word), or end before it on its own
    // line: at a comment the scanner reads and the gaps do not, such as "(*)".
    const std::vector<CmdPlainLines::TemplatedLine>& templated = lines.templatedLines();
    const auto onThisLine = [&](uint32_t first) {
        if (first <= begin) return true;
        const std::string_view before = text.substr(begin, first - begin);
        return before.find_first_of("\r\n") == std::string_view::npos;
    };
    if (cursor.nextTemplated < templated.size() && onThisLine(templated[cursor.nextTemplated].begin)) {
        const CmdPlainLines::TemplatedLine& line = templated[cursor.nextTemplated++];
        if (line.begin < cursor.next) failChangedLine();
        loadTemplatedLine(cursor, lines, line, end);
        return;
    }
    const std::string_view rest(text.data() + begin, end - begin);
    const auto at = [begin](size_t offset) { return static_cast<uint32_t>(begin + offset); };
    cursor.steps.clear();
    size_t count = 0;
    bool read = true; // every number as readPlainNumber takes it
    PlainSkipMark skip;
    const size_t length = readPlainLine(rest, kPlainSourceLine, skip, [&](const PlainGcodeWord& word) {
        double value = 0.0;
        read = read && readPlainNumber(rest.substr(word.numberBegin, word.numberEnd - word.numberBegin), value);
        cursor.steps.push_back({LineItem::push, true, at(word.numberBegin), at(word.numberEnd), {value}, nullptr});
        if (word.negated) cursor.steps.push_back({LineItem::negate, true, at(word.minus), at(word.numberEnd), {}, nullptr});
        if (count == cursor.words.size()) cursor.words.emplace_back();
        // The same lines come again and again: mostly the name is there already.
        std::string& name = cursor.words[count++].name;
        const char letter = lowerPlainLetter(rest[word.letter]);
        if (name.size() != 1 || name[0] != letter) name.assign(1, letter);
    });
    if (length == std::string_view::npos || count == 0 || !read) failChangedLine();
    cursor.words.resize(count);
    const size_t lineEnd = begin + length;
    size_t after = lineEnd;
    while (after < end && isPlainLineEnd(text[after])) ++after;
    // At the compile's length limit a level has no range error.
    if (skip.levelEnd - skip.levelBegin > kPlainNumberLengthMax) failChangedLine();
    cursor.skipLevel = skip.level(rest.substr(0, length));

    cursor.steps.push_back({LineItem::block, true, static_cast<uint32_t>(begin), static_cast<uint32_t>(after), {}, nullptr});
    cursor.current = 0;
    cursor.last = 0; // a trace may load the line before its first item runs: last stays in it
    cursor.next = static_cast<uint32_t>(after);
}

} // namespace

CmdPlainLines::CmdPlainLines(std::shared_ptr<const SourceText> source, uint32_t begin, uint32_t end,
                             Code negation)
    : source_(std::move(source)), begin_(begin), end_(end), negation_(std::move(negation)) {
    CodeNode* node = negation_.node();
    if (source_ == nullptr || node == nullptr || !node->isCmd())
        throw std::logic_error("plain lines need their source and a negation instruction");
}

namespace {

// The machine's cursor standing at the item the next step executes: the first one of the
// first line when the machine does not stand in this instruction yet.
PlainLinesCursor& cursorAtNext(Stackmachine& machine, const CmdPlainLines& lines, const SourceText* source,
                               uint32_t begin, uint32_t end) {
    PlainLinesCursor& cursor = cursorOf(machine);
    if (cursor.item != &lines || cursor.done) {
        cursor.item = &lines;
        cursor.source = source;
        cursor.done = false;
        cursor.next = begin;
        cursor.nextTemplated = 0;
        cursor.steps.clear();
        cursor.current = 0;
        cursor.executed = 0;
    }
    if (cursor.current == cursor.steps.size()) {
        try {
            loadLine(cursor, lines, end);
        } catch (...) {
            cursor.item = nullptr; // no item of it was executed: nothing to locate
            throw;
        }
    }
    return cursor;
}

// Reads the lines from begin to end, each in turn in a cursor of its own, for visit.
template <class Visit>
void forEachLine(const CmdPlainLines& lines, const SourceText* source, uint32_t begin, uint32_t end, Visit&& visit) {
    PlainLinesCursor cursor;
    cursor.source = source;
    cursor.next = begin;
    while (cursor.next < end) {
        loadLine(cursor, lines, end);
        visit(static_cast<const PlainLinesCursor&>(cursor));
    }
}

// The text of one item of the cursor's line as the compile would list it; negation is
// the instruction of a minus sign.
std::string itemText(const PlainLinesCursor& cursor, const LineStep& step, const Code& negation) {
    switch (step.kind) {
    case LineItem::push: {
        // The LREAL of a plain word, or the type a template's literal has.
        Cmd* constant = cmdConstForKind(step.type != nullptr ? step.type->kind() : TypeKind::Lreal)->fromReal(step.value);
        const Code held(constant);
        return constant->toString();
    }
    case LineItem::pushInteger: {
        Cmd* constant = cmdConstForKind(TypeKind::Liti)->fromInteger(step.integer);
        const Code held(constant);
        return constant->toString();
    }
    case LineItem::negate: return static_cast<const Cmd*>(negation.node())->toString();
    case LineItem::block: {
        GCode block(cursor.skipLevel, SourceSpan());
        for (const GCodeWord& word : cursor.words) block.addWord(word.name);
        return CmdGcode(block).toString();
    }
    case LineItem::item: return step.command->toString();
    }
    throw std::logic_error("a plain line's item of no kind");
}

} // namespace

namespace {

// Executes the cursor's next item on m (the machine, seen as its own class where
// onMachine knows it), the instruction lines standing at pc at; negation is the
// instruction of a minus sign.
template <class Machine>
void executeStep(Machine& m, PlainLinesCursor& cursor, const CmdPlainLines& lines, int64_t at, const Code& negation,
                 uint32_t end) {
    cursor.last = cursor.current;
    ++cursor.executed;
    const LineStep step = cursor.steps[cursor.current++];
    try {
        switch (step.kind) {
        // As the constants' instructions push their values.
        case LineItem::push: m.pushF64(step.value); break;
        case LineItem::pushInteger: m.pushS64(step.integer); break;
        case LineItem::negate: static_cast<Cmd*>(negation.node())->execute(m); break;
        case LineItem::block:
            // The last word's value lies on top: position 0 gets the first word of the line.
            for (size_t i = cursor.words.size(); i-- > 0;) cursor.words[i].value = m.popF64();
            m.executeGcode(cursor.skipLevel, cursor.words);
            break;
        case LineItem::item: step.command->execute(m); break;
        }
    } catch (ExceptionRuntime& error) {
        // The place of the item, as the step gives an item's own error.
        if (!error.span().valid) error.setSpan(cursor.span());
        cursor.item = nullptr;
        throw;
    } catch (...) {
        cursor.item = nullptr;
        throw;
    }
    if (cursor.item != &lines) return; // the block ended the program: the machine jumped to its end
    if (cursor.current == cursor.steps.size() && cursor.next >= end) {
        cursor.done = true; // on to the next instruction
        return;
    }
    m.stayAtItem(at); // the next item is this instruction's again
}

} // namespace

void CmdPlainLines::executeItem(Stackmachine& machine) const {
    // Between two items of one line the cursor is there already: only a PlainLinesCursor
    // ever stands in this instruction, so no type test and no load is needed for it.
    StepCursor* held = machine.stepCursor.get();
    auto* standing = static_cast<PlainLinesCursor*>(held);
    PlainLinesCursor& cursor = held != nullptr && held->item == this && !standing->done &&
                                       standing->current < standing->steps.size()
                                   ? *standing
                                   : cursorAtNext(machine, *this, source_.get(), begin_, end_);
    onMachine(machine, [&](auto& m) { executeStep(m, cursor, *this, m.getPc() - 1, negation_, end_); });
}

int64_t CmdPlainLines::listedCount() const {
    int64_t count = 0;
    forEachLine(*this, source_.get(), begin_, end_,
                [&count](const PlainLinesCursor& cursor) { count += static_cast<int64_t>(cursor.steps.size()); });
    return count;
}

void CmdPlainLines::appendListing(std::string& text) const {
    forEachLine(*this, source_.get(), begin_, end_, [this, &text](const PlainLinesCursor& cursor) {
        for (const LineStep& step : cursor.steps) {
            text += itemText(cursor, step, negation_);
            text += '\n';
        }
    });
}

ListedItem CmdPlainLines::nextListed(Stackmachine& machine) const {
    PlainLinesCursor* cursor = nullptr;
    try {
        cursor = &cursorAtNext(machine, *this, source_.get(), begin_, end_);
    } catch (const std::logic_error&) {
        return Cmd::nextListed(machine); // the step fails the same way, as this instruction
    }
    const LineStep& step = cursor->steps[cursor->current];
    return {cursor->executed, cursor->spanOf(step), itemText(*cursor, step, negation_)};
}

std::string CmdPlainLines::toString() const {
    return "PlainLines " + std::to_string(begin_) + "-" + std::to_string(end_);
}

void CmdPlainLines::extendWithTemplate(uint32_t begin, uint32_t end, std::shared_ptr<const LineTemplate> lineTemplate,
                                       const std::vector<LineTemplateToken>& tokens) {
    if (lineTemplate == nullptr || tokens.size() != lineTemplate->tokenCount || tokens.front().begin != begin ||
        tokens.back().end - begin > kTemplatedLineMax)
        throw std::logic_error("a templated line needs its template and its tokens, within its length");
    // The lines of one run mostly share a template or two: the last ones are looked at.
    auto form = static_cast<uint32_t>(templates_.size());
    for (uint32_t i = form; i-- > 0 && form - i <= kTemplatesLookedAt;) {
        if (templates_[i] == lineTemplate) {
            form = i;
            break;
        }
    }
    if (form == templates_.size()) templates_.push_back(std::move(lineTemplate));
    templated_.push_back({begin, form, static_cast<uint32_t>(tokenOffsets_.size())});
    for (const LineTemplateToken& token : tokens) {
        tokenOffsets_.push_back(static_cast<uint16_t>(token.begin - begin));
        tokenOffsets_.push_back(static_cast<uint16_t>(token.end - begin));
    }
    end_ = end;
}

CodeItem* CmdPlainLines::clone() const {
    auto* copy = new CmdPlainLines(source_, begin_, end_, negation_);
    copy->templated_ = templated_;
    copy->templates_ = templates_;
    copy->tokenOffsets_ = tokenOffsets_;
    return withSpanOf(copy);
}

} // namespace Karsto
