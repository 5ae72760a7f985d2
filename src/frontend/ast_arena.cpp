/*
 * Places syntax tree nodes and their attribute records in fixed-size blocks and addresses them by
 * 32-bit references: the block index in the high bits, the offset in alignment units in the low
 * bits. Each block begins with a header naming its arena and index, so referenceOf turns any
 * address back into a reference by masking. Attribute records are chained through their headers in
 * creation order, so reset and rollBack can destroy each one. Source positions come from a scanner
 * input when one is set; otherwise addToken builds a sorted table of line starts and a copy of the
 * token text.
 */
#include "frontend/ast_arena.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/aligned_block.h"
#include "frontend/ast_node.h"
#include "frontend/grammar_tables.h"
#include "frontend/scanner.h"
#include "frontend/scanner_input.h"

namespace Karsto {

namespace {

// A reference keeps 32 - kUnitBits bits for the block index; were kUnitBits 20, at most 4096
// blocks could be addressed. The assertion makes a block exactly 2^kUnitBits units, so an offset
// always fits the low bits.
constexpr size_t kAlignment = alignof(Parser::AstNode);
constexpr unsigned kUnitBits = AstArena::kUnitBits;
constexpr size_t kMaxBlocks = size_t{1} << (32 - kUnitBits);
static_assert(AstArena::blockBytes / kAlignment == size_t{1} << kUnitBits && AstArena::kUnitBytes == kAlignment);

// kAlignment is an alignof and so a power of two; with 8, a request of 13 bytes takes 16.
constexpr size_t roundUp(size_t size) { return (size + kAlignment - 1) & ~(kAlignment - 1); }

// The offset past the last child slot is the total size of all child slots.
size_t slotBytes(int32_t production) {
    const Grammar::ProductionInfo& info = Grammar::productionTable[production];
    return info.slotOffsets[info.length];
}

// After the child slots: the reference of the node's attribute record.
constexpr size_t kRecordSlotBytes = 4;
// Attribute records hold pointers and 64-bit values.
constexpr size_t kRecordAlignment = 8;

} // namespace

// Records are destroyed by reset first; blocks are unpoisoned before unmapping so the sanitizer
// does not report the released range.
AstArena::~AstArena() {
    reset();
    for (unsigned char* block : blocks_) {
        ASAN_UNPOISON_MEMORY_REGION(block, blockBytes);
        unmapAlignedBlock(block, blockBytes);
    }
}

void AstArena::addBlock() {
    // One more block would push its index past the bits a reference has for it.
    if (blocks_.size() == kMaxBlocks) throw std::bad_alloc();
    // Room in the list first: a failure to grow it must not lose a fresh block.
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 1);
    // Past the first block the tree is a large program's.
    unsigned char* block = mapAlignedBlock(blockBytes, !blocks_.empty());
    // referenceOf reads this header back from any address inside the block.
    new (block) BlockHeader{this, static_cast<uint32_t>(blocks_.size())};
    // Under the address sanitizer only storage handed out is readable.
    ASAN_POISON_MEMORY_REGION(block + headerBytes, blockBytes - headerBytes);
    blocks_.push_back(block);
}

// Bump allocation: the rounded size is taken from the current block, moving on to the next block
// when it does not fit. Only the requested bytes are unpoisoned, so the padding stays unreadable.
void* AstArena::allocate(size_t size) {
    const size_t bytes = roundUp(size);
    if (bytes > blockBytes - headerBytes) throw std::bad_alloc();
    if (blocks_.empty()) {
        addBlock();
        used_ = headerBytes;
    }
    if (used_ + bytes > blockBytes) {
        // Blocks kept by reset or rollBack are filled again before a new one is mapped.
        if (block_ + 1 == blocks_.size()) addBlock();
        ++block_;
        used_ = headerBytes;
    }
    unsigned char* storage = blocks_[block_] + used_;
    used_ += bytes;
    ASAN_UNPOISON_MEMORY_REGION(storage, size);
    return storage;
}

// The slots are zeroed, so a child or record slot not yet set reads 0; reference 0 is the first
// block's header and never a node.
Parser::AstNode* AstArena::newNode(int32_t production, uint32_t begin, uint32_t end) {
    const size_t slots = slotBytes(production) + kRecordSlotBytes;
    void* storage = allocate(sizeof(Parser::AstNode) + slots);
    auto* node = new (storage) Parser::AstNode(production, begin, end);
    std::memset(static_cast<unsigned char*>(storage) + sizeof(Parser::AstNode), 0, slots);
    ++nodes_;
    return node;
}

// Masking needs every block aligned to blockBytes. With an 8-byte alignment, a node 96 bytes into
// block 3 gets (3 << kUnitBits) | 12.
uint32_t AstArena::referenceOf(const Parser::AstNode* node) {
    const auto address = reinterpret_cast<uintptr_t>(node);
    const uintptr_t block = address & ~uintptr_t{blockBytes - 1};
    const uint32_t index = reinterpret_cast<const BlockHeader*>(block)->index;
    return (index << kUnitBits) | static_cast<uint32_t>((address - block) / kAlignment);
}


// The production's token mask decides the slot's form: a token keeps its begin and end offsets, a
// node keeps its reference. The child learns its parent and index, which the tree walk follows
// upward.
void AstArena::setChild(Parser::AstNode* node, size_t i, Parser::AstChild child) {
    unsigned char* slot = node->slot(i);
    Parser::AstNode* linked = child.node();
    const bool tokenSlot = (Grammar::productionTable[node->production_].tokens >> i) & 1u;
    if (tokenSlot != (linked == nullptr)) throw std::logic_error("syntax tree: a token and a node change places");
    if (tokenSlot) {
        const uint32_t ends[2] = {child.begin(), child.end()};
        std::memcpy(slot, ends, sizeof ends);
        return;
    }
    const uint32_t reference = referenceOf(linked);
    std::memcpy(slot, &reference, sizeof reference);
    linked->parent_ = referenceOf(node);
    linked->index_ = static_cast<uint8_t>(i);
}

// The key is the input offset where the token's line starts: inputOffset 120 at column 5 gives
// 116. A line already listed is not added twice; a file is stored once and named by a 16-bit
// index.
void AstArena::addPosition(const SourcePosition& position) {
    const int32_t key = position.inputOffset - (position.column - 1);
    // Ascending as the scanner reads; anything else is put in its place.
    auto at = lines_.end();
    if (!lines_.empty() && lines_.back().key >= key) {
        at = std::lower_bound(lines_.begin(), lines_.end(), key,
                              [](const LineStart& entry, int32_t k) { return entry.key < k; });
        if (at != lines_.end() && at->key == key) return;
    }
    size_t file = files_.size();
    while (file > 0 && !(files_[file - 1] == position.file)) --file;
    if (file == 0) {
        // Checked before the push, so the largest index, files_.size() - 1, still fits in 16 bits.
        if (files_.size() > UINT16_MAX) throw std::length_error("syntax tree: too many source files");
        files_.push_back(position.file);
        file = files_.size();
    }
    lines_.insert(at, LineStart{key, position.line, position.offset - (position.column - 1),
                                static_cast<uint16_t>(file - 1), position.scrambled});
}

void AstArena::addToken(const Token& token) {
    // A token is kept as its two offsets, so they must enclose exactly its text.
    const int64_t length = int64_t{token.span.end.inputOffset} - token.span.begin.inputOffset;
    if (token.span.begin.inputOffset < 0 || length != static_cast<int64_t>(token.text.size()))
        throw std::logic_error("scanner input: token offsets do not enclose the token's text");
    // With a scanner input, positions and text are asked of it, so nothing is stored.
    if (input_ != nullptr) return;
    addPosition(token.span.begin);
    addPosition(token.span.end);
    const auto begin = static_cast<size_t>(token.span.begin.inputOffset);
    if (token.text.empty()) return;
    // Text is kept at the token's own offsets; bytes between tokens stay as resize filled them.
    if (text_.size() < begin + token.text.size()) text_.resize(begin + token.text.size());
    text_.replace(begin, token.text.size(), token.text);
}

SourcePosition AstArena::positionAt(uint32_t offset) const {
    const auto at = static_cast<int32_t>(offset);
    if (input_ != nullptr) return input_->locationAt(at);
    auto next = std::upper_bound(lines_.begin(), lines_.end(), at,
                                 [](int32_t k, const LineStart& entry) { return k < entry.key; });
    if (next == lines_.begin()) return SourcePosition{"", 1, 1 + at, at, at, false};
    const LineStart& start = *std::prev(next);
    return SourcePosition{files_[start.file], start.line, 1 + (at - start.key), start.offset + (at - start.key), at,
                          start.scrambled};
}

SourceSpan AstArena::spanOf(uint32_t begin, uint32_t end) const {
    if (input_ != nullptr) return input_->spanAt(static_cast<int32_t>(begin), static_cast<int32_t>(end));
    return SourceSpan(positionAt(begin), positionAt(end));
}

CompactSpan AstArena::compactSpanOf(uint32_t begin, uint32_t end) const {
    if (input_ != nullptr) return input_->compactSpanAt(static_cast<int32_t>(begin), static_cast<int32_t>(end));
    return CompactSpan(spanOf(begin, end));
}

LineSpans AstArena::lineSpansOf(uint32_t begin, uint32_t end) const {
    if (input_ == nullptr) return LineSpans();
    return input_->lineSpans(static_cast<int32_t>(begin), static_cast<int32_t>(end));
}

std::string_view AstArena::textOf(uint32_t begin, uint32_t end) const {
    const std::string& text = input_ != nullptr ? input_->expandedText() : text_;
    // An empty or out-of-range span gives an empty view.
    if (end <= begin || end > text.size()) return {};
    return std::string_view(text).substr(begin, end - begin);
}

// The record gets a header in front and joins the end of the chain; its reference goes into the
// node's record slot.
void* AstArena::makeAttributes(const Parser::AstNode& node, unsigned char* slot) {
    static_assert(sizeof(RecordHeader) == kRecordAlignment);
    uint32_t reference = 0;
    const uint16_t nonterminal = node.nonterminal();
    const size_t size = astAttributesSize(nonterminal);
    if (size == 0) throw std::logic_error("syntax tree: no attribute record for nonterminal " + std::to_string(nonterminal));
    auto* unit =
        static_cast<unsigned char*>(allocate(sizeof(RecordHeader) + size + kRecordAlignment - kAlignment));
    RecordHeader* header = headerAt(unit);
    void* record = constructAstAttributes(nonterminal, header + 1);
    // Chained once made, so that every record in the chain is a whole one to destroy.
    *header = RecordHeader{0, nonterminal};
    reference = referenceOf(reinterpret_cast<const Parser::AstNode*>(unit));
    if (lastRecord_ != 0)
        headerAt(nodeUnit(lastRecord_))->next = reference;
    else
        firstRecord_ = reference;
    lastRecord_ = reference;
    std::memcpy(slot, &reference, sizeof reference);
    return record;
}

// Cuts back only inside the current block, and only when no record was made at or after the node,
// since such a record would stay in the chain. References compare in creation order here because
// the block index sits in the high bits.
bool AstArena::rollBackTo(const Parser::AstNode* node) {
    if (blocks_.empty()) return false;
    const auto* at = reinterpret_cast<const unsigned char*>(node);
    unsigned char* block = blocks_[block_];
    if (at < block + headerBytes || at >= block + used_) return false;
    const uint32_t reference = referenceOf(node);
    if (lastRecord_ != 0 && lastRecord_ >= reference) return false;
    // Every node cut since is counted back: the storage between holds nodes only.
    int64_t taken = 0;
    // Each node's size is derived from its production, so the walk steps node by node to the fill
    // mark.
    for (const unsigned char* unit = at; unit < block + used_;) {
        const auto* cut = reinterpret_cast<const Parser::AstNode*>(unit);
        unit += sizeof(Parser::AstNode) + slotBytes(cut->production()) + kRecordSlotBytes;
        ++taken;
    }
    const auto kept = static_cast<size_t>(at - block);
    ASAN_POISON_MEMORY_REGION(block + kept, used_ - kept);
    used_ = kept;
    nodes_ -= taken;
    return true;
}

// Destroys the records made after the mark, ends the chain at the mark's record and poisons
// everything filled since, across blocks; the blocks stay mapped for reuse.
void AstArena::rollBack(const Mark& mark) {
    if (blocks_.empty()) return;
    uint32_t reference = mark.lastRecord == 0 ? firstRecord_ : headerAt(nodeUnit(mark.lastRecord))->next;
    while (reference != 0) {
        RecordHeader* header = headerAt(nodeUnit(reference));
        reference = header->next;
        destroyAstAttributes(header->nonterminal, header + 1);
    }
    if (mark.lastRecord == 0)
        firstRecord_ = 0;
    else
        headerAt(nodeUnit(mark.lastRecord))->next = 0;
    lastRecord_ = mark.lastRecord;
    // A fill below the header is raised to it, so later filling never writes over a block header.
    const size_t used = std::max(mark.used, headerBytes);
    for (size_t block = mark.block; block <= block_; ++block) {
        const size_t from = block == mark.block ? used : headerBytes;
        const size_t to = block == block_ ? used_ : blockBytes;
        if (to > from) ASAN_POISON_MEMORY_REGION(blocks_[block] + from, to - from);
    }
    block_ = mark.block;
    used_ = used;
    nodes_ = mark.nodes;
}

// The end only grows; a smaller end is ignored.
void AstArena::extendEnd(Parser::AstNode* node, uint32_t end) {
    if (end > node->end_) node->end_ = end;
}

// Blocks stay mapped and filling starts again in the first block past its header.
void AstArena::reset() {
    for (uint32_t reference = firstRecord_; reference != 0;) {
        RecordHeader* header = headerAt(nodeUnit(reference));
        reference = header->next;
        destroyAstAttributes(header->nonterminal, header + 1);
    }
    firstRecord_ = 0;
    lastRecord_ = 0;
    for (unsigned char* block : blocks_) ASAN_POISON_MEMORY_REGION(block + headerBytes, blockBytes - headerBytes);
    block_ = 0;
    used_ = headerBytes;
    nodes_ = 0;
    lines_.clear();
    files_.clear();
    text_.clear();
    input_ = nullptr;
}

// Counts capacities, not sizes, so reserved but unused room is included.
size_t AstArena::reservedBytes() const {
    return blocks_.size() * AstArena::blockBytes + lines_.capacity() * sizeof(LineStart) + text_.capacity() +
           files_.capacity() * sizeof(SharedString);
}

} // namespace Karsto
