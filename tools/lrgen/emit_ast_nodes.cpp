/*
 * Builds the text of the attribute-record files: a header with one struct per nonterminal holding
 * its attribute fields and a visitor method, a source file of switch functions that create, size,
 * construct in place, destroy and look up records, and two X-macro .def files listing nodes,
 * attributes and pass hand-downs. Every emitter writes into an ostringstream that begins with
 * generatedHeader and walks nonterminals by id from 0 to nonterminalCount()-1. The case labels of
 * every switch therefore equal the `nonterminal` constant written into each struct. The by-name
 * accessors come from one map, so the header's declarations and the source's definitions share one
 * order.
 */
#include <map>
#include <sstream>
#include <vector>

#include "emit.h"

namespace Karsto::Lrgen {
namespace {

// Both the header and the source name these two data files; the passes file names its own.
const char* const kNodeSources = "ast_node_attributes.txt, grammar_nonterminals.txt";

std::string className(const std::string& nonterminal) { return "AstNode_" + nonterminal; }

// Gives the storage column of the attribute rows in the .def file.
const char* storageName(Storage storage) {
    switch (storage) {
    case Storage::code: return "Code";
    case Storage::string: return "string";
    case Storage::chars: return "chars";
    case Storage::strings: return "strings";
    case Storage::bounds: return "bounds";
    case Storage::word: return "word";
    }
    // Reached only for a value outside the listed enumerators; the row then gets an empty storage
    // column.
    return "";
}

// Only word storage gets an initializer, so the records start zero as the generated header
// promises: "Node*" gives " = nullptr", "int32_t" gives " = 0". The other storage kinds get none.
std::string initializer(const Attribute& a) {
    if (a.storage != Storage::word) return "";
    return a.cppType.back() == '*' ? " = nullptr" : " = 0";
}

// A function whose body is one switch over the nonterminal ids: `before` and `after`
// enclose the record class in each case ("return new " X "();"), `otherwise` is the
// default case.
void emitRecordSwitch(std::ostringstream& out, const Grammar& grammar, const std::string& signature,
                      const std::string& before, const std::string& after, const std::string& otherwise) {
    // With before "return new " and after "();", nonterminal 3 named Expr gives the line "case 3:
    // return new AstNode_Expr();".
    out << signature << " {\n"
        << "    switch (nonterminal) {\n";
    // The case label is the id itself, the same number the header gives each struct as its
    // `nonterminal` constant.
    for (int id = 0; id < grammar.nonterminalCount(); ++id) {
        out << "    case " << id << ": " << before << className(grammar.nonterminals[id]) << after << "\n";
    }
    out << "    default: " << otherwise << "\n"
        << "    }\n"
        << "}\n\n";
}

// One entry per attribute name, used to generate that name's accessor.
struct NamedAttribute {
    std::string cppType;
    std::vector<int> nonterminals; // ids of the records that carry it, ascending
};

// Every named attribute (placeholders excluded) by name, with the records carrying it.
std::map<std::string, NamedAttribute> namedAttributes(const Grammar& grammar) {
    std::map<std::string, NamedAttribute> named;
    for (int id = 0; id < grammar.nonterminalCount(); ++id) {
        for (const Attribute& a : grammar.attributes[id]) {
            // Placeholders get a field in their record but no by-name accessor.
            if (a.placeholder) continue;
            NamedAttribute& entry = named[a.name];
            // Overwritten for each record carrying the name, so the type kept is that of the
            // highest id.
            entry.cppType = a.cppType;
            // Ids arrive in ascending order because the outer loop counts up.
            entry.nonterminals.push_back(id);
        }
    }
    return named;
}

} // namespace

std::string emitAstNodesHeader(const Grammar& grammar) {
    std::ostringstream out;
    out << generatedHeader(kNodeSources);
    out << "#pragma once\n"
           "// One attribute record per nonterminal, AstNode_<nonterminal>: the attributes the\n"
           "// evaluator fills, each starting empty or zero. A node's record is had through\n"
           "// Parser::AstNode::attributes<AstNode_X>(). Each record lists its fields to a visitor,\n"
           "// visitAttributes(visit) calling visit(name, field) in storage order, and\n"
           "// visitAstAttributes does the same for a record known only by its nonterminal.\n\n"
           "#include <cstdint>\n"
           "#include <string>\n"
           "#include <vector>\n\n"
           "#include \"core/code.h\"\n"
           "#include \"frontend/ast_node.h\"\n\n"
           "namespace Karsto {\n\n";
    // Forward declarations, so pointer fields to these classes compile without their headers.
    for (const std::string& pointee : grammar.pointerClasses) out << "class " << pointee << ";\n";
    for (const std::string& pointee : grammar.pointerTemplates) {
        out << "template <class T>\nclass " << pointee << ";\n";
    }
    // The blank line is written only when some declaration came before it.
    if (!grammar.pointerClasses.empty() || !grammar.pointerTemplates.empty()) out << "\n";

    for (int id = 0; id < grammar.nonterminalCount(); ++id) {
        out << "struct " << className(grammar.nonterminals[id]) << " {\n"
            << "    static constexpr uint16_t nonterminal = " << id << ";\n\n";
        for (const Attribute& a : grammar.attributes[id]) {
            // For example "    int32_t depth = 0;", or "    Code body;" for a storage kind without
            // an initializer.
            out << "    " << a.cppType << " " << a.name << initializer(a) << ";\n";
        }
        out << "\n    template <class Visitor>\n"
            << "    void visitAttributes(Visitor&& visit) {\n";
        // Visits run in the same order as the field declarations above, which is the storage order
        // the comment in the generated text promises.
        for (const Attribute& a : grammar.attributes[id]) {
            out << "        visit(\"" << a.name << "\", " << a.name << ");\n";
        }
        out << "    }\n};\n\n";
    }
    out << "// The record of that nonterminal (as newAstAttributes made it) to a visitor; nothing\n"
           "// for an unknown nonterminal.\n"
           "template <class Visitor>\n";
    // An unknown nonterminal falls to the default case and the visitor is never called.
    emitRecordSwitch(out, grammar, "void visitAstAttributes(uint16_t nonterminal, void* record, Visitor&& visit)",
                     "static_cast<", "*>(record)->visitAttributes(visit); break;", "break;");
    out << "// A node's attribute record with its nonterminal: what the by-name accessors take.\n"
           "struct AstRecord {\n"
           "    uint16_t nonterminal;\n"
           "    void* fields;\n"
           "};\n\n"
           "inline AstRecord astRecordOf(Parser::AstNode& node) { return {node.nonterminal(), node.attributeRecord()}; }\n\n"
           "// The attributes by name, for a node whose nonterminal is known only at run time (a\n"
           "// forwarding production lets any of several nonterminals stand at one place): the\n"
           "// field of that name in the record, or null when the record has none.\n"
           "namespace AstAttribute {\n";
    // Iterates the map in name order, as the source does, so each declaration has its definition.
    for (const auto& [name, attribute] : namedAttributes(grammar)) {
        out << attribute.cppType << "* " << name << "(AstRecord record);\n";
    }
    out << "} // namespace AstAttribute\n\n"
           "} // namespace Karsto\n";
    return out.str();
}

std::string emitAstNodesSource(const Grammar& grammar) {
    std::ostringstream out;
    out << generatedHeader(kNodeSources);
    out << "#include \"frontend/ast_nodes.h\"\n\n"
           "#include <new>\n\n"
           "namespace Karsto {\n\n";
    // Allocates on the heap; pairs with deleteAstAttributes.
    emitRecordSwitch(out, grammar, "void* newAstAttributes(uint16_t nonterminal)", "return new ", "();",
                     "return nullptr;");
    emitRecordSwitch(out, grammar, "void deleteAstAttributes(uint16_t nonterminal, void* record)",
                     "delete static_cast<", "*>(record); break;", "break;");
    // An unknown nonterminal gives size 0, and the constructor above it gives null.
    emitRecordSwitch(out, grammar, "size_t astAttributesSize(uint16_t nonterminal)", "return sizeof(", ");",
                     "return 0;");
    // Placement new into caller storage sized by astAttributesSize; pairs with
    // destroyAstAttributes below.
    emitRecordSwitch(out, grammar, "void* constructAstAttributes(uint16_t nonterminal, void* storage)",
                     "return new (storage) ", "();", "return nullptr;");
    // Runs only the destructor and frees nothing, because the storage belongs to whoever passed it
    // to constructAstAttributes.
    out << "void destroyAstAttributes(uint16_t nonterminal, void* record) {\n"
        << "    switch (nonterminal) {\n";
    for (int id = 0; id < grammar.nonterminalCount(); ++id) {
        const std::string name = className(grammar.nonterminals[id]);
        out << "    case " << id << ": static_cast<" << name << "*>(record)->~" << name << "(); break;\n";
    }
    out << "    default: break;\n"
        << "    }\n"
        << "}\n\n";
    out << "namespace AstAttribute {\n\n";
    for (const auto& [name, attribute] : namedAttributes(grammar)) {
        out << attribute.cppType << "* " << name << "(AstRecord record) {\n"
            << "    switch (record.nonterminal) {\n";
        // Only the records that carry the name get a case, so any other nonterminal gets null.
        for (int id : attribute.nonterminals) {
            out << "    case " << id << ": return &static_cast<" << className(grammar.nonterminals[id])
                << "*>(record.fields)->" << name << ";\n";
        }
        out << "    default: return nullptr;\n"
            << "    }\n"
            << "}\n\n";
    }
    out << "} // namespace AstAttribute\n\n"
           "} // namespace Karsto\n";
    return out.str();
}

std::string emitAstNodesDef(const Grammar& grammar) {
    std::ostringstream out;
    out << generatedHeader(kNodeSources);
    out << "// One row per node class (nonterminal id, name) and one per attribute (node name,\n"
           "// storage kind: Code, string, chars, strings, bounds or word; field name), in id and\n"
           "// storage order. Define the row macros you need before including; no include guard.\n\n"
           "#ifndef KARSTO_AST_NODE\n"
           "#define KARSTO_AST_NODE(id, name)\n"
           "#endif\n"
           "#ifndef KARSTO_AST_ATTRIBUTE\n"
           "#define KARSTO_AST_ATTRIBUTE(node, storage, field)\n"
           "#endif\n\n";
    // Each node row is followed at once by that node's attribute rows, giving the id and storage
    // order the header text states.
    for (int id = 0; id < grammar.nonterminalCount(); ++id) {
        const std::string& name = grammar.nonterminals[id];
        out << "KARSTO_AST_NODE(" << id << ", " << name << ")\n";
        for (const Attribute& a : grammar.attributes[id]) {
            out << "KARSTO_AST_ATTRIBUTE(" << name << ", " << storageName(a.storage) << ", " << a.name << ")\n";
        }
    }
    // The macros are undefined at the end so that a later inclusion can define them differently,
    // which is why the file has no include guard.
    out << "\n#undef KARSTO_AST_NODE\n"
           "#undef KARSTO_AST_ATTRIBUTE\n";
    return out.str();
}

std::string emitAstPassesDef(const Grammar& grammar) {
    std::ostringstream out;
    // Lists the passes file as well, since the passes come from it.
    out << generatedHeader("ast_attribute_passes.txt, ast_node_attributes.txt");
    out << "// One group of rows per pass, in id order: KARSTO_AST_PASS_BEGIN(pass), then one\n"
           "// KARSTO_AST_PASS_ATTRIBUTE(pass, field) or KARSTO_AST_PASS_OPTIONAL(pass, field) per\n"
           "// attribute handed down, in the order written, then KARSTO_AST_PASS_END(pass). Define\n"
           "// the row macros you need before including; no include guard.\n\n"
           "#ifndef KARSTO_AST_PASS_BEGIN\n"
           "#define KARSTO_AST_PASS_BEGIN(pass)\n"
           "#endif\n"
           "#ifndef KARSTO_AST_PASS_ATTRIBUTE\n"
           "#define KARSTO_AST_PASS_ATTRIBUTE(pass, field)\n"
           "#endif\n"
           "#ifndef KARSTO_AST_PASS_OPTIONAL\n"
           "#define KARSTO_AST_PASS_OPTIONAL(pass, field)\n"
           "#endif\n"
           "#ifndef KARSTO_AST_PASS_END\n"
           "#define KARSTO_AST_PASS_END(pass)\n"
           "#endif\n\n";
    // Passes go in the grammar's order, and their attributes in the order they were written.
    for (const Pass& pass : grammar.passes) {
        out << "KARSTO_AST_PASS_BEGIN(" << pass.name << ")\n";
        for (const PassAttribute& a : pass.attributes) {
            // The optional flag alone decides which of the two row macros a hand-down uses.
            out << (a.optional ? "KARSTO_AST_PASS_OPTIONAL(" : "KARSTO_AST_PASS_ATTRIBUTE(") << pass.name << ", "
                << a.name << ")\n";
        }
        out << "KARSTO_AST_PASS_END(" << pass.name << ")\n";
    }
    out << "\n#undef KARSTO_AST_PASS_BEGIN\n"
           "#undef KARSTO_AST_PASS_ATTRIBUTE\n"
           "#undef KARSTO_AST_PASS_OPTIONAL\n"
           "#undef KARSTO_AST_PASS_END\n";
    return out.str();
}

} // namespace Karsto::Lrgen
