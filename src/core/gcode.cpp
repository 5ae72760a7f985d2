#include "core/gcode.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/gprocessor.h"
#include "core/literals.h"
#include "core/stackmachine_interpreter.h"

namespace Karsto {

namespace {

// The word lists being handed on, one per CmdGcode execution under way on this thread:
// a processor that runs further blocks before it returns gets a list of their own for
// each. Names are assigned into strings kept from earlier blocks, so a block allocates
// nothing once the lists have grown.
class WordLists {
public:
    std::vector<GCodeWord>& enter() {
        if (depth_ == lists_.size()) lists_.emplace_back();
        return lists_[depth_++];
    }
    void leave() { --depth_; }

private:
    std::vector<std::vector<GCodeWord>> lists_;
    size_t depth_ = 0;
};

thread_local WordLists wordLists;

void fillNames(std::vector<GCodeWord>& words, int32_t count, const std::string& names) {
    words.resize(static_cast<size_t>(count));
    const char* name = names.c_str();
    for (GCodeWord& word : words) {
        // A loop runs the same blocks again and again: mostly the list holds the name. A
        // name is a letter or two, compared while it is measured rather than by calls;
        // a single letter, most of them, on its own short way.
        const std::string& held = word.name;
        if (name[0] != '\0' && name[1] == '\0') {
            if (held.size() != 1 || held[0] != name[0]) word.name.assign(name, 1);
            name += 2;
            continue;
        }
        size_t length = 0;
        bool same = true;
        for (; name[length] != '\0'; ++length) same = same && length < held.size() && held[length] == name[length];
        if (!same || held.size() != length) word.name.assign(name, length);
        name += length + 1;
    }
}

} // namespace

int32_t GCode::skipLevelOf(std::string_view digits) {
    const int64_t level = parseIntegerLiteral(std::string(digits), 10);
    return static_cast<int32_t>(static_cast<uint32_t>(level));
}

CmdGcode::CmdGcode(const GCode& block) : skipLevel_(block.skipLevel), count_(static_cast<int32_t>(block.words.size())) {
    for (const std::string& name : block.words) {
        names_ += name;
        names_ += '\0';
    }
}

std::vector<GCodeWord> CmdGcode::words() const {
    std::vector<GCodeWord> words;
    fillNames(words, count_, names_);
    return words;
}

void CmdGcode::execute(Stackmachine& machine) {
    onMachine(machine, [this](auto& m) {
        std::vector<GCodeWord>& words = wordLists.enter();
        struct Leave {
            ~Leave() { wordLists.leave(); }
        } leave;
        fillNames(words, count_, names_);
        // The last word's value lies on top: position 0 gets the first word of the line.
        for (size_t i = words.size(); i-- > 0;) words[i].value = m.popF64();
        m.executeGcode(skipLevel_, words);
    });
}

std::string CmdGcode::toString() const { return "Gcode " + std::to_string(count_); }

CodeItem* CmdGcode::clone() const { return withSpanOf(new CmdGcode(skipLevel_, count_, names_)); }

std::string gcodeBlockText(int32_t skipLevel, const std::vector<GCodeWord>& words) {
    std::string text;
    if (skipLevel >= 0) {
        text += '/';
        if (skipLevel >= 1) text += std::to_string(skipLevel);
        text += ' ';
    }
    // Room for the widest fixed-notation double: 309 integer digits, sign, point and
    // two decimals; a smaller buffer would cut the text of a huge value.
    char value[320];
    for (const GCodeWord& word : words) {
        std::snprintf(value, sizeof value, "%.2f", word.value);
        text += word.name;
        text += '=';
        text += value;
        text += ' ';
    }
    return text;
}

} // namespace Karsto
