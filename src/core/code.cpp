#include "core/code.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/aligned_block.h"
#include "core/exception.h"

namespace Karsto {

namespace {

// The process-wide label counter: starts at 0, never reset. Incremented through
// uint32_t so that running past INT32_MAX wraps instead of overflowing.
int32_t nextLabelId = 0;

int32_t takeLabelId() {
    const int32_t id = nextLabelId;
    nextLabelId = static_cast<int32_t>(static_cast<uint32_t>(nextLabelId) + 1u);
    return id;
}

// The queue of the thread's compile, if any.
thread_local LabelIdQueue* labelIdQueue = nullptr;
// The span that CodeItem::cloneAt gives the copy being made, null while none is made.
constinit thread_local const CompactSpan* cloneSpan = nullptr;

// The number the next block of any thread's pool takes.
std::atomic<uint32_t> nextBlockNumber{0};

// Size classes of 8 bytes up to the largest node class; a larger node (none is, as a
// rule) takes a list's class. Nodes hold pointers and 64-bit numbers at most, so 8 bytes
// align them all: an instruction of 56 bytes takes 56, not 64. Released nodes wait in
// their class's list for the next node of the size; the blocks stay with the process, so
// the pool holds at most the most nodes ever alive.
class NodePool {
public:
    static constexpr size_t granule = 8;
    static constexpr size_t largest = 256;
    static constexpr size_t blockBytes = size_t{1} << codeblock::kBlockBits;
    static_assert(granule == size_t{1} << codeblock::kGranuleBits);

    static bool pooled(size_t bytes) { return kCodeNodesPooled && bytes <= largest; }

    void* allocate(size_t bytes) {
        const size_t sizeClass = (bytes + granule - 1) / granule;
        if (Free* node = free_[sizeClass]) {
            free_[sizeClass] = node->next;
            return node;
        }
        return carve(sizeClass * granule);
    }

    void release(void* node, size_t bytes) {
        const size_t sizeClass = (bytes + granule - 1) / granule;
        free_[sizeClass] = new (node) Free{free_[sizeClass]};
    }

    // Part lists: up to the largest node they share the nodes' classes; above it come
    // classes of four steps to each doubling (320, 384, 448, 512, 640, ...), so that a
    // list made to its exact length wastes a fifth of it at most, up to the longest
    // pooled list. A longer one comes from the global heap, which maps a list of that
    // size apart from the rest.
    static constexpr size_t longestList = size_t{1} << 16;
    static bool listPooled(size_t bytes) { return kCodeNodesPooled && bytes <= longestList; }

    void* allocateList(size_t bytes) {
        if (bytes <= largest) return allocate(bytes == 0 ? granule : bytes);
        size_t rounded = 0;
        const size_t listClass = listClassOf(bytes, rounded);
        if (Free* list = listFree_[listClass]) {
            listFree_[listClass] = list->next;
            return list;
        }
        return carve(rounded);
    }

    void releaseList(void* list, size_t bytes) {
        if (bytes <= largest) {
            release(list, bytes == 0 ? granule : bytes);
            return;
        }
        size_t rounded = 0;
        const size_t listClass = listClassOf(bytes, rounded);
        listFree_[listClass] = new (list) Free{listFree_[listClass]};
    }

    // The pages of the block's unused end go back to the system, when the block was
    // filled at its mapping: a compile that is over may not carve more for a long time,
    // and up to a whole block would stay present for nothing. The next block is then
    // mapped as the first one is, its pages present only as written: the little that
    // comes after a compile (a link's clones) takes no whole block.
    void releaseUnused() {
        constexpr size_t kWorthIt = size_t{1} << 16;
        fillNext_ = false;
        if (!filled_ || left_ < kWorthIt) return;
        releaseUnusedEnd(next_, left_);
        filled_ = false;
    }

private:
    struct Free {
        Free* next;
    };
    static_assert(sizeof(Free) <= granule && alignof(CodeItem) <= granule && alignof(CodeSequence) <= granule);

    static constexpr size_t listClasses = 32; // four to each doubling from largest to longestList
    static_assert((largest << (listClasses / 4)) == longestList);

    // The class of a list longer than the largest node, and its size.
    static size_t listClassOf(size_t bytes, size_t& rounded) {
        for (size_t listClass = 0;; ++listClass) {
            const size_t base = largest << (listClass / 4);
            rounded = base + base * (listClass % 4 + 1) / 4;
            if (bytes <= rounded) return listClass;
        }
    }

    void* carve(size_t rounded) {
        if (left_ < rounded) {
            // The rest of the old block is not used; a pool past its first block is
            // taking a large program's items.
            const uint32_t number = nextBlockNumber.fetch_add(1, std::memory_order_relaxed);
            if (number >= codeblock::kMostBlocks) {
                nextBlockNumber.store(static_cast<uint32_t>(codeblock::kMostBlocks), std::memory_order_relaxed);
                throw std::bad_alloc();
            }
            const bool filled = next_ != nullptr && fillNext_;
            unsigned char* block = mapAlignedBlock(blockBytes, filled);
            fillNext_ = true;
            // The block's first granule holds its number, which the handles of its nodes
            // give; the table finds the block again from the number.
            std::memcpy(block, &number, sizeof number);
            codeblock::blocks[number] = block;
            filled_ = filled;
            next_ = block + granule;
            left_ = blockBytes - granule;
        }
        void* node = next_;
        next_ += rounded;
        left_ -= rounded;
        return node;
    }

    std::array<Free*, largest / granule + 1> free_{};
    std::array<Free*, listClasses> listFree_{};
    unsigned char* next_ = nullptr;
    size_t left_ = 0;
    bool filled_ = false;  // the current block's pages were made present at its mapping
    bool fillNext_ = true; // the next block's pages are made present at its mapping
};

thread_local NodePool nodePool;

} // namespace

// ---- CodeNode --------------------------------------------------------------------------

// Every node of a pooled build comes from the pool, so that a list can hold it by its
// handle: one larger than the largest class of nodes takes a list's class.
void* CodeNode::operator new(size_t bytes) {
    if (NodePool::pooled(bytes)) return nodePool.allocate(bytes);
    if (!kCodeNodesPooled) return ::operator new(bytes);
    if (!NodePool::listPooled(bytes)) throw std::bad_alloc();
    return nodePool.allocateList(bytes);
}

void CodeNode::operator delete(void* node, size_t bytes) {
    if (NodePool::pooled(bytes))
        nodePool.release(node, bytes);
    else if (kCodeNodesPooled)
        nodePool.releaseList(node, bytes);
    else
        ::operator delete(node);
}

bool CodeNode::isPooled(size_t bytes) { return NodePool::listPooled(bytes); }

// A list longer than the pool takes comes from the global heap, which can grow it in
// place (a list of its own pages is moved by the system instead of copied).
void* allocateCodeList(size_t bytes) {
    if (NodePool::listPooled(bytes)) return nodePool.allocateList(bytes);
    void* list = std::malloc(bytes);
    if (list == nullptr) throw std::bad_alloc();
    return list;
}

void releaseCodeList(void* list, size_t bytes) {
    if (NodePool::listPooled(bytes))
        nodePool.releaseList(list, bytes);
    else
        std::free(list);
}

// ---- CodeParts -------------------------------------------------------------------------

unsigned char* codeblock::blocks[codeblock::kMostBlocks] = {};

CodeParts::CodeParts(const CodeParts& other) {
    if (other.size_ == 0) return;
    grow(other.size_);
    std::memcpy(data_, other.data_, other.size_ * sizeof(Slot));
    size_ = other.size_;
}

CodeParts& CodeParts::operator=(const CodeParts& other) {
    if (this != &other) {
        CodeParts copy(other);
        swap(copy);
    }
    return *this;
}

CodeParts::iterator CodeParts::insert(const_iterator at, const_iterator first, const_iterator last) {
    const auto index = static_cast<size_t>(at - begin());
    const auto count = static_cast<size_t>(last - first);
    if (count == 0) return at;
    if (capacity_ - size_ < count) grow(std::max(size_ + count, 2 * size_));
    std::memmove(data_ + index + count, data_ + index, (size_ - index) * sizeof(Slot));
    std::memcpy(data_ + index, first.at_, count * sizeof(Slot));
    size_ += count;
    return begin() + static_cast<std::ptrdiff_t>(index);
}

void CodeParts::grow(size_t count) {
    if (count > SIZE_MAX / sizeof(Slot)) throw std::bad_alloc();
    const size_t bytes = capacity_ * sizeof(Slot);
    const size_t newBytes = count * sizeof(Slot);
    if (data_ != nullptr && !NodePool::listPooled(bytes)) {
        // The parts are plain numbers or addresses: the heap may move them as bytes.
        void* grown = std::realloc(data_, newBytes);
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<Slot*>(grown);
    } else {
        auto* fresh = static_cast<Slot*>(allocateCodeList(newBytes));
        if (size_ > 0) std::memcpy(fresh, data_, size_ * sizeof(Slot));
        if (data_ != nullptr) releaseCodeList(data_, bytes);
        data_ = fresh;
    }
    capacity_ = count;
}

void CodeNode::releaseChildren(CodeWorkList&) {}

void CodeNode::tooManyHolders() { throw std::length_error("code: too many holders of one node"); }

void CodeNode::destroy(CodeNode* node) {
    if (node->isItem()) {
        delete node; // an item holds no other node
        return;
    }
    CodeWorkList workList;
    workList.push(node);
    while (!workList.empty()) {
        CodeNode* last = workList.pop();
        last->releaseChildren(workList); // appends the children it held last
        delete last;
    }
}

CodeJoin::CodeJoin(CodeNode* left, CodeNode* right) : CodeNode(Kind::join), left_(left), right_(right) {
    retain(left_);
    retain(right_);
}

void CodeJoin::releaseChildren(CodeWorkList& workList) {
    // Left first, then right; a child is freed by the caller's loop, not here.
    if (dropReference(left_)) workList.push(left_);
    if (dropReference(right_)) workList.push(right_);
}

void CodeSequence::releaseChildren(CodeWorkList& workList) {
    for (CodeNode* part : parts_)
        if (dropReference(part)) workList.push(part);
    parts_.clear();
}

// ---- CodeItem, Label, Cmd --------------------------------------------------------------

Label* CodeItem::asLabel() { return nullptr; }
Cmd* CodeItem::asCmd() { return nullptr; }
bool CodeItem::isResolved() const { return true; }
void CodeItem::remapLabels(const LabelMap&) {}

int64_t CodeItem::listedCount() const { return 1; }

void CodeItem::appendListing(std::string& text) const {
    text += toString();
    text += '\n';
}

ListedItem CodeItem::nextListed(Stackmachine&) const { return {0, span(), toString()}; }

Label::Label() : CodeItem(Kind::label), id_(0) {
    LabelIdQueue* queue = labelIdQueue;
    if (queue == nullptr || !queue->active_) {
        id_ = takeLabelId();
        return;
    }
    // Waiting: -1 - its place in the queue.
    id_ = -1 - static_cast<int32_t>(queue->waiting_.size());
    queue->waiting_.push_back(this);
}

Label::~Label() {
    if (id_ < 0 && labelIdQueue != nullptr) labelIdQueue->waiting_[static_cast<size_t>(-1 - id_)] = nullptr;
}

LabelIdQueue::LabelIdQueue() : outer_(labelIdQueue) { labelIdQueue = this; }

LabelIdQueue::~LabelIdQueue() {
    // A label freed while waiting takes its id all the same: later compiles of the
    // process see the counter where it would stand.
    for (Label* label : waiting_) {
        const int32_t id = takeLabelId();
        if (label != nullptr) label->id_ = id;
    }
    labelIdQueue = outer_;
}

LabelIdQueue::Active::Active(LabelIdQueue& queue) : queue_(queue), wasActive_(queue.active_) { queue.active_ = true; }

LabelIdQueue::Active::~Active() { queue_.active_ = wasActive_; }

Label* Label::asLabel() { return this; }

std::string Label::toString() const { return "Label " + std::to_string(id_); }

CodeItem* Label::clone() const { return withSpanOf(new Label()); }

CodeItem* CodeItem::cloneAt(const CompactSpan& span) const {
    // Set only around the one clone call (a clone makes no other item), and taken by the
    // clone's withSpanOf; a clone that sets its span otherwise is given it after.
    struct Given {
        explicit Given(const CompactSpan& span) { cloneSpan = &span; }
        ~Given() { cloneSpan = nullptr; }
        Given(const Given&) = delete;
        Given& operator=(const Given&) = delete;
    } given(span);
    CodeItem* copy = clone();
    if (cloneSpan != nullptr) [[unlikely]]
        setSpanOf(copy, span);
    return copy;
}

void CodeItem::setSpanOf(CodeItem* copy, const CompactSpan& span) { copy->span_ = span; }

void CodeItem::giveSpan(CodeItem* copy) const {
    const CompactSpan* given = cloneSpan;
    cloneSpan = nullptr; // taken
    copy->span_ = given != nullptr ? *given : span_;
}

Cmd* Cmd::asCmd() { return this; }

RunKernel Cmd::runKernel() const { return nullptr; }

RunRole Cmd::runRole() const { return RunRole::none; }

int64_t Cmd::runValue() const { return 0; }

int64_t Cmd::runSecond() const { return 0; }

RunForm Cmd::runForm() const { return {}; }

const Label* Cmd::runTarget() const { return nullptr; }

bool CmdWithTarget::isResolved() const { return target_ != nullptr && target_->address() != -1; }

void CmdWithTarget::remapLabels(const LabelMap& map) {
    // Tested here, not by checkSemantic: the text form is built only for the error.
    if (target_ == nullptr) failSemantic("Jump target missing in '%s'", toString().c_str());
    Label* found = map.find(target_);
    // A target that is not placed in the linked code would leave the instruction with
    // no target at all: refuse the program instead.
    checkSemantic(found != nullptr, "Jump target Label %d is not placed in the linked code", target_->id());
    target_ = found;
}

std::string CmdWithTarget::textWithTarget(std::string_view operation) const {
    std::string text(operation);
    text += ' ';
    text += target_ != nullptr ? target_->toString() : std::string("Label ?");
    return text;
}

// ---- Code ------------------------------------------------------------------------------

Code Code::concat(const Code& other) const {
    if (node_ == nullptr) return other;
    if (other.node_ == nullptr) return *this;
    return Code(new CodeJoin(node_, other.node_));
}

namespace {

// Whether moveInto opens the node: a join or a sequence that one reference alone holds.
bool takenApart(CodeNode* node) { return !node->isItem() && node->refCount() == 1; }

} // namespace

void Code::moveInto(CodeParts& parts, CodeNode* node) {
    thread_local std::vector<CodeNode*> pending; // last on top: reverse order
    const size_t base = pending.size();
    // Room first, so that no step below fails halfway through taking a node apart.
    const auto room = [](size_t extra) {
        if (pending.capacity() - pending.size() < extra) pending.reserve(2 * (pending.size() + extra));
    };
    try {
        room(1);
        pending.push_back(node);
        while (pending.size() > base) {
            CodeNode* next = pending.back();
            if (next->refCount() == 1 && next->isJoin()) {
                room(1);
                CodeJoin* join = next->asJoin();
                pending.back() = join->right();
                pending.push_back(join->left());
                delete join; // its children's references are the pending ones now
            } else if (next->refCount() == 1 && next->isSequence()) {
                CodeSequence* sequence = next->asSequence();
                CodeParts& own = sequence->parts_;
                room(own.size());
                if (parts.capacity() - parts.size() < own.size()) parts.reserve(std::max(2 * parts.capacity(), parts.size() + own.size()));
                // The parts that stay whole, mostly items, go to their place at once; from
                // the first one to be taken apart on, the rest wait their turn.
                size_t whole = 0;
                while (whole < own.size() && !takenApart(own[whole])) parts.push_back(own[whole++]);
                pending.pop_back();
                pending.insert(pending.end(), own.rbegin(), own.rend() - static_cast<std::ptrdiff_t>(whole));
                own.clear();
                delete sequence;
            } else {
                parts.push_back(next);
                pending.pop_back();
            }
        }
    } catch (...) {
        // Out of memory: whatever was not placed goes; the parts stay as they are.
        while (pending.size() > base) {
            CodeNode::release(pending.back());
            pending.pop_back();
        }
        throw;
    }
}

void Code::append(Code other) {
    if (other.node_ == nullptr) return;
    if (node_ == nullptr) {
        *this = std::move(other);
        return;
    }
    CodeSequence* sequence = node_->asSequence();
    if (sequence == nullptr || node_->refCount() != 1) {
        // A fresh sequence takes over this handle's reference to the node.
        auto* fresh = new CodeSequence();
        Code held(fresh); // frees it should the reservation fail
        fresh->parts_.reserve(4);
        CodeNode* node = std::exchange(node_, fresh);
        held.abandon();
        sequence = fresh;
        moveInto(sequence->parts_, node);
    }
    moveInto(sequence->parts_, std::exchange(other.node_, nullptr));
}

void Code::appendEach(std::vector<Code>& codes) {
    size_t at = 0;
    // Until this handle alone holds a sequence, as append makes it; then into its parts.
    while (at < codes.size() && (node_ == nullptr || !node_->isSequence() || node_->refCount() != 1))
        append(std::move(codes[at++]));
    if (at < codes.size()) {
        CodeParts& parts = node_->asSequence()->parts_;
        const size_t count = codes.size() - at;
        // Room for one part each first, grown as push_back grows it.
        if (parts.capacity() - parts.size() < count) parts.reserve(std::max(2 * parts.capacity(), parts.size() + count));
        for (; at < codes.size(); ++at) {
            CodeNode* node = codes[at].node_;
            if (node == nullptr) continue;
            if (takenApart(node)) {
                moveInto(parts, std::exchange(codes[at].node_, nullptr));
            } else {
                parts.push_back(node); // one part, as moveInto would place it
                codes[at].abandon();
            }
        }
    }
    codes.clear();
}

bool Code::reserveParts(size_t count) {
    if (node_ == nullptr || !node_->isSequence() || node_->refCount() != 1) return false;
    // Only a hint: room the system will not give (an address space too small for the
    // largest input) is no error.
    constexpr size_t kMost = size_t{1} << 27;
    try {
        node_->asSequence()->parts_.reserve(std::min(count, kMost));
    } catch (const std::bad_alloc&) {
    }
    return true;
}

void Code::appendItems(const Code& other) {
    if (other.node_ == nullptr) return;
    if (other.node_->asItem() != nullptr) {
        append(other);
        return;
    }
    size_t count = 0;
    other.forEachItem([&count](CodeItem*) {
        ++count;
        return true;
    });
    CodeSequence* sequence = node_ != nullptr ? node_->asSequence() : nullptr;
    if (sequence == nullptr || node_->refCount() != 1) {
        // A fresh sequence takes over this handle's reference to its node, if any.
        auto* fresh = new CodeSequence();
        Code held(fresh); // frees it should the reservation fail
        fresh->parts_.reserve(count + (node_ != nullptr ? 1 : 0));
        CodeNode* node = std::exchange(node_, fresh);
        held.abandon();
        sequence = fresh;
        if (node != nullptr) moveInto(sequence->parts_, node);
    }
    // Room first: no item is held without its slot.
    CodeParts& parts = sequence->parts_;
    if (parts.capacity() - parts.size() < count) parts.reserve(std::max(parts.size() + count, 2 * parts.size()));
    other.forEachItem([&parts](CodeItem* item) {
        CodeNode::retain(item);
        parts.push_back(item);
        return true;
    });
}

void Code::setSpan(const SourceSpan& span) const {
    if (node_ == nullptr) return;
    if (node_->isItem()) {
        static_cast<CodeItem*>(node_)->setSpan(span); // one item: no walk
        return;
    }
    const CompactSpan compact(span); // once for every item
    forEachItem([&compact](CodeItem* item) {
        item->setSpan(compact);
        return true;
    });
}

Code Code::copyWithSpan(const SourceSpan& span, OwnSpans own) const {
    Code copy;
    const CompactSpan compact(span);
    forEachItem([&copy, &compact, own](CodeItem* item) {
        checkSemantic(item->asLabel() == nullptr, "Internal error: a placed label is copied");
        const bool keeps = own == OwnSpans::kept && item->hasSpan();
        copy.append(Code(keeps ? item->clone() : item->cloneAt(compact)));
        return true;
    });
    return copy;
}

bool Code::containsLabel() const {
    bool found = false;
    forEachItem([&found](CodeItem* item) {
        found = item->asLabel() != nullptr;
        return !found;
    });
    return found;
}

// ---- CodeLinked ------------------------------------------------------------------------

CodeLinked::CodeLinked(const Code& code) {
    std::vector<CodeItem*> sources;
    code.forEachItem([&sources](CodeItem* item) {
        sources.push_back(item);
        return true;
    });
    std::vector<LabelMap::Placed> clones;
    try {
        items_.reserve(sources.size());
        for (CodeItem* source : sources) appendClone(source, clones, sources.size());
        placeLabels(std::move(clones));
    } catch (...) {
        releaseAll(); // no partial program remains
        throw;
    }
}

void CodeLinked::appendClone(CodeItem* source, std::vector<LabelMap::Placed>& clones, size_t total) {
    // What can fail comes before the copy exists.
    if (items_.size() == items_.capacity()) items_.reserve(total);
    if (source->isLabel()) clones.push_back({items_.size(), source->asLabel()});
    CodeItem* copy = source->clone();
    CodeNode::retain(copy);
    items_.push_back(copy); // reserved: cannot fail
}

CodeLinked::CodeLinked(Code&& code) {
    CodeNode* root = code.node();
    code.abandon(); // the walk holds the handle's reference from here on
    std::vector<LabelMap::Placed> clones;
    // The compile that made the tree is over: the link makes few items (clones of shared
    // code), and the program runs next. The end of the pool's block goes back before the
    // program's list is made, and what the clones left of a block after it.
    if (kCodeNodesPooled) nodePool.releaseUnused();
    try {
        takeTree(root, clones);
        placeLabels(std::move(clones));
    } catch (...) {
        releaseAll(); // no partial program remains
        throw;
    }
    if (kCodeNodesPooled) nodePool.releaseUnused();
}

namespace {

// One step of a walk over a code tree in program order: a node, and the index of its
// next part (for a join 0 the left, 1 the right). A sequence stays one frame while its
// parts are walked, so that a run of a million items never has a million entries on the
// stack.
struct TreeFrame {
    CodeNode* node;
    size_t next;
};

// The items of the tree, each occurrence of a shared node counted again, and the longest
// sequence held once whose parts are all items (most of a large program is one), whose
// list the link may keep as the program's. A count needs no order: a sequence's items are
// counted where they stand, only its other parts wait.
size_t itemCount(CodeNode* root, const CodeSequence*& run) {
    size_t items = 0;
    CodeWorkList pending;
    pending.push(root);
    while (!pending.empty()) {
        CodeNode* node = pending.pop();
        if (CodeJoin* join = node->asJoin()) {
            pending.push(join->left());
            pending.push(join->right());
        } else if (CodeSequence* sequence = node->asSequence()) {
            const CodeParts& parts = sequence->parts();
            size_t opened = 0;
            for (CodeNode* part : parts) {
                if (!part->isCmdHeldOnce() && !part->isItem()) [[unlikely]] {
                    pending.push(part);
                    ++opened;
                }
            }
            items += parts.size() - opened;
            if (opened == 0 && sequence->refCount() == 1 && (run == nullptr || parts.size() > run->parts().size()))
                run = sequence;
        } else {
            ++items;
        }
    }
    return items;
}

} // namespace

void CodeLinked::takeTree(CodeNode* root, std::vector<LabelMap::Placed>& clones) {
    if (root == nullptr) return;
    const CodeSequence* run = nullptr;
    size_t total = 0;
    try {
        total = itemCount(root, run);
    } catch (...) {
        CodeNode::release(root); // the walk's reference
        throw;
    }
    // The program's list is made at its full size once more than a few items are in it;
    // until then a small one, so that the list of a sequence of items held once can
    // become the program's instead (a whole file's blocks, most of a large program): the
    // two lists then never exist side by side, and no item is copied into a second one.
    constexpr size_t kFirstRoom = 64;
    const auto room = [&](size_t extra) {
        if (items_.capacity() - items_.size() >= extra) return;
        const size_t needed = items_.size() + extra;
        items_.reserve(needed <= kFirstRoom ? std::min(total, kFirstRoom) : total);
    };
    std::vector<TreeFrame> stack;
    // Takes over the walk's reference on node: an item only the walk holds joins the
    // program as it is, a join or sequence only the walk holds is opened (its parts are
    // taken in turn and it is freed), and a node held elsewhere as well stays there while
    // fresh clones of its items join the program.
    const auto take = [&](CodeNode* node) {
        if (node->refCount() != 1) {
            Code shared(node); // the walk's reference, dropped at the end
            CodeNode::release(node);
            shared.forEachItem([&](CodeItem* source) {
                appendClone(source, clones, total);
                return true;
            });
        } else if (CodeItem* item = node->asItem()) {
            try {
                room(1);
                if (item->isLabel()) item->asLabel()->setAddress(static_cast<int64_t>(items_.size()));
            } catch (...) {
                CodeNode::release(item); // the walk's reference: nothing else holds it
                throw;
            }
            items_.push_back(item);
        } else {
            stack.push_back({node, 0});
        }
    };
    try {
        take(root);
        while (!stack.empty()) {
            const TreeFrame frame = stack.back();
            if (CodeJoin* join = frame.node->asJoin()) {
                if (frame.next < 2) {
                    stack.back().next = frame.next + 1;
                    take(frame.next == 0 ? join->left() : join->right());
                    continue;
                }
                stack.pop_back();
                delete join; // its children's references went to the walk
                continue;
            }
            CodeSequence* sequence = frame.node->asSequence();
            CodeParts& parts = sequence->parts_;
            size_t next = frame.next;
            // Instructions that only the tree holds, most of a large program, join it in a
            // row. Room first: until they are in, the frame holds them.
            if (sequence == run && next == 0 && parts.size() > items_.size() && items_.capacity() < total) {
                // The whole sequence: its list becomes the program's, behind the items
                // taken so far (labels among them keep their indexes). An item held
                // elsewhere as well is cloned in its place, as take would clone it. Each
                // step leaves the sequence whole should the next one fail.
                parts.reserve(total);
                const size_t offset = items_.size();
                for (size_t i = 0; i < parts.size(); ++i) {
                    if (parts[i]->isCmdHeldOnce()) [[likely]]
                        continue;
                    auto* part = static_cast<CodeItem*>(parts[i]);
                    if (part->refCount() == 1) {
                        if (part->isLabel()) part->asLabel()->setAddress(static_cast<int64_t>(offset + i));
                        continue;
                    }
                    if (part->isLabel()) clones.push_back({offset + i, part->asLabel()});
                    CodeItem* copy = part->clone();
                    CodeNode::retain(copy);
                    parts.set(i, copy);
                    CodeNode::release(part); // held elsewhere: stays
                }
                parts.insert(parts.begin(), items_.begin(), items_.end());
                items_.swap(parts);
                parts.clear();
                stack.pop_back();
                delete sequence;
                continue;
            }
            size_t last = next;
            while (last < parts.size() && parts[last]->isCmdHeldOnce()) ++last;
            if (last > next) {
                room(last - next);
                items_.insert(items_.end(), parts.begin() + static_cast<std::ptrdiff_t>(next),
                              parts.begin() + static_cast<std::ptrdiff_t>(last));
                stack.back().next = next = last;
            }
            if (next < parts.size()) {
                ++stack.back().next;
                take(parts[next]);
                continue;
            }
            stack.pop_back();
            sequence->parts_.clear();
            delete sequence;
        }
    } catch (...) {
        // The parts not yet taken go with their frames.
        while (!stack.empty()) {
            const TreeFrame frame = stack.back();
            stack.pop_back();
            if (CodeJoin* join = frame.node->asJoin()) {
                if (frame.next == 0) CodeNode::release(join->left());
                if (frame.next <= 1) CodeNode::release(join->right());
                delete join;
                continue;
            }
            CodeSequence* sequence = frame.node->asSequence();
            for (size_t i = frame.next; i < sequence->parts_.size(); ++i) CodeNode::release(sequence->parts_[i]);
            sequence->parts_.clear();
            delete sequence;
        }
        throw;
    }
}

void Label::addressOutOfRange() { throw std::length_error("code: program too large to link"); }

void CodeLinked::placeLabels(std::vector<LabelMap::Placed>&& clones) {
    for (const LabelMap::Placed& placed : clones)
        item(static_cast<int64_t>(placed.index))->asLabel()->setAddress(static_cast<int64_t>(placed.index));
    const LabelMap map(items_, std::move(clones));
    for (CodeNode* node : items_)
        if (node->remapsLabels()) static_cast<CodeItem*>(node)->remapLabels(map);
}

LabelMap::LabelMap(const CodeParts& items, std::vector<Placed>&& clones) : items_(items), clones_(std::move(clones)) {
    // By source, placing order kept within one: the last place of a source is the last
    // of its entries.
    std::stable_sort(clones_.begin(), clones_.end(), [](const Placed& a, const Placed& b) {
        return std::less<const Label*>()(a.source, b.source);
    });
}

Label* LabelMap::find(const Label* source) const {
    // Places are made in index order, so the last placed is the highest index: the
    // source's own where the link took it over, or its last clone.
    int64_t last = -1;
    const int64_t own = source->address();
    if (own >= 0 && static_cast<size_t>(own) < items_.size() && items_[static_cast<size_t>(own)] == source) last = own;
    auto after = std::upper_bound(clones_.begin(), clones_.end(), source, [](const Label* s, const Placed& entry) {
        return std::less<const Label*>()(s, entry.source);
    });
    if (after != clones_.begin() && (after - 1)->source == source)
        last = std::max(last, static_cast<int64_t>((after - 1)->index));
    return last < 0 ? nullptr : static_cast<CodeItem*>(items_[static_cast<size_t>(last)])->asLabel();
}

CodeLinked::CodeLinked(const CodeLinked& other) : items_(other.items_) {
    for (CodeNode* node : items_) CodeNode::retain(node);
}

CodeLinked::CodeLinked(CodeLinked&& other) noexcept : items_(std::move(other.items_)) {
    other.items_.clear();
}

CodeLinked& CodeLinked::operator=(const CodeLinked& other) {
    if (this == &other) return *this;
    for (CodeNode* node : other.items_) CodeNode::retain(node); // before releasing ours
    releaseAll();
    items_ = other.items_;
    return *this;
}

CodeLinked& CodeLinked::operator=(CodeLinked&& other) noexcept {
    if (this == &other) return *this;
    releaseAll();
    items_ = std::move(other.items_);
    other.items_.clear();
    return *this;
}

CodeLinked::~CodeLinked() { releaseAll(); }

void CodeLinked::releaseAll() {
    for (CodeNode* node : items_) CodeNode::releaseItem(static_cast<CodeItem*>(node));
    items_.clear();
}

std::string CodeLinked::toString() const {
    std::string text;
    for (const CodeNode* node : items_) static_cast<const CodeItem*>(node)->appendListing(text);
    return text;
}

} // namespace Karsto
