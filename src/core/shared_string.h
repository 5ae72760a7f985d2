#pragma once
// An immutable string whose copies share one block: a copy costs a count increment
// instead of an allocation. Source positions hold their file names this way, since a
// name is copied into every token, syntax-tree node, instruction and error. Reads and
// comparisons see exactly the bytes the string was made from.
//
// The count is not atomic: every holder lives on the thread that compiles and runs the
// channel's program.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace Karsto {

class SharedString {
public:
    SharedString() = default;
    // Implicit, so that a std::string or a literal can stand wherever a name is expected.
    SharedString(const std::string& text) : block_(make(text)) {}
    SharedString(std::string_view text) : block_(make(text)) {}
    SharedString(const char* text) : block_(make(std::string_view(text))) {}
    // The name of a file part: its copies also carry how far the part lies into the text
    // it was read into (see partShift).
    SharedString(std::string_view text, int32_t partShift) : block_(make(text, partShift)) {}
    // The same for a part of an input whose line table (SourceLines) has that number.
    SharedString(std::string_view text, int32_t partShift, uint32_t lines)
        : block_(new Block{1, partShift, lines, std::string(text)}) {}

    SharedString(const SharedString& other) noexcept : block_(other.block_) { retain(); }
    SharedString(SharedString&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedString& operator=(const SharedString& other) noexcept {
        if (block_ == other.block_) return *this; // a position's file, mostly
        // Retained before the old block is released, so that assigning a string to
        // itself (or to another holder of its block) never frees the block.
        Block* kept = other.block_;
        other.retain();
        release();
        block_ = kept;
        return *this;
    }
    SharedString& operator=(SharedString&& other) noexcept {
        if (this != &other) {
            release();
            block_ = std::exchange(other.block_, nullptr);
        }
        return *this;
    }
    ~SharedString() { release(); }

    const std::string& str() const { return block_ != nullptr ? block_->text : emptyText(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }

    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    size_t size() const { return block_ != nullptr ? block_->text.size() : 0; }
    // A number the maker gave the string, which every copy carries and which is neither
    // text nor compared: for the name of a file part, the position of the part's first
    // byte in the include-expanded input less its position in the file. 0 where none was
    // given.
    int32_t partShift() const { return block_ != nullptr ? block_->partShift : 0; }
    bool empty() const { return size() == 0; }
    // Whether both are copies of one string (or both the empty one without a block).
    bool isCopyOf(const SharedString& other) const { return block_ == other.block_; }
    // The number of the line table whose file part this names; 0 for any other string.
    uint32_t lineTable() const { return block_ != nullptr ? block_->lines : 0; }

    // Byte-wise, lengths included; copies of one string compare equal without reading.
    friend bool operator==(const SharedString& a, const SharedString& b) {
        return a.block_ == b.block_ || a.str() == b.str();
    }
    friend bool operator==(const SharedString& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedString& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const SharedString& a, const char* b) { return a.str() == b; }

private:
    // CompactSpan keeps a reference in a packed field of its own.
    friend class CompactSpan;
    struct Block {
        size_t count;
        int32_t partShift;
        uint32_t lines; // see lineTable
        std::string text;
    };

    // An empty text without a shift needs no block: the default string and every empty
    // one look alike.
    static Block* make(std::string_view text, int32_t partShift = 0) {
        return text.empty() && partShift == 0 ? nullptr : new Block{1, partShift, 0, std::string(text)};
    }
    static const std::string& emptyText();
    // Out of line: the optimiser would otherwise see the delete beside other copies'
    // counts and warn about a use after free that the count rules out.
    static void destroy(Block* block);

    // One more holder of a block, or of none; the block.
    static Block* retained(Block* block) {
        if (block != nullptr) ++block->count;
        return block;
    }
    // One holder fewer; the last frees it.
    static void drop(Block* block) {
        if (block != nullptr && --block->count == 0) destroy(block);
    }
    void retain() const { retained(block_); }
    void release() {
        drop(block_);
        block_ = nullptr;
    }

    // A reference held outside a SharedString (CompactSpan's packed field).
    static Block* heldBlock(const SharedString& string) { return retained(string.block_); }

    Block* block_ = nullptr;
};

std::ostream& operator<<(std::ostream& out, const SharedString& text);

} // namespace Karsto
