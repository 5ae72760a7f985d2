/*
 * Builds the runtime layout of a class once its members are known, and answers the compiler's
 * questions about that layout. define checks the base, the interfaces and the methods, then layOut
 * builds two linked structures. The first is an image holding a pointer to the base image, method
 * code slots and interface tables, stored in one global variable. The second is the object
 * structure: its first cell points at that image, and its core nests the base class's core before
 * its own attributes and interface pointer cells. Offsets of attributes, method slots, interface
 * tables and pointer cells are computed once and cached in the layout; the other methods read them
 * to emit calls, initial values and class conversions, so define must run first.
 */
#include "codegen/codegen_class.h"

#include <algorithm>
#include <utility>

#include "codegen/method_call.h"
#include "codegen/operation_emitters.h"
#include "codegen/special_emitters.h"
#include "core/constant_factory.h"
#include "core/emitters.h"
#include "core/exception.h"
#include "core/function.h"
#include "core/memory.h"
#include "core/type_function.h"
#include "core/type_pointer.h"
#include "core/type_scif.h"
#include "core/variable.h"
#include "instructions/operators/operator_table.h"

namespace Karsto {
namespace {

// Compares only the two methods' function types.
bool sameSignature(const MethodUser& a, const MethodUser& b) {
    return typesEqual(a.functionType(), b.functionType());
}

// Gives the keyword used in access error messages; NONE shows as "<undef>".
const char* accessName(VariableAccess access) {
    switch (access) {
    case VariableAccess::PUBLIC: return "public";
    case VariableAccess::PROTECTED: return "protected";
    case VariableAccess::PRIVATE: return "private";
    case VariableAccess::INTERNAL: return "internal";
    case VariableAccess::NONE: return "<undef>";
    }
    return ""; // a value outside the five
}

// A part of the layout, with room for the members it gets: a class makes several
// parts of a few members each.
std::unique_ptr<TypeStruct> layoutPart(size_t members) {
    auto part = std::make_unique<TypeStruct>();
    // Reserving only sizes the member storage; the part stays empty until the caller's addMember
    // calls.
    part->reserveMembers(members);
    return part;
}

} // namespace

CodegenClass::Layout::Layout() = default;
CodegenClass::Layout::~Layout() = default;

// A new class has no layout until define is called on it.
CodegenClass::CodegenClass(std::string name, TypeClass* baseClass,
                           std::vector<TypeInterface*> interfaces, bool isFinal, bool isAbstract)
    : TypeClass(std::move(name), baseClass, std::move(interfaces)), isFinal_(isFinal),
      isAbstract_(isAbstract) {}

// Used by clone to make another handle on a defined class; it copies both flags, and define
// refuses it because define requires definition() to be the object itself.
CodegenClass::CodegenClass(const CodegenClass* definition)
    : TypeClass(definition), isFinal_(definition->isFinal_), isAbstract_(definition->isAbstract_) {}

CodegenClass::~CodegenClass() = default;

const CodegenClass& CodegenClass::definer() const {
    // A copy is only ever made from a CodegenClass, so its definition is one too.
    return *static_cast<const CodegenClass*>(definition());
}

// Returns null for a root class. define, layOut and every walk up the lineage go through here, so
// each call repeats the check below.
const CodegenClass* CodegenClass::baseDefinition() const {
    if (baseClass() == nullptr) return nullptr;
    const auto* base = dynamic_cast<const CodegenClass*>(baseClass()->definition());
    // A definition that failed half way has no usable layout.
    checkSemantic(base != nullptr && base->layout().complete,
                  "Class '%s' extends a class that is not defined.", name().c_str());
    return base;
}

// Resolves each declared interface to its definition, in declaration order; that order fixes the
// order of tables in the image's interface part. A null entry or an undefined interface stops with
// a semantic error.
std::vector<const CodegenInterface*> CodegenClass::declaredDefinitions() const {
    std::vector<const CodegenInterface*> declared;
    for (const TypeInterface* i : interfaces()) {
        const auto* d =
            i == nullptr ? nullptr : dynamic_cast<const CodegenInterface*>(i->definition());
        checkSemantic(d != nullptr && d->defined(),
                      "Class '%s' implements an interface that is not defined.", name().c_str());
        declared.push_back(d);
    }
    return declared;
}

// Searches methodsByName, which holds own methods plus the inherited ones no own method replaced;
// null when the name is absent.
MethodUser* CodegenClass::findMethod(const std::string& name) const {
    auto found = layout().methodsByName.find(name);
    return found == layout().methodsByName.end() ? nullptr : found->second;
}

CodegenClass* CodegenClass::define(void* bodyContext, Memory* attributeMemory,
                                   std::vector<MethodUser*> methods, Memory* globalMemory) {
    // Refuses a handle made by clone and a second call. defined is set before checks that can
    // still fail, so even a failed attempt blocks another one.
    checkSemantic(definition() == this && !layout_.defined, "Class '%s' is defined twice.",
                  name().c_str());
    checkSemantic(attributeMemory != nullptr && globalMemory != nullptr,
                  "Class '%s' has no memory for its layout.", name().c_str());
    const std::vector<const CodegenInterface*> declared = declaredDefinitions();
    baseDefinition(); // refuses an undefined base before anything is entered

    Layout& l = layout_;
    l.bodyContext = bodyContext;
    l.attributeMemory = attributeMemory;
    l.globalMemory = globalMemory;
    l.methods = std::move(methods);
    // Set before the method checks, so a definition that stops in them counts as defined but never
    // as complete.
    l.defined = true;
    // This order is needed: enterMethods fills newMethods, ownMethodsByName and methodsByName,
    // which both checks read.
    enterMethods(declared);
    checkOverrides();
    checkInterfaceMethods(declared);

    // Each new method gets one address slot; a method replacing a base or interface method reuses
    // the inherited slot through methodSlotOffsets.
    l.methodPart = layoutPart(l.newMethods.size());
    for (MethodUser* m : l.newMethods) l.methodPart->addMember(m->name(), typeAddr);
    // One table per declared interface, named by the interface and typed by its table struct.
    l.interfacePart = layoutPart(declared.size());
    for (const CodegenInterface* d : declared)
        l.interfacePart->addMember(d->declaredName(), d->tableStruct());
    // A derived class's part starts with the base's whole vmtStruct, then its method slots, then
    // its interface tables, so a class's slots follow all of its ancestors'.
    l.vmtStruct = layoutPart(baseDefinition() != nullptr ? 3 : 2);
    if (const CodegenClass* base = baseDefinition())
        l.vmtStruct->addMember("base", base->layout().vmtStruct.get());
    l.vmtStruct->addMember("method", l.methodPart.get());
    l.vmtStruct->addMember("interface", l.interfacePart.get());
    // Offsets can only be read once the parts have their members, so layOut comes after they are
    // filled.
    layOut(declared);
    // complete gates defaultValue, initialValueFrom and use of this class as a base.
    l.complete = true;
    return this;
}

// Records the type in the layout's initializedTypes and returns it, so a fresh clone can be
// registered inline.
Type* CodegenClass::keep(Type* initialized) {
    layout_.initializedTypes.emplace_back(initialized);
    return initialized;
}

void CodegenClass::layOut(const std::vector<const CodegenInterface*>& declared) {
    Layout& l = layout_;
    const CodegenClass* base = baseDefinition();
    const SourceSpan none;

    // Cloned so it can take its own initializer later, once the table chain is known.
    l.inextType = keep(typeAddr->clone());
    l.imageStruct = layoutPart(3);
    // The cached reference type of a root class is shared: it never gets an initializer.
    Type* basevmt = typeVoid->pointerTo();
    // A derived image starts with a pointer to the base image, initialized with the address of the
    // base's image variable.
    if (base != nullptr)
        basevmt = keep(
            base->layout().imageStruct->pointerTo()->cloneWithInitializer(base->vmtAddress()));
    l.imageStruct->addMember("basevmt", basevmt);
    l.imageStruct->addMember("inext", l.inextType);
    l.imageStruct->addMember("img", l.vmtStruct.get());

    // Union of the base's interfaces and everything each declared interface brings, so an
    // interface reached twice is counted once.
    if (base != nullptr) l.allInterfaces = base->layout().allInterfaces;
    for (const CodegenInterface* d : declared)
        l.allInterfaces.insert(d->allInterfaces().begin(), d->allInterfaces().end());
    // Owners must be known first: layOutCellTables adds tables only for interfaces whose table
    // this class owns.
    chooseTableOwners(base);
    layOutCellTables(base);

    // img is added before any 'cells' member, so its offset is unchanged by cell tables.
    const int64_t img = l.imageStruct->memberOffset("img");
    // Slots are absolute offsets in the image. Example: with img at 2 and the method part at 3
    // within vmtStruct, a new method at member offset 1 gets slot 2 + 3 + 1 = 6.
    if (base != nullptr) l.methodSlotOffsets = base->layout().methodSlotOffsets;
    const int64_t methodStart = img + l.vmtStruct->memberOffset("method");
    for (const MethodUser* m : l.newMethods)
        l.methodSlotOffsets[m->name()] = methodStart + l.methodPart->memberOffset(m->name());
    const int64_t interfaceStart = img + l.vmtStruct->memberOffset("interface");
    for (const CodegenInterface* d : declared) {
        const int64_t t = interfaceStart + l.interfacePart->memberOffset(d->declaredName());
        // emplace keeps a slot that is already set, so only interface method names new to this
        // class get the slot inside the interface table.
        for (const auto& [methodName, o] : d->methodSlotOffsets())
            l.methodSlotOffsets.emplace(methodName, t + o);
    }

    if (base != nullptr) l.tableOffsets = base->layout().tableOffsets;
    // Unlike slots, table offsets are overwritten: a re-declared interface now points into this
    // class's own interface part. Each declared interface adds the offsets of all tables nested in
    // its struct, shifted by where that struct sits.
    for (size_t k = 0; k < declared.size(); ++k)
        for (const auto& [i, o] : declared[k]->tableOffsets())
            l.tableOffsets[i] = interfaceStart +
                                l.interfacePart->memberOffsetAt(static_cast<int32_t>(k)) + o;

    // The image lives in a single global variable named from the class name; each object's first
    // cell holds its address.
    l.vmtVariable = std::make_unique<Variable>(l.globalMemory, vmtName(name()),
                                               l.imageStruct.get(), 0, VariableAccess::NONE);

    // Holds own attributes only; inherited ones live in the nested base core.
    l.attrStruct = layoutPart(l.attributeMemory->variables().size());
    for (Variable* v : l.attributeMemory->variables()) {
        checkSemantic(!l.attrStruct->hasMember(v->name()),
                      "Attribute '%s' already defined in class '%s'",
                      v->name().c_str(), name().c_str());
        checkSemantic(base == nullptr || !base->hasMember(v->name()),
                      "Attribute '%s' inherited from baseclass of '%s'", v->name().c_str(),
                      name().c_str());
        l.attrStruct->addMember(v->name(), v->type());
    }

    // A pointer cell is added only for interfaces the base does not implement; an inherited
    // interface keeps the base's cell.
    l.ifaceStruct = std::make_unique<TypeStruct>();
    for (const TypeInterface* i : l.allInterfaces) {
        if (base != nullptr && base->implements(i)) continue;
        l.ownPointers.push_back(i);
        // Each new cell starts out addressing this class's table for its interface.
        l.ifaceStruct->addMember(i->name(), keep(typeAddr->cloneWithInitializer(tableAddress(
                                                *this, l.tableOffsets.at(i)))));
    }

    // The base's core comes first, so inherited attributes and cells keep the positions the base
    // gave them within the core.
    l.coreStruct = layoutPart(3);
    l.coreStruct->addMember("base", base == nullptr ? static_cast<Type*>(typeVoid)
                                                      : base->layout().coreStruct.get());
    l.coreStruct->addMember("attr", l.attrStruct.get());
    l.coreStruct->addMember("iface", l.ifaceStruct.get());
    l.objectStruct = layoutPart(2);
    l.objectStruct->addMember(
        "vmt", keep(l.imageStruct->pointerTo()->cloneWithInitializer(vmtAddress())));
    l.objectStruct->addMember("core", l.coreStruct.get());

    // Needs the finished objectStruct and coreStruct to compute attribute offsets.
    layOutAttributes();

    // Offsets are counted from the object's start. An interface the base implements keeps the
    // base's cell offset; only the cells added here are placed by this class's iface part.
    const int64_t pointerStart =
        l.objectStruct->memberOffset("core") + l.coreStruct->memberOffset("iface");
    for (const TypeInterface* i : l.allInterfaces) {
        l.pointerOffsets[i] = base != nullptr && base->implements(i)
                                  ? base->layout().pointerOffsets.at(i)
                                  : pointerStart + l.ifaceStruct->memberOffset(i->name());
    }

    // True when some cell of a class higher up must name a table other than its own class's,
    // because this class or one between them owns that interface's table.
    for (const PointerCell& cell : pointerCells())
        l.repointsInheritedCells = l.repointsInheritedCells || &cellTable(cell) != cell.part;

    // inext gets the largest table offset, which is the last link of the chain ordered by offset;
    // with no interfaces it stays 0.
    const InterfaceChain chain = tableChain();
    int64_t head = 0;
    for (const auto& [i, link] : chain) head = std::max(head, link.tableOffset);
    l.inextType->setInitializer(makeIntConstant(head, typeAddr, none));
    // Built only now, because it needs the final pointer offsets and the chain.
    l.vmtStruct->setInitializer(vmtImageInit(l.methodsByName, l.pointerOffsets, chain));
    if (l.cellTablePart != nullptr) {
        Code tables;
        // Each cell table is the interface's table built as if the interface's pointer were the
        // cell it serves, so it records that cell's offset instead of the newest one.
        for (const Layout::CellTable& t : l.cellTables) {
            InterfaceOffsets offsets = l.pointerOffsets;
            offsets[t.interface] = t.cellOffset;
            tables = tables.concat(static_cast<const CodegenInterface*>(t.interface->definition())
                                       ->tableImageInit(l.methodsByName, offsets, chain));
        }
        l.cellTablePart->setInitializer(tables);
    }

    // Runs last, because the member aliases use the attribute offsets computed above.
    declareMembers();
}

// Copies the base's attribute list, offsets, owners and index, then appends this class's own, so
// an attribute's index is its position counted from the root's first attribute.
void CodegenClass::layOutAttributes() {
    Layout& l = layout_;
    if (const CodegenClass* base = baseDefinition()) {
        if (base->layout().attributeIndex != nullptr)
            l.attributeIndex = std::make_unique<FlatNameMap<int32_t>>(*base->layout().attributeIndex);
        l.attributes = base->layout().attributes;
        l.attributeOffsets = base->layout().attributeOffsets;
        l.attributeOwners = base->layout().attributeOwners;
    }
    const int64_t attrStart =
        l.objectStruct->memberOffset("core") + l.coreStruct->memberOffset("attr");
    const size_t count = l.attributes.size() + l.attributeMemory->variables().size();
    l.attributes.reserve(count);
    l.attributeOffsets.reserve(count);
    l.attributeOwners.reserve(count);
    // The own attributes are attrStruct's members, in the same order.
    int32_t own = 0;
    for (Variable* v : l.attributeMemory->variables()) {
        const auto index = static_cast<int32_t>(l.attributes.size());
        l.attributes.push_back(v);
        // The name index is built only once the count passes kAttributesWithoutIndex. The build
        // loop includes the attribute just pushed, so it is not inserted twice; below that count,
        // findAttribute scans the list.
        if (l.attributeIndex != nullptr) {
            l.attributeIndex->insert(v->name(), index);
        } else if (l.attributes.size() > kAttributesWithoutIndex) {
            l.attributeIndex = std::make_unique<FlatNameMap<int32_t>>();
            for (size_t i = 0; i < l.attributes.size(); ++i)
                l.attributeIndex->insert(l.attributes[i]->name(), static_cast<int32_t>(i));
        }
        // own counts only this class's attributes, matching attrStruct's member positions, while
        // index counts across the lineage.
        l.attributeOffsets.push_back(attrStart + l.attrStruct->memberOffsetAt(own++));
        l.attributeOwners.push_back(this);
    }
}

// An interface new to this class has its table here. An inherited one moves here only if an own
// method shares a name with one of its methods; otherwise it keeps the owner the base chose.
void CodegenClass::chooseTableOwners(const CodegenClass* base) {
    Layout& l = layout_;
    for (const TypeInterface* i : l.allInterfaces) {
        if (base == nullptr || !base->layout().allInterfaces.contains(i)) {
            l.tableOwners[i] = this;
            continue;
        }
        // The base implements every method of the interface, so an own method of one of
        // their names overrides it.
        const MethodsByName& interfaceMethods =
            static_cast<const CodegenInterface*>(i->definition())->methodsByName();
        const bool overrides = std::ranges::any_of(l.ownMethodsByName, [&](const auto& own) {
            return interfaceMethods.contains(own.first);
        });
        l.tableOwners[i] = overrides ? this : base->layout().tableOwners.at(i);
    }
}

void CodegenClass::layOutCellTables(const CodegenClass* base) {
    // A root class has no inherited cells, so it needs no extra tables.
    if (base == nullptr) return;
    Layout& l = layout_;
    // The main table of an interface holds the offset of the newest cell; a cell of a
    // part further up that must name this class's methods needs a table of its own
    // holding its offset, so the object's address can be found from it.
    for (const PointerCell& cell : base->pointerCells()) {
        const TypeInterface* i = cell.interface;
        // Only an interface whose table this class now owns needs new tables for inherited cells.
        if (l.tableOwners.at(i) != this) continue;
        // The base's newest cell for an interface is served by the main table, so it needs no
        // table of its own.
        if (base->implements(i) && base->layout().pointerOffsets.at(i) == cell.offset) continue;
        l.cellTables.push_back(Layout::CellTable{i, cell.offset, 0});
    }
    if (l.cellTables.empty()) return; // the image stays as it was
    l.cellTablePart = std::make_unique<TypeStruct>();
    // Members are named by position, since one interface can need tables for several cells.
    for (size_t k = 0; k < l.cellTables.size(); ++k) {
        const TypeInterface* i = l.cellTables[k].interface;
        l.cellTablePart->addMember(std::to_string(k),
                                   static_cast<const CodegenInterface*>(i->definition())->tableStruct());
    }
    // Added after basevmt, inext and img, so it is the image's last member and their offsets are
    // kept.
    l.imageStruct->addMember("cells", l.cellTablePart.get());
    const int64_t start = l.imageStruct->memberOffset("cells");
    for (size_t k = 0; k < l.cellTables.size(); ++k)
        l.cellTables[k].tableOffset =
            start + l.cellTablePart->memberOffsetAt(static_cast<int32_t>(k));
}

// Emits the address of a table in owner's image: the image variable's address plus tableOffset,
// added as addresses.
Code CodegenClass::tableAddress(const CodegenClass& owner, int64_t tableOffset) {
    const SourceSpan none;
    return owner.vmtAddress()
        .concat(makeIntConstant(tableOffset, typeAddr, none))
        .concat(emitAdd(typeAddr, none));
}

// Lists every interface pointer cell of an object, root class first, each with the class whose
// core added it and its offset in the object. The walk starts from definer(), so a handle gives
// the same list as its definition.
std::vector<CodegenClass::PointerCell> CodegenClass::pointerCells() const {
    std::vector<const CodegenClass*> lineage;
    for (const CodegenClass* c = &definer(); c != nullptr; c = c->baseDefinition())
        lineage.push_back(c);
    std::vector<PointerCell> cells;
    for (auto c = lineage.rbegin(); c != lineage.rend(); ++c)
        for (const TypeInterface* i : (*c)->layout().ownPointers)
            cells.push_back(PointerCell{*c, i, (*c)->layout().pointerOffsets.at(i)});
    return cells;
}

const CodegenClass& CodegenClass::cellTable(const PointerCell& cell) const {
    const CodegenClass* owner = layout().tableOwners.at(cell.interface);
    return owner != cell.part && owner->derivesFrom(cell.part) ? *owner : *cell.part;
}

// The owner's main table fits the owner's newest cell; a cell of a class further up uses the table
// layOutCellTables made for that offset.
Code CodegenClass::cellValue(const PointerCell& cell) const {
    const CodegenClass& owner = cellTable(cell);
    const Layout& o = owner.layout();
    int64_t tableOffset = o.tableOffsets.at(cell.interface);
    if (o.pointerOffsets.at(cell.interface) != cell.offset) {
        // A cell of a part above the owner's newest: its own table in the owner's image.
        auto table = std::ranges::find_if(o.cellTables, [&](const Layout::CellTable& t) {
            return t.interface == cell.interface && t.cellOffset == cell.offset;
        });
        checkSemantic(table != o.cellTables.end(),
                      "Internal error: no table of interface '%s' in class '%s'",
                      cell.interface->name().c_str(), owner.name().c_str());
        tableOffset = table->tableOffset;
    }
    return tableAddress(owner, tableOffset);
}

// Orders the interface tables by offset and links each to the table before it; the first has no
// predecessor.
InterfaceChain CodegenClass::tableChain() const {
    // Tables of distinct interfaces never share an offset, so the order is total.
    std::map<int64_t, const TypeInterface*> byOffset;
    for (const TypeInterface* i : layout_.allInterfaces) byOffset[layout_.tableOffsets.at(i)] = i;
    InterfaceChain chain;
    const TypeInterface* predecessor = nullptr;
    for (const auto& [offset, i] : byOffset) {
        chain[i] = InterfaceChainLink{predecessor, offset};
        predecessor = i;
    }
    return chain;
}

// Makes an alias for each own attribute at its object offset in memberObject and declares it in
// memberScope under the attribute's name.
void CodegenClass::declareMembers() {
    Layout& l = layout_;
    l.memberObject = std::make_unique<MemoryObject>();
    l.aliases.reserve(l.attributeMemory->variables().size());
    for (Variable* v : l.attributeMemory->variables()) {
        l.aliases.push_back(std::make_unique<Variable>(
            l.memberObject.get(), memberOffset(v->name()), v->name(), v->type(), 0));
        memberScope()->declare(v->name(), l.aliases.back().get());
    }
}

// Before define there is no image variable, so any emit that needs the image address stops with a
// semantic error.
Code CodegenClass::vmtAddress() const {
    checkSemantic(layout().vmtVariable != nullptr, "Class '%s' is not defined.", name().c_str());
    return layout().vmtVariable->addressCode();
}

// methods is taken by value, so ancestors' methods are added without touching the layout's own
// map.
Code CodegenClass::vmtImageInit(MethodsByName methods, const InterfaceOffsets& pointerOffsets,
                                const InterfaceChain& chain) const {
    // From this class up to the root, the own methods entering where absent; then the
    // tables from the root down, so inherited slots hold the most derived implementation.
    std::vector<const CodegenClass*> lineage;
    for (const CodegenClass* c = this; c != nullptr; c = c->baseDefinition()) {
        lineage.push_back(c);
        // emplace keeps the first entry of each name, which is the most derived one, since the
        // walk starts at this class.
        for (MethodUser* m : c->layout().methods) methods.emplace(m->name(), m);
    }
    const SourceSpan none;
    Code code;
    // Root first, matching the nesting in which each vmtStruct begins with its base's: per class,
    // its method slots, then its interface tables.
    for (auto c = lineage.rbegin(); c != lineage.rend(); ++c) {
        for (const MethodUser* m : (*c)->layout().newMethods)
            code = code.concat(emitConstLabel(methods.at(m->name())->entryLabel(), none));
        for (const CodegenInterface* d : (*c)->declaredDefinitions())
            code = code.concat(d->tableImageInit(methods, pointerOffsets, chain));
    }
    return code;
}

// Offset of the interface's pointer cell in an object; a null or unimplemented interface is a
// semantic error.
int64_t CodegenClass::interfaceOffset(TypeInterface* i) {
    auto found = i == nullptr ? layout().pointerOffsets.end() : layout().pointerOffsets.find(i);
    checkSemantic(found != layout().pointerOffsets.end(),
                  "Class '%s' does not implement interface '%s'", name().c_str(),
                  i == nullptr ? "" : i->name().c_str());
    return found->second;
}

// A class not yet laid out reports size 1.
int64_t CodegenClass::size() const {
    return layout().objectStruct == nullptr ? 1 : layout().objectStruct->size();
}

Code CodegenClass::defaultValue() const {
    checkSemantic(layout().complete, "Class '%s' is not defined.", name().c_str());
    // The nested cores carry the pointers their own classes chose; only a class that
    // repoints an inherited pointer needs the walk.
    if (layout().repointsInheritedCells) return objectValue({});
    return layout().objectStruct->initialValue();
}

// Index counting inherited attributes from the root, or -1 if absent. Names are unique across the
// lineage, because layOut refuses an attribute that a base already has.
int32_t CodegenClass::findAttribute(const std::string& name) const {
    const Layout& l = layout();
    if (l.attributeIndex != nullptr) {
        const int32_t* found = l.attributeIndex->find(name);
        return found != nullptr ? *found : -1;
    }
    for (size_t i = 0; i < l.attributes.size(); ++i)
        if (l.attributes[i]->name() == name) return static_cast<int32_t>(i);
    return -1;
}

bool CodegenClass::hasMember(const std::string& name) const { return findAttribute(name) >= 0; }

int32_t CodegenClass::memberCount() const {
    return static_cast<int32_t>(layout().attributes.size());
}

// An out-of-range index gives an empty name; memberTypeAt and memberOffsetAt likewise give null
// and 0.
std::string CodegenClass::memberName(int32_t i) const {
    return validIndex(i) ? layout().attributes[static_cast<size_t>(i)]->name() : std::string();
}

Type* CodegenClass::memberType(const std::string& name) const {
    return memberTypeAt(memberIndex(name));
}

Type* CodegenClass::memberTypeAt(int32_t i) const {
    return validIndex(i) ? layout().attributes[static_cast<size_t>(i)]->type() : nullptr;
}

int64_t CodegenClass::memberOffset(const std::string& name) const {
    return memberOffsetAt(memberIndex(name));
}

int64_t CodegenClass::memberOffsetAt(int32_t i) const {
    return validIndex(i) ? layout().attributeOffsets[static_cast<size_t>(i)] : 0;
}

// Unlike findAttribute, an unknown name is a semantic error.
int32_t CodegenClass::memberIndex(const std::string& name) const {
    const int32_t found = findAttribute(name);
    checkSemantic(found >= 0, "Member '%s' does not exist in class '%s'", name.c_str(), this->name().c_str());
    return found;
}

// Each clone is a fresh handle on the definition, even when it is cloned from a handle.
Type* CodegenClass::clone() const { return new CodegenClass(&definer()); }

// Lists only the class's own attributes as name:type pairs joined by "; "; a class without
// attribute memory prints just its name and "()".
std::string CodegenClass::toString() const {
    std::string text = "Class " + name() + " (";
    if (const Memory* own = layout().attributeMemory) {
        const char* separator = "";
        for (Variable* v : own->variables()) {
            text += separator + v->name() + ":" + v->type()->toString();
            separator = "; ";
        }
    }
    return text + ")";
}

// Code of the declaring class sees every member, a class that converts implicitly to it sees
// public and protected ones, and any other class, or a null one, sees only public ones. The
// declaring class is the one that added the attribute, which may be an ancestor.
void CodegenClass::checkAccess(const std::string& name, Type* accessingClass) const {
    const int32_t i = memberIndex(name);
    const VariableAccess access = layout().attributes[static_cast<size_t>(i)]->access();
    CodegenClass* declaring = layout().attributeOwners[static_cast<size_t>(i)];
    if (accessingClass != nullptr && typesEqual(accessingClass, declaring)) return;
    const std::string declaringName = declaring->declaredName();
    if (accessingClass != nullptr && isImplicitlyConvertible(accessingClass, declaring)) {
        checkSemantic(access == VariableAccess::PUBLIC || access == VariableAccess::PROTECTED,
                      "Invalid access on %s member '%s' of class '%s'. Member is expected to be "
                      "protected or public.",
                      accessName(access), name.c_str(), declaringName.c_str());
        return;
    }
    checkSemantic(access == VariableAccess::PUBLIC,
                  "Invalid access on %s member '%s' of class '%s'. Member is expected to be "
                  "public.",
                  accessName(access), name.c_str(), declaringName.c_str());
}

MethodUser* CodegenClass::methodOrFail(const std::string& name) const {
    MethodUser* method = findMethod(name);
    checkSemantic(method != nullptr, "Class '%s' does not declare method '%s'.",
                  this->name().c_str(), name.c_str());
    return method;
}

// Slot offset from the image's start, covering inherited, new and interface slots.
int64_t CodegenClass::methodOffset(const std::string& name) const {
    auto found = layout().methodSlotOffsets.find(name);
    checkSemantic(found != layout().methodSlotOffsets.end(),
                  "Class '%s' does not declare method '%s'.", this->name().c_str(), name.c_str());
    return found->second;
}

// A direct call enters the bound method itself; an indirect one reads the code address from the
// slot of the image the receiver's first cell points to, so the object's own override runs.
Code CodegenClass::callCode(const std::string& method, AParamList* parameters,
                            const SourceSpan& span, bool direct) {
    MethodUser* m = methodOrFail(method);
    const MethodCallFrame frame = bindMethodCall(*m, parameters, !direct);
    const SourceSpan none;
    // The receiver's address lies below the given, result and parameter cells; its copy
    // on top is the hidden last parameter "this".
    Code code = frame.push.concat(emitCopy(none, -(frame.aboveCallersCell() + 1), 1));
    // On the stack: the receiver copy is duplicated, loaded to get the image address, the slot
    // offset is added, and the result is loaded again to get the code address that the indirect
    // jump takes.
    if (!direct) {
        // The code address in the method's slot of the image the object's cell 0 names.
        code = code.concat(emitDup(typeAddr, none))
                   .concat(emitLd(typeAddr, none))
                   .concat(makeIntConstant(methodOffset(method), typeAddr, none))
                   .concat(emitAdd(typeAddr, none))
                   .concat(emitLd(typeAddr, none))
                   .concat(entryOfCall(frame))
                   .concat(emitJumpSubInd(none));
    }
    // Both the call and its return code carry the call's span.
    code.setSpan(span);
    const Code back = methodCallReturn(frame);
    back.setSpan(span);
    // A direct call's entry gives its items the call's span itself.
    return (direct ? code.concat(enterBound(*m, frame.binding, span)) : code).concat(back);
}

// Each attribute takes its value from values by name where one is given, and its type's initial
// value otherwise.
Code CodegenClass::initialValueFrom(MemberValues values) const {
    checkSemantic(layout().complete, "Class '%s' is not defined.", name().c_str());
    return objectValue(values);
}

Code CodegenClass::objectValue(const MemberValues& values) const {
    // The core nests the base class's core first; from the root down, each class adds
    // its attributes and its pointers, so a loop replaces the descent.
    std::vector<const CodegenClass*> lineage;
    for (const CodegenClass* c = &definer(); c != nullptr; c = c->baseDefinition())
        lineage.push_back(c);
    Code code;
    // Outside the core there is only the vmt cell, whose initializer is this class's image
    // address.
    for (const StructMember& member : layout().objectStruct->members()) {
        if (member.name != "core") {
            code = code.concat(member.type->initialValue());
            continue;
        }
        // Root first; for the root, 'base' is the void type and goes through the plain
        // initializer.
        for (auto c = lineage.rbegin(); c != lineage.rend(); ++c) {
            for (const StructMember& part : (*c)->layout().coreStruct->members()) {
                if (part.name == "base" && (*c)->baseClass() != nullptr) continue; // done above
                if (part.name == "iface") {
                    // The cells name the tables of this class's methods.
                    for (const TypeInterface* i : (*c)->layout().ownPointers)
                        code = code.concat(cellValue({*c, i, (*c)->layout().pointerOffsets.at(i)}));
                    continue;
                }
                if (part.name != "attr") {
                    code = code.concat(part.type->initialValue());
                    continue;
                }
                // Given values are matched by attribute name across every class in the lineage.
                for (const StructMember& attribute : part.type->asStruct()->members()) {
                    auto given = values.find(attribute.name);
                    code = code.concat(given != values.end() ? given->second
                                                             : attribute.type->initialValue());
                }
            }
        }
    }
    return code;
}

// A null type, a non-class type or a class without a CodegenClass definition is an internal error.
const CodegenClass& classDefinition(Type* type) {
    TypeClass* c = type == nullptr ? nullptr : type->asClass();
    const auto* d = c == nullptr ? nullptr : dynamic_cast<const CodegenClass*>(c->definition());
    checkSemantic(d != nullptr, "Internal error: '%s' is not a class with a layout",
                  type == nullptr ? "" : type->toString().c_str());
    return *d;
}

// Pushes the target's image address, then runs the cast instruction with both sizes; the cells
// below then fix the interface pointers.
Code emitClassConversion(Type* from, Type* to) {
    const CodegenClass& target = classDefinition(to);
    const OperatorEntry* entry = operatorFor(OperatorFamily::CastClassClass, TypeKind::Void);
    checkSemantic(entry != nullptr, "Internal error: no class conversion instruction");
    const CodegenClass& source = classDefinition(from);
    Code code = target.vmtAddress().concat(
        Code(entry->make({.first = source.size(), .second = target.size()})));
    // The value takes the target's image, so its interface pointers must name the tables
    // the target's own objects hold; only those that differ from the source's are stored.
    const SourceSpan none;
    for (const CodegenClass::PointerCell& cell : target.pointerCells()) {
        // A cell is left as it is when the source already has it and would name the same table.
        if (source.derivesFrom(cell.part) && &source.cellTable(cell) == &target.cellTable(cell))
            continue;
        // With the value on top, cell k of the object below lies at k - size - 1 from it; for
        // example, k = 3 in a 6-cell object gives -4. The pushed value is then dropped.
        code = code.concat(target.cellValue(cell))
                   .concat(emitCopyTo(none, -1, cell.offset - target.size() - 1, 1))
                   .concat(emitSpAdd(none, -1));
    }
    return code;
}

void CodegenClass::enterMethods(const std::vector<const CodegenInterface*>& declared) {
    Layout& l = layout_;
    const CodegenClass* base = baseDefinition();
    for (MethodUser* m : l.methods) {
        m->setOwner(this);
        // A method is new, and gets a slot of its own, only if no base method and no declared
        // interface method has its name.
        bool inherited = base != nullptr && base->layout().methodsByName.contains(m->name());
        for (const CodegenInterface* d : declared)
            inherited = inherited || d->methodsByName().contains(m->name());
        if (!inherited) l.newMethods.push_back(m);
        // The duplicate check comes after the slot is recorded, but a repeat stops the definition
        // anyway.
        checkSemantic(!l.ownMethodsByName.contains(m->name()), "Method '%s' defined twice in '%s'",
                      m->name().c_str(), name().c_str());
        l.ownMethodsByName[m->name()] = m;
    }

    // Own methods go in first, so emplacing the base's leaves the overriding ones in place.
    l.methodsByName = l.ownMethodsByName;
    if (base == nullptr) return;
    checkSemantic(!base->isFinal_,
                  "Class '%s' id declared 'final' and can not be inherited by class '%s'.",
                  base->name().c_str(), name().c_str());
    for (const auto& [methodName, method] : base->layout().methodsByName)
        l.methodsByName.emplace(methodName, method);
}

// Checks each own method against the base method e of the same name: override flag matching, e not
// private, same signature, same access, and e not final. An abstract method is allowed only in an
// abstract class and never together with override.
void CodegenClass::checkOverrides() {
    const Layout& l = layout_;
    const CodegenClass* base = baseDefinition();
    const char* className = name().c_str();
    bool containsAbstract = false;
    for (const MethodUser* m : l.methods) {
        const MethodUser* e = base == nullptr ? nullptr : base->findMethod(m->name());
        const char* methodName = m->name().c_str();
        checkSemantic(e == nullptr || m->isOverride(),
                      "Method '%s' in class '%s' overrides method of baseclass, but is not "
                      "declared as overriding.",
                      methodName, className);
        checkSemantic(e != nullptr || !m->isOverride(),
                      "Method '%s' in class '%s' is declared to override method, which is not "
                      "declared in baseclass.",
                      methodName, className);
        checkSemantic(e == nullptr || e->access() != VariableAccess::PRIVATE,
                      "Can not override private method '%s' in class '%s'.", methodName, className);
        checkSemantic(e == nullptr || sameSignature(*m, *e),
                      "Signature of method '%s' in class '%s' differs from signature in baseclass.",
                      methodName, className);
        checkSemantic(!m->isAbstract() || isAbstract_,
                      "Method '%s' in class '%s' is abstract, but the class itself is not "
                      "abstract.",
                      methodName, className);
        checkSemantic(!m->isAbstract() || !m->isOverride(),
                      "Method '%s' in class '%s' must not be abstract and overriding.", methodName,
                      className);
        checkSemantic(e == nullptr || e->access() == m->access(),
                      "Access specifier of method '%s' in class '%s' differs from overridden "
                      "method.",
                      methodName, className);
        checkSemantic(e == nullptr || !e->isFinal(),
                      "Method '%s' is declared as 'final' in baseclass and can not be "
                      "overridden in class '%s'.",
                      methodName, className);
        containsAbstract = containsAbstract || m->isAbstract();
    }

    // An inherited abstract method not redefined here is allowed only in an abstract class, and
    // counts as one the class contains.
    if (base != nullptr) {
        for (const auto& [methodName, f] : base->layout().methodsByName) {
            if (!f->isAbstract() || l.ownMethodsByName.contains(methodName)) continue;
            const std::string owner =
                f->owner() != nullptr ? f->owner()->declaredName() : std::string("<undef>");
            checkSemantic(isAbstract_,
                          "Method '%s' of class '%s' is abstract, but not defined in non-abstract "
                          "class '%s'.",
                          methodName.c_str(), owner.c_str(), className);
            containsAbstract = true;
        }
    }
    // An abstract class needs an abstract method of its own or an inherited one it leaves
    // undefined.
    checkSemantic(!isAbstract_ || containsAbstract,
                  "Class '%s' is declared to be abstract, but does not contain any abstract "
                  "method.",
                  className);
}

void CodegenClass::checkInterfaceMethods(
    const std::vector<const CodegenInterface*>& declared) const {
    const char* className = name().c_str();
    for (const CodegenInterface* d : declared) {
        const char* interfaceName = d->name().c_str();
        for (const auto& [methodName, h] : d->methodsByName()) {
            // findMethod includes inherited methods, so a base class method can satisfy the
            // interface; it must be public or internal and match the interface's signature.
            const MethodUser* c = findMethod(methodName);
            checkSemantic(c != nullptr,
                          "Declaration of method '%s' of interface '%s' is missing in cl0ass '%s'.",
                          methodName.c_str(), interfaceName, className);
            checkSemantic(c->access() == VariableAccess::PUBLIC ||
                              c->access() == VariableAccess::INTERNAL,
                          "Declaration of method '%s' of interface '%s' in class '%s' must be "
                          "declared 'public' or 'internal'.",
                          methodName.c_str(), interfaceName, className);
            checkSemantic(sameSignature(*h, *c),
                          "Signature of method '%s' in class '%s' does not match declaration in "
                          "interface '%s'",
                          c->name().c_str(), className, interfaceName);
        }
    }
}

} // namespace Karsto
