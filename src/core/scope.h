#pragma once
// Name lookup through chains of scopes. A scope maps names to variables, types or
// functions; scopes nest through a parent link and import other scopes, which are
// searched after the parent chain. A scope owns none of what it refers to.
//
// Every declaration line opens one scope below the previous one, so parent chains get
// as long as a program: lookups go through an index instead of walking them, and the
// searches that must walk (through imports) do so without native recursion.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/exception.h"

namespace Karsto {

class EnumValue;
class Type;
class TypeEnum;

template <class T>
class Scope;

// What a root scope declares only once a name is asked for: a compile's built-ins and
// host variables, hundreds of names of which a program uses a handful. A scope asks its
// catalogue whenever it looks a name up that it has not declared; what the catalogue
// gives it declares then, as if declared before anything else. The catalogue is not
// owned and must outlive the scope's lookups.
template <class T>
class ScopeCatalogue {
public:
    virtual ~ScopeCatalogue() = default;
    // The value of name, made now, or null when the catalogue has none. Asked again only
    // for names it had nothing for.
    virtual T* make(const std::string& name) = 0;
};

// What a run of scopes indexes besides the names its scopes declare: nothing, except in
// scopes of types (the enumeration values, see name_resolution.cpp). Positions are those
// of the declaring scopes within the run.
template <class T>
struct ScopeRunExtra {
    void declared(uint32_t, T*) {}
    void forget(uint32_t) {}
    void move(ScopeRunExtra&, uint32_t, uint32_t) {}
};

template <>
struct ScopeRunExtra<Type> {
    struct Entry {
        uint32_t position;
        EnumValue* value;
    };
    struct Index {
        // Every value of every enumeration declared with values, by value name; positions
        // ascending.
        std::unordered_map<std::string, std::vector<Entry>> values;
        // Enumerations declared while still empty (an enumeration being filled sees its
        // own earlier values through such a declaration): searched directly, by position.
        std::vector<std::pair<uint32_t, TypeEnum*>> filling;
        // The value names indexed for the scope at a position: a scope outlives what it
        // declares, so it is forgotten or moved without looking at its values.
        std::unordered_map<uint32_t, std::vector<std::string>> namesAt;
    };

    // Null while no scope of the run declares an enumeration, as in most runs.
    const Index* index() const { return index_.get(); }

    void declared(uint32_t position, Type* type);
    void forget(uint32_t position);
    void move(ScopeRunExtra& to, uint32_t from, uint32_t position);

private:
    Index& made() {
        if (index_ == nullptr) index_ = std::make_unique<Index>();
        return *index_;
    }

    std::unique_ptr<Index> index_;
};

// A scope maps names to values; its lookups answer as if they walked the parent chain,
// but cost the same however long that chain is. Scopes created one under the other
// form a run that shares one index: per name, the position in the run of each scope that
// declares it, so the declaration in force at a scope is the last one at or before the
// scope's position. A scope created under one that already has a child in its run takes
// that run's place and the earlier branch moves to a run of its own; the walk from a
// scope to the root thus passes only a few runs, one per such branch.
template <class T>
class Scope {
public:
    explicit Scope(Scope* parent = nullptr) : parent_(parent) {
        if (parent == nullptr) {
            run_ = std::make_shared<Run>();
        } else {
            if (parent->position_ + 1 != parent->run_->members.size())
                parent->splitRun(parent->position_ + 1, parent);
            run_ = parent->run_;
            position_ = static_cast<uint32_t>(run_->members.size());
        }
        run_->members.push_back(this);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    virtual ~Scope() {
        // The run's last scope takes the index with it.
        if (run_.use_count() == 1) return;
        Run& run = *run_;
        // What the scope declares may be gone already: only names and positions are read.
        forEachDeclared([&](const Declared& declared) { eraseEntry(run.index, declared.name, position_); });
        run.extra.forget(position_);
        if (position_ == 0) run.catalogue = nullptr;
        if (!imports().empty()) eraseImporter(run.importers, position_);
        run.members[position_] = nullptr;
        while (!run.members.empty() && run.members.back() == nullptr) run.members.pop_back();
    }

    // A new scope under parent that declares the one name; the caller owns it.
    static Scope* createWith(Scope* parent, const std::string& name, T* value) {
        Scope* scope = new Scope(parent);
        scope->declare(name, value);
        return scope;
    }

    // The same, in a run of its own from the start: the parent's run stays as it is, so
    // the next scope created under the parent continues it without moving this one out.
    // For a scope that serves a moment beside the line of declarations (the one through
    // which an enumeration's values see the enumeration while it is filled), which would
    // otherwise cost its parent's run a split.
    static Scope* createApart(Scope* parent, const std::string& name, T* value) {
        Scope* scope = new Scope(parent, Apart{});
        scope->declare(name, value);
        return scope;
    }

    // Declares in this scope only: a name may hide one of an enclosing scope.
    void declare(const std::string& name, T* value) {
        checkSemantic(findOwn(name) == nullptr, "Multiple declarations of '%s' in scope.", name.c_str());
        enter(name, value);
    }

    // Makes the catalogue answer for this scope, which must be a root (no parent yet).
    void setCatalogue(ScopeCatalogue<T>* catalogue) {
        if (parent_ != nullptr) throw std::logic_error("scope: a catalogue belongs to a root scope");
        run_->catalogue = catalogue;
    }

    // The scope's own names first (the search ends there), then the parent's complete
    // rule, then each import in order. A name reached in two places is ambiguous even
    // when both places hold the same object.
    T* lookup(const std::string& name) const;

    T* lookupOrFail(const std::string& name) const {
        T* value = lookup(name);
        checkSemantic(value != nullptr, "Undeclared Identifier '%s'", name.c_str());
        return value;
    }

    // The value this scope itself declares under name (its catalogue's included), or null.
    T* findOwn(const std::string& name) const {
        const Entry* entry = run_->latest(name, position_);
        if (entry != nullptr && entry->position == position_) return entry->value;
        return position_ == 0 ? fromCatalogue(*run_, name) : nullptr;
    }

    void setParent(Scope* parent) {
        if (position_ == 0) run_->base = parent;
        else splitRun(position_, parent);
        parent_ = parent;
    }
    void addImport(Scope* scope) {
        if (imports().empty()) {
            std::vector<uint32_t>& importers = run_->importers;
            importers.insert(std::upper_bound(importers.begin(), importers.end(), position_), position_);
        }
        more().imports.push_back(scope);
    }

    Scope* parent() const { return parent_; }
    const std::vector<Scope*>& imports() const { return more_ != nullptr ? more_->imports : noImports(); }
    // What the scope itself declares, in declaration order.
    std::vector<T*> values() const {
        std::vector<T*> list;
        forEachDeclared([&list](const Declared& declared) { list.push_back(declared.value); });
        return list;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        forEachDeclared([&list](const Declared& declared) { list.push_back(declared.name); });
        return list;
    }
    // Calls visit(name, value) for each of them, without copying them out.
    template <class Visit>
    void visitDeclared(Visit&& visit) const {
        forEachDeclared([&visit](const Declared& declared) { visit(declared.name, declared.value); });
    }

    // Calls visit(extra, position) for each run on the way from this scope to the root,
    // with the position of the last scope of the run on that way; the extra indexes the
    // whole run, so visit must ignore what lies beyond the position. Returns false, and
    // visits nothing, when a scope on the way imports others: the index does not cover
    // imports, and the caller must search the chain itself.
    template <class Visit>
    bool visitRuns(Visit&& visit) const {
        for (const Scope* s = this; s != nullptr; s = s->run_->base)
            if (s->run_->hasImporter(0, s->position_)) return false;
        for (const Scope* s = this; s != nullptr; s = s->run_->base)
            visit(std::as_const(s->run_->extra), s->position_);
        return true;
    }

private:
    struct Apart {};
    // The first scope of a new run under parent.
    Scope(Scope* parent, Apart) : parent_(parent), run_(std::make_shared<Run>()) {
        run_->base = parent;
        run_->members.push_back(this);
    }

    struct Entry {
        uint32_t position;
        T* value;
    };
    // The declarations of one name in a run, positions ascending. Most names are declared
    // once in a run: the first stays in place, and only a second moves them all to a list
    // of their own, so that the index's entry for a name is as small as it can be.
    class EntryList {
    public:
        size_t size() const { return many_ != nullptr ? many_->size() : (one_.position != kNoPosition ? 1 : 0); }
        bool empty() const { return size() == 0; }
        const Entry* begin() const { return many_ != nullptr ? many_->data() : &one_; }
        const Entry* end() const { return begin() + size(); }
        void insert(size_t at, const Entry& entry) {
            if (many_ == nullptr && one_.position == kNoPosition) {
                one_ = entry;
                return;
            }
            if (many_ == nullptr) {
                auto list = std::make_unique<std::vector<Entry>>();
                list->reserve(2); // the inserts below cannot fail then
                list->push_back(one_);
                many_ = std::move(list);
                one_.position = kNoPosition;
            }
            many_->insert(many_->begin() + static_cast<std::ptrdiff_t>(at), entry);
        }
        void erase(size_t at) {
            if (many_ == nullptr)
                one_.position = kNoPosition;
            else
                many_->erase(many_->begin() + static_cast<std::ptrdiff_t>(at));
        }

    private:
        // No scope of a run stands at this position: a run holds fewer scopes.
        static constexpr uint32_t kNoPosition = UINT32_MAX;
        Entry one_{kNoPosition, nullptr};
        std::unique_ptr<std::vector<Entry>> many_; // every entry, once there were two
    };
    // The declarations of a run by name. Most runs declare a few names (a method's
    // locals, a class's attributes): those stand in a list, compared one by one, with no
    // allocation per name and no table of buckets; a run that grows beyond kFewNames
    // moves them to a hash map.
    class NameIndex {
    public:
        // The declarations of name, or null.
        EntryList* find(const std::string& name) { return findIn(*this, name); }
        const EntryList* find(const std::string& name) const { return findIn(*this, name); }
        // The declarations of name, made empty where there were none.
        EntryList& entriesOf(const std::string& name) {
            if (EntryList* entries = find(name)) return *entries;
            if (many_ == nullptr && few_.size() < kFewNames) return few_.emplace_back(name, EntryList()).second;
            if (many_ == nullptr) {
                many_ = std::make_unique<std::unordered_map<std::string, EntryList>>();
                for (auto& [known, entries] : few_) many_->emplace(std::move(known), std::move(entries));
                few_.clear();
                few_.shrink_to_fit();
            }
            return (*many_)[name];
        }
        // Forgets name, whose declarations are gone.
        void erase(const std::string& name) {
            if (many_ != nullptr) {
                many_->erase(name);
                return;
            }
            for (auto& entry : few_) {
                if (entry.first != name) continue;
                if (&entry != &few_.back()) entry = std::move(few_.back());
                few_.pop_back();
                return;
            }
        }

    private:
        template <class Self>
        static auto findIn(Self& self, const std::string& name) -> decltype(self.find(name)) {
            if (self.many_ != nullptr) {
                auto it = self.many_->find(name);
                return it != self.many_->end() ? &it->second : nullptr;
            }
            for (auto& [known, entries] : self.few_)
                if (known == name) return &entries;
            return nullptr;
        }
        static constexpr size_t kFewNames = 8;
        std::vector<std::pair<std::string, EntryList>> few_;
        std::unique_ptr<std::unordered_map<std::string, EntryList>> many_; // every name, once there were more
    };
    struct Run {
        Scope* base = nullptr;        // the parent of the run's first scope
        std::vector<Scope*> members;  // by position; null once destroyed
        NameIndex index;
        std::vector<uint32_t> importers; // positions of scopes with imports, ascending
        ScopeRunExtra<T> extra;
        ScopeCatalogue<T>* catalogue = nullptr; // of the scope at position 0

        // The declaration of name at or before position, or null.
        const Entry* latest(const std::string& name, uint32_t position) const {
            const EntryList* found = index.find(name);
            if (found == nullptr) return nullptr;
            const EntryList& entries = *found;
            const Entry* after = std::upper_bound(entries.begin(), entries.end(), position,
                                                  [](uint32_t p, const Entry& e) { return p < e.position; });
            return after == entries.begin() ? nullptr : after - 1;
        }
        bool hasImporter(uint32_t from, uint32_t to) const {
            if (importers.empty()) return false;
            auto it = std::lower_bound(importers.begin(), importers.end(), from);
            return it != importers.end() && *it <= to;
        }
    };

    // Enters the declaration; the caller has checked the name is new to the scope.
    void enter(const std::string& name, T* value) {
        EntryList& entries = run_->index.entriesOf(name);
        // Declarations go to the last scope of a run almost always: at the end.
        size_t at = entries.size();
        while (at > 0 && entries.begin()[at - 1].position > position_) --at;
        entries.insert(at, Entry{position_, value});
        run_->extra.declared(position_, value);
        if (count_ == 0)
            first_ = Declared{name, value};
        else
            more().rest.push_back(Declared{name, value});
        ++count_;
    }

    // What the run's catalogue gives for name, declared by the run's first scope; null
    // without a catalogue or a value.
    static T* fromCatalogue(Run& run, const std::string& name) {
        if (run.catalogue == nullptr) return nullptr;
        T* value = run.catalogue->make(name);
        if (value != nullptr) run.members[0]->enter(name, value);
        return value;
    }

    static void eraseEntry(NameIndex& index, const std::string& name, uint32_t position) {
        EntryList* found = index.find(name);
        if (found == nullptr) return;
        EntryList& entries = *found;
        for (size_t e = 0; e < entries.size(); ++e) {
            if (entries.begin()[e].position != position) continue;
            entries.erase(e);
            break;
        }
        if (entries.empty()) index.erase(name);
    }
    static void eraseImporter(std::vector<uint32_t>& importers, uint32_t position) {
        auto it = std::lower_bound(importers.begin(), importers.end(), position);
        if (it != importers.end() && *it == position) importers.erase(it);
    }

    // Moves the scopes from position first on into a run of their own under base: their
    // entries leave this run's index, in position order, for the new one.
    void splitRun(uint32_t first, Scope* base) {
        Run& from = *run_;
        auto to = std::make_shared<Run>();
        to->base = base;
        for (size_t p = first; p < from.members.size(); ++p) {
            Scope* member = from.members[p];
            const auto position = static_cast<uint32_t>(p - first);
            to->members.push_back(member);
            if (member == nullptr) continue;
            member->forEachDeclared([&](const Declared& declared) {
                eraseEntry(from.index, declared.name, member->position_);
                EntryList& entries = to->index.entriesOf(declared.name);
                entries.insert(entries.size(), Entry{position, declared.value});
            });
            from.extra.move(to->extra, member->position_, position);
            if (!member->imports().empty()) {
                eraseImporter(from.importers, member->position_);
                to->importers.push_back(position);
            }
            member->run_ = to;
            member->position_ = position;
        }
        from.members.resize(first);
    }

    // What the scope declares, in declaration order. A declaration line declares one
    // name as a rule: the first stays in place, the others go beside it.
    struct Declared {
        std::string name;
        T* value = nullptr;
    };
    template <class Visit>
    void forEachDeclared(Visit&& visit) const {
        if (count_ == 0) return;
        visit(first_);
        if (more_ != nullptr)
            for (const Declared& declared : more_->rest) visit(declared);
    }

    Scope* parent_;
    std::shared_ptr<Run> run_;
    uint32_t position_ = 0;
    // What few scopes have: imports, and declarations after the first. Apart, so that the
    // scope of a declaration line, which has neither, is small: a program makes one per
    // line that declares.
    struct More {
        std::vector<Scope*> imports;
        std::vector<Declared> rest;
    };
    More& more() {
        if (more_ == nullptr) more_ = std::make_unique<More>();
        return *more_;
    }
    static const std::vector<Scope*>& noImports() {
        static const std::vector<Scope*> none;
        return none;
    }

    uint32_t count_ = 0; // declarations: first_, then more_->rest
    Declared first_;
    std::unique_ptr<More> more_;
};

// The search rule shared by name lookup and by the search for enumeration values,
// without native recursion. A search of scope S walks up S's parent chain until the
// policy stops at a scope (which then contributes nothing more) or the root is passed;
// then, from the highest scope still in the search down to S, it merges the full search
// of each import of that scope in order, then that scope's own contribution. This is the
// result of the rule "parent's search, then the imports, then the own part" applied
// recursively. An import whose search is already under way further up the same search
// contributes nothing: that search could never end.
//
// Policy: `bool stopAt(const Scope<T>*, R&)` (sets the result where the walk stops),
// `void own(const Scope<T>*, R&)` and `void merge(R&, R found)`.
template <class T, class R, class Policy>
R searchScopes(const Scope<T>* start, Policy& policy) {
    struct Frame {
        const Scope<T>* origin = nullptr;    // the scope this search is for
        std::vector<const Scope<T>*> chain; // origin first, upward
        int64_t level = -1;                  // index in chain being worked on, downward
        size_t nextImport = 0;
        R result{};
    };
    auto open = [&policy](Frame& frame, const Scope<T>* scope) {
        frame.origin = scope;
        frame.chain.clear();
        frame.nextImport = 0;
        frame.result = R{};
        for (const Scope<T>* s = scope; s != nullptr; s = s->parent()) {
            if (policy.stopAt(s, frame.result)) break;
            frame.chain.push_back(s);
        }
        frame.level = static_cast<int64_t>(frame.chain.size()) - 1;
    };
    std::vector<Frame> frames(1);
    size_t depth = 1; // frames above depth are kept only to reuse their storage
    open(frames[0], start);
    if (frames[0].chain.empty()) return frames[0].result;
    // The origin of every open frame; filled on the first import, so searches without
    // imports never allocate it.
    std::unordered_set<const Scope<T>*> active;

    while (true) {
        Frame* frame = &frames[depth - 1];
        bool descended = false;
        while (frame->level >= 0) {
            const Scope<T>* scope = frame->chain[static_cast<size_t>(frame->level)];
            const auto& imports = scope->imports();
            if (frame->nextImport < imports.size()) {
                const Scope<T>* import = imports[frame->nextImport++];
                if (active.empty()) active.insert(start);
                if (import == nullptr || active.count(import) != 0) continue;
                active.insert(import);
                if (frames.size() == depth) frames.emplace_back();
                open(frames[depth], import);
                ++depth;
                descended = true;
                break;
            }
            policy.own(scope, frame->result);
            --frame->level;
            frame->nextImport = 0;
        }
        if (descended) continue;
        // This frame is complete: hand its result to the frame that imported it.
        R found = frame->result;
        if (--depth == 0) return found;
        active.erase(frame->origin);
        policy.merge(frames[depth - 1].result, found);
    }
}

namespace scope_detail {

template <class T>
struct LookupPolicy {
    const std::string& name;
    bool stopAt(const Scope<T>* scope, T*& result) const {
        result = scope->findOwn(name);
        return result != nullptr;
    }
    void own(const Scope<T>*, T*&) const {}
    void merge(T*& result, T* found) const {
        if (found == nullptr) return;
        checkSemantic(result == nullptr, "Ambiguous name %s", name.c_str());
        result = found;
    }
};

} // namespace scope_detail

template <class T>
T* Scope<T>::lookup(const std::string& name) const {
    // The common case: no scope on the way to the declaring one imports anything, so
    // the first declaration met decides alone.
    for (const Scope* s = this; s != nullptr; s = s->run_->base) {
        Run& run = *s->run_;
        const Entry* entry = run.latest(name, s->position_);
        if (entry == nullptr && fromCatalogue(run, name) != nullptr) entry = run.latest(name, 0);
        // Imports of the declaring scope itself come after its own names.
        if (run.hasImporter(entry == nullptr ? 0 : entry->position + 1, s->position_)) {
            scope_detail::LookupPolicy<T> policy{name};
            return searchScopes<T, T*>(this, policy);
        }
        if (entry != nullptr) return entry->value;
    }
    return nullptr;
}

} // namespace Karsto
