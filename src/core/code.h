#pragma once
// The code model: every piece of compiled code is a `Code`, a value handle on an
// immutable tree of reference-counted nodes whose leaves, read left to right, are the
// instructions and jump targets in execution order. Linking turns a tree into a
// `CodeLinked`: a flat sequence of fresh clones in which every label knows its index.
//
// Trees are far deeper than the machine stack allows: every walk and every release uses
// an explicit work list, never recursion.

#include <cstddef>
#include <compare>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/small_stack.h"
#include "core/source_span.h"

namespace Karsto {

class CodeJoin;
class CodeNode;
class CodeSequence;
class CodeItem;
class Label;
class Cmd;
class Stackmachine;
class QuietMachine;

class LabelMap;

// The explicit stack of a walk over a code tree.
using CodeWorkList = SmallStack<CodeNode*, 32>;

// One item as the machine's trace shows it (CodeItem::nextListed).
struct ListedItem {
    int64_t index = 0; // among the items the program's item stands for
    SourceSpan span;
    std::string text;
};

// A node of a code tree, shared by its holders (Code handles, parent joins and the
// item positions of linked programs) through a plain, non-atomic count.
class CodeNode {
public:
    CodeNode(const CodeNode&) = delete; // a count must never be copied
    CodeNode& operator=(const CodeNode&) = delete;
    virtual ~CodeNode() = default;

    // Code nodes come from a pool of the thread: size classes cut from large aligned
    // blocks, without a heap header each. A large program makes millions of them.
    static void* operator new(size_t bytes);
    static void operator delete(void* node, size_t bytes);
    // Whether a node of that size comes from the pool (never under the address sanitizer,
    // which then sees every node's use and release).
    static bool isPooled(size_t bytes);

    // Appends each child whose count drops to 0 to the work list; a leaf has none.
    virtual void releaseChildren(CodeWorkList& workList);

    // Takes one reference; null is ignored.
    static void retain(CodeNode* node) {
        if (node == nullptr) return;
        if (__builtin_add_overflow(node->word_, kOneHolder, &node->word_)) [[unlikely]] {
            node->word_ -= kOneHolder;
            tooManyHolders();
        }
    }
    // Drops one reference; the last one frees the node and every node only it held,
    // without recursion. Null is ignored.
    static void release(CodeNode* node) {
        if (node != nullptr && dropReference(node)) destroy(node);
    }
    // The same for an item, which holds no other node: no kind test, no work list.
    static inline void releaseItem(CodeItem* item);

    int32_t refCount() const { return static_cast<int32_t>(word_ >> kCountShift); }
    // Non-virtual kind tests, one bit test each: walks ask them per node and the
    // machine's step per item.
    bool isJoin() const { return (word_ & static_cast<uint32_t>(Kind::join)) != 0; }
    bool isCmd() const { return (word_ & static_cast<uint32_t>(Kind::cmd)) != 0; }
    bool isSequence() const { return (word_ & static_cast<uint32_t>(Kind::sequence)) != 0; }
    bool isLabel() const { return (word_ & kKindBits) == 0; }
    // A label or an instruction.
    bool isItem() const { return (word_ & kNotItemBits) == 0; }
    // An instruction with one holder, in one test: what the link takes over as it is.
    bool isCmdHeldOnce() const {
        return (word_ & ~kRemapsBit) == (kOneHolder | static_cast<uint32_t>(Kind::cmd));
    }
    // Whether the node is an item whose remapLabels has work to do: the link skips the
    // call for the others, most of a program.
    bool remapsLabels() const { return (word_ & kRemapsBit) != 0; }
    // The node as a join, or null for a leaf.
    inline CodeJoin* asJoin();
    // The node as a sequence, or null.
    inline CodeSequence* asSequence();
    // The node as an item, or null for a join or a sequence.
    inline CodeItem* asItem();

protected:
    // A bit each but the label's: a kind test is one bit test.
    enum class Kind : uint8_t { label = 0, cmd = 1, join = 2, sequence = 4 };
    explicit CodeNode(Kind kind) : word_(static_cast<uint32_t>(kind)) {}
    // Drops one reference without freeing; true when it was the last one.
    static bool dropReference(CodeNode* node) { return (node->word_ -= kOneHolder) < kOneHolder; }
    // Frees a node whose last reference went, and every node only it held.
    static void destroy(CodeNode* node);
    // For the item classes that override remapLabels, in their constructor.
    void setRemapsLabels() { word_ |= kRemapsBit; }

private:
    // The kind in the low three bits, whether remapLabels has work in the next, and the
    // count of holders above them: one word, so that a node's header is 12 bytes and an
    // item's span packs right after it. A new node has no holder yet.
    static constexpr uint32_t kKindBits = 7;
    static constexpr uint32_t kNotItemBits =
        static_cast<uint32_t>(Kind::join) | static_cast<uint32_t>(Kind::sequence);
    static constexpr uint32_t kRemapsBit = 8;
    static constexpr unsigned kCountShift = 4;
    static constexpr uint32_t kOneHolder = uint32_t{1} << kCountShift;
    [[noreturn]] static void tooManyHolders();
    uint32_t word_;
};

// The concatenation of left, then right; each side non-null and held once.
class CodeJoin final : public CodeNode {
public:
    CodeJoin(CodeNode* left, CodeNode* right);
    ~CodeJoin() override = default; // the children are released by releaseChildren
    void releaseChildren(CodeWorkList& workList) override;

    CodeNode* left() const { return left_; }
    CodeNode* right() const { return right_; }

private:
    CodeNode* left_;
    CodeNode* right_;
};

// Where the part lists of sequences live: beside the code nodes, in the pool of the
// thread, not on the global heap. A large compile keeps a list per function body until
// the link; on the heap, lists spread among the compile's own objects would keep the
// pages of those objects from going back to the system when the compile frees them.
void* allocateCodeList(size_t bytes);
void releaseCodeList(void* list, size_t bytes);

template <class T>
struct CodeListAllocator {
    using value_type = T;
    CodeListAllocator() = default;
    template <class U>
    CodeListAllocator(const CodeListAllocator<U>&) {} // NOLINT: rebinding is implicit
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocateCodeList(n * sizeof(T)));
    }
    void deallocate(T* list, size_t n) { releaseCodeList(list, n * sizeof(T)); }
    template <class U>
    bool operator==(const CodeListAllocator<U>&) const {
        return true;
    }
};

// Whether code nodes come from the pools of the threads. Under the address sanitizer every
// node comes from the global heap, so that a use after release is still reported.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kCodeNodesPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kCodeNodesPooled = false;
#else
inline constexpr bool kCodeNodesPooled = true;
#endif
#else
inline constexpr bool kCodeNodesPooled = true;
#endif

// The blocks the pools cut nodes from, by number, for every thread: a pooled node is known
// by 4 bytes, its block's number and its place in the block, instead of an 8-byte pointer.
// A block begins with its number; blocks stay with the process, so a number stays valid.
namespace codeblock {
inline constexpr unsigned kBlockBits = 21;  // a block of 2 MiB, aligned to its size
inline constexpr unsigned kGranuleBits = 3; // nodes are aligned to 8 bytes
inline constexpr unsigned kPlaceBits = kBlockBits - kGranuleBits;
inline constexpr uint32_t kPlaceMask = (uint32_t{1} << kPlaceBits) - 1;
inline constexpr size_t kMostBlocks = size_t{1} << (32 - kPlaceBits); // 32 GiB of nodes
extern unsigned char* blocks[kMostBlocks];

inline uint32_t handleOf(const CodeNode* node) {
    const auto address = reinterpret_cast<uintptr_t>(node);
    const uintptr_t block = address & ~((uintptr_t{1} << kBlockBits) - 1);
    uint32_t number = 0;
    std::memcpy(&number, reinterpret_cast<const void*>(block), sizeof number);
    return (number << kPlaceBits) | static_cast<uint32_t>((address - block) >> kGranuleBits);
}

inline CodeNode* nodeOf(uint32_t handle) {
    return reinterpret_cast<CodeNode*>(blocks[handle >> kPlaceBits] + (size_t{handle & kPlaceMask} << kGranuleBits));
}
} // namespace codeblock

// How a list holds a node: by its handle where nodes are pooled, else by its address.
template <bool Pooled>
struct CodeSlots {
    using Slot = uint32_t;
    static Slot slotOf(CodeNode* node) { return codeblock::handleOf(node); }
    static CodeNode* nodeOf(Slot slot) { return codeblock::nodeOf(slot); }
};
template <>
struct CodeSlots<false> {
    using Slot = CodeNode*;
    static Slot slotOf(CodeNode* node) { return node; }
    static CodeNode* nodeOf(Slot slot) { return slot; }
};

// The parts of a sequence, or a linked program's items: a list of nodes in a code list,
// each held as its handle where nodes are pooled. Only what the code model uses of a
// vector; its elements are read as values and written with set. A long list (a large
// program's) grows where it stands, through the heap's realloc: a list that doubled by
// copying would exist twice at the moment the program is largest.
class CodeParts {
    using Slots = CodeSlots<kCodeNodesPooled>;
    using Slot = Slots::Slot;

public:
    using value_type = CodeNode*;
    // Reads the parts in order; random access.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = CodeNode*;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = CodeNode*;

        const_iterator() = default;
        CodeNode* operator*() const { return Slots::nodeOf(*at_); }
        CodeNode* operator[](difference_type n) const { return Slots::nodeOf(at_[n]); }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(at_++); }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) { return const_iterator(at_--); }
        const_iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const_iterator a, const_iterator b) { return a.at_ - b.at_; }
        friend bool operator==(const_iterator a, const_iterator b) { return a.at_ == b.at_; }
        friend auto operator<=>(const_iterator a, const_iterator b) { return a.at_ <=> b.at_; }

    private:
        friend class CodeParts;
        explicit const_iterator(const Slot* at) : at_(at) {}
        const Slot* at_ = nullptr;
    };
    using iterator = const_iterator;

    CodeParts() = default;
    CodeParts(const CodeParts& other);
    CodeParts(CodeParts&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    CodeParts& operator=(const CodeParts& other);
    CodeParts& operator=(CodeParts&& other) noexcept {
        CodeParts taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~CodeParts() {
        if (data_ != nullptr) releaseCodeList(data_, capacity_ * sizeof(Slot));
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }
    // Room for count parts in all; throws std::bad_alloc where there is none.
    void reserve(size_t count) {
        if (count > capacity_) grow(count);
    }
    void push_back(CodeNode* node) {
        const Slot slot = Slots::slotOf(node);
        if (size_ == capacity_) grow(size_ == 0 ? 1 : 2 * size_);
        data_[size_++] = slot;
    }
    // Inserts [first, last) of another list before at.
    iterator insert(const_iterator at, const_iterator first, const_iterator last);
    void clear() { size_ = 0; }
    void swap(CodeParts& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    CodeNode* operator[](size_t index) const { return Slots::nodeOf(data_[index]); }
    void set(size_t index, CodeNode* node) { data_[index] = Slots::slotOf(node); }
    CodeNode* front() const { return Slots::nodeOf(data_[0]); }
    const_iterator begin() const { return const_iterator(data_); }
    const_iterator end() const { return const_iterator(data_ + size_); }
    std::reverse_iterator<const_iterator> rbegin() const { return std::reverse_iterator<const_iterator>(end()); }
    std::reverse_iterator<const_iterator> rend() const { return std::reverse_iterator<const_iterator>(begin()); }

private:
    // Makes the capacity exactly count (above the size), keeping the parts.
    void grow(size_t count);

    Slot* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// From a source label to the label that stands for it in the program being linked: the
// label itself where the link took it over, or its clone. A label taken over stands in
// the program at its own address and needs no entry, so that a program without shared
// code links without a list of its labels; the clones are one sorted list, found by
// halving. Of several places of one source, the last placed (the highest index) wins.
class LabelMap {
public:
    // A clone of source placed at index.
    struct Placed {
        size_t index;
        const Label* source;
    };
    // For the program's items, every label taken over given its address, and the clones
    // in placing order.
    LabelMap(const CodeParts& items, std::vector<Placed>&& clones);
    // The label placed for source, or null.
    Label* find(const Label* source) const;

private:
    const CodeParts& items_;
    std::vector<Placed> clones_;
};

// Any number of parts, concatenated in order; each held once by the sequence. Built by
// Code::append, which adds to a sequence in place while one handle alone holds it: a run
// of many small codes then costs a slot per item instead of a join per code.
class CodeSequence final : public CodeNode {
public:
    CodeSequence() : CodeNode(Kind::sequence) {}
    ~CodeSequence() override = default; // the parts are released by releaseChildren
    void releaseChildren(CodeWorkList& workList) override;

    const CodeParts& parts() const { return parts_; }

private:
    friend class Code;
    friend class CodeLinked;
    CodeParts parts_;
};

// A leaf: a jump target or an instruction, with the span of its source construct.
class CodeItem : public CodeNode {
public:
    ~CodeItem() override = default;

    virtual Label* asLabel();
    virtual Cmd* asCmd();
    virtual bool isResolved() const;
    void setSpan(const SourceSpan& span) { span_.assign(span); }
    // The same with the span already in its compact form, made once for many items.
    void setSpan(const CompactSpan& span) { span_ = span; }
    virtual std::string toString() const = 0;
    // A new item of the same class with the same operands and span, count 0.
    virtual CodeItem* clone() const = 0;
    // The same with span instead of this item's: the copy takes it as it is made, so that
    // a span is copied once per copied item.
    CodeItem* cloneAt(const CompactSpan& span) const;
    // Does nothing here; a class that overrides it calls setRemapsLabels as it is made.
    virtual void remapLabels(const LabelMap& map);

    // The program listing and the machine's traces show an item as the items it stands
    // for, numbered as if each stood in the program: itself, but for an instruction that
    // stands for a run of items (plain lines kept as their text), so that the listing
    // and the traces of a program are the same however its lines were compiled.
    // How many numbers it takes.
    virtual int64_t listedCount() const;
    // Appends the listing's lines: each item's text and a line end.
    virtual void appendListing(std::string& text) const;
    // The item the machine's next step executes.
    virtual ListedItem nextListed(Stackmachine& machine) const;

    // Made from the compact form on each call: copy it once where it is read often.
    SourceSpan span() const { return span_.expand(); }
    bool hasSpan() const { return span_.valid(); }

protected:
    explicit CodeItem(Kind kind) : CodeNode(kind) {}
    // For clone: gives a fresh copy this item's span (or the one cloneAt asks for) and
    // returns it.
    template <class T>
    T* withSpanOf(T* copy) const {
        giveSpan(copy);
        return copy;
    }

private:
    void giveSpan(CodeItem* copy) const;
    // cloneAt's rare case, out of its way.
    [[gnu::noinline]] static void setSpanOf(CodeItem* copy, const CompactSpan& span);

    CompactSpan span_; // invalid until setSpan
};
// The span right after the 12-byte header: an item with a 64-bit operand takes 32 bytes.
static_assert(sizeof(CodeItem) == 24);

// A jump target. Ids come from one process-wide counter that is never reset, so they
// stay unique across every compilation of a process run; clones take new ids. A label
// made while a LabelIdQueue defers ids waits for its id (a negative one until then).
class Label final : public CodeItem {
public:
    Label();
    ~Label() override;
    Label* asLabel() override;
    std::string toString() const override; // "Label " + id
    CodeItem* clone() const override;       // new id, address -1, same span

    int32_t id() const { return id_; }
    // -1 while not linked; in a CodeLinked the index of the label's own item.
    int64_t address() const { return address_; }
    // Kept in 32 bits, as a label is made in the millions: a program of more items than
    // that cannot be held in memory anyway, and is refused here.
    void setAddress(int64_t address) {
        if (address < -1 || address > INT32_MAX) [[unlikely]]
            addressOutOfRange();
        address_ = static_cast<int32_t>(address);
    }

private:
    friend class LabelIdQueue;
    [[noreturn]] static void addressOutOfRange();
    int32_t id_;
    int32_t address_ = -1;
};
// A label takes 32 bytes.
static_assert(sizeof(Label) == sizeof(CodeItem) + 2 * sizeof(int32_t));

// Defers the ids of the labels made while it is active, and hands them out in the order
// the labels were made when it goes (also for labels freed before): a compile that runs
// each statement's second walk right after its first still numbers its labels as one
// whose first walk covers every statement before the second begins. One queue per
// thread at a time; labels made while none is active take their ids at once.
class LabelIdQueue {
public:
    LabelIdQueue();
    ~LabelIdQueue();
    LabelIdQueue(const LabelIdQueue&) = delete;
    LabelIdQueue& operator=(const LabelIdQueue&) = delete;

    // While one lives, new labels join the queue.
    class Active {
    public:
        explicit Active(LabelIdQueue& queue);
        ~Active();
        Active(const Active&) = delete;
        Active& operator=(const Active&) = delete;

    private:
        LabelIdQueue& queue_;
        bool wasActive_;
    };

private:
    friend class Label;
    std::vector<Label*> waiting_; // in the order made; null for a label freed since
    LabelIdQueue* outer_;
    bool active_ = false;
};

// An instruction's body bound to a channel's interpreter, run with every trace off. It
// sees the machine only as its cells and registers (QuietMachine): a kernel cannot halt,
// block, move the sections or hand on a G-code block, which is what lets a bounded run go
// on after it without testing its bounds. An instruction that may do any of these has no
// kernel and is stepped.
using RunKernel = void (*)(QuietMachine& machine, const Cmd& item);

// What the run loop of a channel's interpreter may know of an item beyond its kernel,
// to run a sequence of items as one and to find the loops and functions that run often:
// the item's kind in one virtual call, without a class test (which compares type names).
// A class the plan takes by its own body names its role as kRunRole.
enum class RunRole : uint8_t {
    none,
    pushS64,      // pushes the fixed 64-bit integer runValue (an address or an offset)
    addS64,       // pops two 64-bit integers and pushes their wrapping sum
    fp,           // pushes fp
    load,         // CmdLd: runValue cells loaded
    store,        // CmdSt: runValue cells stored
    spAdd,        // CmdSpAdd: moves sp by runValue
    jump,         // CmdJump
    call,         // CmdJumpSub
    callIndirect, // CmdJumpSubInd: calls the code address on top
    branchTrue,   // CmdBranchTrue
    branchFalse,  // CmdBranchFalse
    ret,          // CmdReturn
};

// An operation the run loop of a channel's interpreter runs inline, on the cells, instead
// of calling the item's kernel; RunCell names the cell format it works on. The run plan
// finds its typed actions by op, form and cell in a table that run_plan.def's rows fill,
// indexed by the values of the ops and cells they name, whatever their order.
enum class RunOp : uint8_t {
    none,
    push,        // pushes the low bytes of runValue, as many as the cell format has
    keep,        // pops a value and pushes it back with the same low bytes: the cell stays
    extendS32,   // pops an S32 and pushes it sign-extended as an S64
    assertRange, // tests the S64 on top against runValue and runSecond, without popping
    len,         // a string of the default capacity to its length, one S64 cell
    castStr,     // a string of capacity runValue to one of capacity runSecond
    concat,      // runValue strings of the default capacity to their concatenation
    add,         // [x, y] to [x + y], wrapping for integers (as sub and mul)
    sub,
    mul,
    lt, // [x, y] to [x < y] as one BOOL (as le, gt, ge, eq and ne)
    le,
    gt,
    ge,
    eq,
    ne,
    branchLe, // [x, y] to []; jumps to the item's target when x <= y
    branchGe, // [x, y] to []; jumps to the item's target when x >= y
};
enum class RunCell : uint8_t { none, s16, s32, s64, f32, f64 };
struct RunForm {
    RunOp op = RunOp::none;
    RunCell cell = RunCell::none;
};

// Base of every stack-machine instruction. Instructions reach the machine only through
// its virtual operations.
class Cmd : public CodeItem {
public:
    Cmd* asCmd() override;
    virtual void execute(Stackmachine& machine) = 0;
    // What the run loop of a channel's interpreter calls instead of execute while every
    // trace is off: exactly what execute does on that machine, less the traces. Null for
    // an instruction that is always stepped, as every one must be that may halt, block,
    // move the sections or execute a G-code block (RunKernel cannot reach them).
    virtual RunKernel runKernel() const;
    virtual RunRole runRole() const;
    // The value of a pushS64 item or a push form (a real's bits), the lower bound of an
    // assertRange form, the count of a load or store, the move of an spAdd.
    virtual int64_t runValue() const;
    // The upper bound of an assertRange form.
    virtual int64_t runSecond() const;
    // The operation that the run loop may run inline for this item; none by default.
    virtual RunForm runForm() const;
    // The label the item jumps to, calls or pushes the address of; null for an item
    // without one.
    virtual const Label* runTarget() const;

protected:
    Cmd() : CodeItem(Kind::cmd) {}
};

// Base of the instructions with a label operand (jumps, branches, calls, code-address
// constants, range branches). The target is held without a reference; linking remaps
// it to the label's clone.
class CmdWithTarget : public Cmd {
public:
    bool isResolved() const override; // true when the target has an address
    void remapLabels(const LabelMap& map) override;
    const Label* runTarget() const override { return target_; }

    Label* target() const { return target_; }

protected:
    explicit CmdWithTarget(Label* target) : target_(target) { setRemapsLabels(); }
    // "<operation> Label <id>": the operation's text, a blank, the target's text.
    std::string textWithTarget(std::string_view operation) const;

private:
    Label* target_;
};

// A value handle on a code tree; the empty Code holds no node. Copies share the tree.
class Code {
public:
    Code() = default;
    explicit Code(CodeNode* node) : node_(node) { CodeNode::retain(node_); }
    Code(const Code& other) : node_(other.node_) { CodeNode::retain(node_); }
    Code(Code&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    Code& operator=(const Code& other) {
        CodeNode::retain(other.node_); // first: keeps a self-assigned node alive
        CodeNode::release(node_);
        node_ = other.node_;
        return *this;
    }
    Code& operator=(Code&& other) noexcept {
        if (this != &other) {
            CodeNode::release(node_);
            node_ = other.node_;
            other.node_ = nullptr;
        }
        return *this;
    }
    // Not virtual: nothing derives from a handle, and a vtable pointer would double the
    // size of every handle that the compile's attribute records keep.
    ~Code() { CodeNode::release(node_); }

    // This code followed by other; an empty side yields the other side's own node.
    Code concat(const Code& other) const;
    // Makes this code this followed by other, the same items in the same order as concat
    // gives. Where this handle alone holds a sequence, other's items join it in place;
    // joins and sequences that nothing else holds are taken apart on the way, so that the
    // sequence holds their parts, mostly items, instead of a tree of joins.
    void append(Code other);
    // Makes this code this followed by other's items, as append does, but with each item
    // a part of this code's sequence on its own, also where other's joins and sequences
    // are held elsewhere: what this code keeps is one slot per item, and the joins that
    // built other go with their other holders (a syntax tree's records) instead of
    // living on until the link. The link clones an item exactly where it would clone
    // the node that held it: where something besides the code holds it.
    void appendItems(const Code& other);
    // Appends each of codes in order, the same items in the same order as append gives
    // one by one, and leaves codes empty.
    void appendEach(std::vector<Code>& codes);
    // Room for count parts in all, where this handle alone holds a sequence (as append
    // makes it); returns whether it does. Only the speed of later appends depends on it:
    // a list that will take a whole file's items is not copied each time it doubles.
    bool reserveParts(size_t count);
    // Sets the span of every item of the tree, in order (shared items included).
    void setSpan(const SourceSpan& span) const;
    // Whether copyWithSpan gives the span to every copy or only to those of items
    // without a span of their own.
    enum class OwnSpans { replaced, kept };
    // Fresh copies of the items in order, each with the span (OwnSpans::kept: an item
    // that has a span keeps it): for items that other code shares (a table's, a type's
    // initial value), whose own spans must not change. A placed label cannot be copied
    // (its references would name the original): raises ExceptionSemantic.
    Code copyWithSpan(const SourceSpan& span, OwnSpans own = OwnSpans::replaced) const;
    bool containsLabel() const;

    bool empty() const { return node_ == nullptr; }
    CodeNode* node() const { return node_; }

    // Visits the items left to right (execution order) with an explicit stack; the
    // visitor returns false to stop early.
    template <class Visitor>
    void forEachItem(Visitor&& visit) const;

private:
    friend class CodeLinked;
    // Forgets the node without releasing it: its reference was taken over.
    void abandon() { node_ = nullptr; }
    // Moves the reference to node into the parts of a sequence: a join or a sequence
    // that this reference alone holds is taken apart, its children in order, each with
    // the reference it held; any other node is one part. Without native recursion.
    static void moveInto(CodeParts& parts, CodeNode* node);

    CodeNode* node_ = nullptr;
};

// A linked program: fresh clones of a Code's items in order, every label's address its
// own index, every label operand remapped to the clone. Copies share the items.
class CodeLinked {
public:
    CodeLinked() = default;
    // Links the code; a label operand whose label is not placed in the code raises
    // ExceptionSemantic naming the label. The code itself is left unchanged.
    explicit CodeLinked(const Code& code);
    // Links the code as above and empties it. The items that only the tree holds become
    // the program themselves (no clones: a whole file's blocks would otherwise exist
    // twice while it links); only those of a subtree held elsewhere as well are cloned,
    // once for each occurrence but the last that the tree alone holds.
    explicit CodeLinked(Code&& code);
    CodeLinked(const CodeLinked& other);
    CodeLinked(CodeLinked&& other) noexcept;
    CodeLinked& operator=(const CodeLinked& other);
    CodeLinked& operator=(CodeLinked&& other) noexcept;
    ~CodeLinked();

    // The listing: one line per item, each item's text followed by a newline, an item
    // that stands for others listed as those (CodeItem::appendListing).
    std::string toString() const;

    int64_t size() const { return static_cast<int64_t>(items_.size()); }
    bool empty() const { return items_.empty(); }
    CodeItem* item(int64_t index) const { return static_cast<CodeItem*>(items_[static_cast<size_t>(index)]); }

private:
    void releaseAll();
    // Appends the clone of source, and notes it when it is a label; where the list is
    // full, it is made to hold total items first.
    void appendClone(CodeItem* source, std::vector<LabelMap::Placed>& clones, size_t total);
    // The tree's items in order into this program, taking over the reference held on
    // root: what only the tree holds becomes the program's and is freed as it is taken
    // apart, a label among it given its address at once; what has another holder as well
    // (a shared subtree, one of its occurrences) is cloned, the clones of labels noted.
    void takeTree(CodeNode* root, std::vector<LabelMap::Placed>& clones);
    // Gives every cloned label its index and remaps every label operand to the program's
    // labels; the clones in index order.
    void placeLabels(std::vector<LabelMap::Placed>&& clones);

    // Each an item holding one reference. A part list, so that the link can keep the list
    // of a sequence of items as the program's own instead of copying it.
    CodeParts items_;
};

inline void CodeNode::releaseItem(CodeItem* item) {
    if (dropReference(item)) delete item;
}

inline CodeJoin* CodeNode::asJoin() { return isJoin() ? static_cast<CodeJoin*>(this) : nullptr; }
inline CodeSequence* CodeNode::asSequence() { return isSequence() ? static_cast<CodeSequence*>(this) : nullptr; }
inline CodeItem* CodeNode::asItem() { return isItem() ? static_cast<CodeItem*>(this) : nullptr; }

template <class Visitor>
void Code::forEachItem(Visitor&& visit) const {
    if (node_ == nullptr) return;
    // A lone item, the most common tree, needs no stack.
    if (CodeItem* item = node_->asItem()) {
        visit(item);
        return;
    }
    CodeWorkList stack;
    // Descends from node along left children and first parts, leaving the rest for later
    // (in reverse, so that they come off the stack in order); the leaf that ends the
    // descent is on top. An empty sequence leaves nothing.
    auto descend = [&stack](CodeNode* node) {
        while (node != nullptr) {
            if (CodeJoin* join = node->asJoin()) {
                stack.push(join->right());
                node = join->left();
            } else if (CodeSequence* sequence = node->asSequence()) {
                const CodeParts& parts = sequence->parts();
                for (size_t i = parts.size(); i-- > 1;) stack.push(parts[i]);
                node = parts.empty() ? nullptr : parts.front();
            } else {
                stack.push(node);
                return;
            }
        }
    };
    descend(node_);
    while (!stack.empty()) {
        CodeNode* top = stack.pop();
        if (CodeItem* item = top->asItem()) {
            if (!visit(item)) return;
        } else {
            descend(top);
        }
    }
}

} // namespace Karsto
