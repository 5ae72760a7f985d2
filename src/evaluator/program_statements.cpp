// The program node, the program-level list of statements and declarations, statement
// lists and the statement kinds: the context every other node inherits, the threading
// of the scopes in source order, and the assembly of the Program.

#include "core/memory.h"
#include "core/namespace.h"
#include "core/program.h"
#include "core/variable.h"
#include "evaluator/attribute_access.h"
#include "evaluator/evaluator.h"
#include "evaluator/handlers.h"
#include "evaluator/jyx_compiler.h"

namespace Karsto::Eval {

namespace {

// The three scopes a list item hands on: the ones it received (a statement), or the ones
// a declaration left (set afterwards for the scope it replaces).
template <class R>
void passScopesOn(R& self) {
    self.functionScopeOut = self.functionScope;
    self.typeScopeOut = self.typeScope;
    self.variableScopeOut = self.variableScope;
}

// A declaration of the program's list (child 0) receives what it uses (hand) and hands
// on the scopes it received, but for the one of its kind, which it replaces by the one it
// left (scopeOut; none where its names stay inside it). In the second walk a declaration
// that has function bodies joins them to the chain; the others hand the chain on.
template <class Hand, class... ScopeOut>
void programDeclaration(Evaluator& evaluator, Parser::AstNode& node, int32_t step, bool bodies, Hand hand,
                        ScopeOut... scopeOut) {
    auto& self = node.attributes<AstNode_gdecl>();
    const AstRecord declaration = childRecord(node, 0);
    if (evaluator.declaring()) {
        if (step == -1) {
            hand(self, declaration);
        } else {
            passScopesOn(self);
            ((attribute(scopeOut, astRecordOf(node)) = attribute(scopeOut, declaration)), ...);
        }
    } else if (bodies) {
        threadChild(node, step, AstAttribute::functionBodies, AstAttribute::functionBodiesOut);
    } else if (step == 0) {
        self.functionBodiesOut = self.functionBodies;
    }
}

// The context the program gives its list, around its global area and root namespace.
void enterProgram(const SymbolTables& symbols, AstRecord list, MemoryGlobal* globalArea, Namespace* rootNamespace) {
    attribute(AstAttribute::currentAccess, list) = static_cast<int32_t>(VariableAccess::NONE);
    attribute(AstAttribute::classContext, list) = nullptr;
    attribute(AstAttribute::continueLabel, list) = nullptr;
    attribute(AstAttribute::returnLabel, list) = nullptr;
    attribute(AstAttribute::exitLabel, list) = nullptr;
    attribute(AstAttribute::thisClass, list) = nullptr;
    attribute(AstAttribute::storageArea, list) = globalArea;
    attribute(AstAttribute::globalArea, list) = globalArea;
    attribute(AstAttribute::currentNamespace, list) = rootNamespace;
    attribute(AstAttribute::rootNamespace, list) = rootNamespace;
    attribute(AstAttribute::functionScope, list) = symbols.functions;
    attribute(AstAttribute::typeScope, list) = symbols.types;
    attribute(AstAttribute::variableScope, list) = symbols.variables;
}

} // namespace

void root_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    if (!evaluator.compiling() || step != 0) return;
    Program* program = attribute(AstAttribute::program, childRecord(node, 0));
    node.attributes<AstNode_root>().program = program;
    // From here on the parser owns the Program.
    evaluator.parser.program = program;
}

void gprogram_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    auto& self = node.attributes<AstNode_gprogram>();
    const AstRecord list = childRecord(node, 0);
    if (evaluator.declaring()) {
        if (step == -1) {
            // Where the elements were evaluated as they were parsed, their context stands.
            if (const AstNode_statement_decl* ahead = evaluator.parser.programContext()) {
                self.globalArea = ahead->globalArea;
                self.rootNamespace = ahead->rootNamespace;
            } else {
                self.globalArea = evaluator.handle(new MemoryGlobal());
                self.rootNamespace = evaluator.handle(new Namespace());
            }
            enterProgram(evaluator.parser.symbols, list, self.globalArea, self.rootNamespace);
        } else {
            self.variableScopeOut = attribute(AstAttribute::variableScopeOut, list);
        }
        return;
    }
    if (step == -1) {
        attribute(AstAttribute::functionBodies, list) = Code();
        return;
    }
    self.program = new Program(attribute(AstAttribute::code, list), self.globalArea,
                               attribute(AstAttribute::functionBodiesOut, list));
}

void statement_decl_list_1(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    auto& self = node.attributes<AstNode_statement_decl_list>();
    if (evaluator.declaring()) {
        // Each element sees the scopes as the items before it left them.
        if (step <= 0) passContext(self, elementRecord(node, step));
        threadList(node, step, AstAttribute::functionScope, AstAttribute::functionScopeOut);
        threadList(node, step, AstAttribute::typeScope, AstAttribute::typeScopeOut);
        threadList(node, step, AstAttribute::variableScope, AstAttribute::variableScopeOut);
        return;
    }
    threadList(node, step, AstAttribute::functionBodies, AstAttribute::functionBodiesOut);
    if (step == 1)
        self.code =
            attribute(AstAttribute::code, childRecord(node, 0)).concat(attribute(AstAttribute::code, childRecord(node, 1)));
}

void statement_decl_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    if (step == -1 && node.childNode(0) == nullptr) {
        // It stands for the elements evaluated as they were parsed: its record holds
        // what they left.
        evaluator.passOverChildren = true;
        return;
    }
    auto& self = node.attributes<AstNode_statement_decl>();
    const AstRecord statement = childRecord(node, 0);
    if (evaluator.declaring()) {
        if (step == -1)
            passContext(self, statement);
        else
            passScopesOn(self);
        return;
    }
    if (step == -1) {
        // The variables in force at this position of the list, as the first walk left them.
        passCompileContext(self, statement);
    } else {
        self.code = attribute(AstAttribute::code, statement);
        self.functionBodiesOut = self.functionBodies;
    }
}

void statement_decl_1(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    if (evaluator.declaring()) {
        threadChild(node, step, AstAttribute::functionScope, AstAttribute::functionScopeOut);
        threadChild(node, step, AstAttribute::typeScope, AstAttribute::typeScopeOut);
        threadChild(node, step, AstAttribute::variableScope, AstAttribute::variableScopeOut);
        if (step == -1) passContext(node.attributes<AstNode_statement_decl>(), childRecord(node, 0));
        return;
    }
    threadChild(node, step, AstAttribute::functionBodies, AstAttribute::functionBodiesOut);
    if (step == 0) node.attributes<AstNode_statement_decl>().code = Code(); // a declaration emits nothing where it stands
}

// The declarations: each receives the part of the context it uses and replaces the
// scope of its kind for the items after it; the bodies of functions and methods join
// the chain of function bodies in source order.
void gdecl_0(Evaluator& e, Parser::AstNode& n, int32_t step) { // VAR block
    const auto hand = [](const auto& from, AstRecord block) {
        Pass::variableBlock(from, block);
        attribute(AstAttribute::defaultAccess, block) = static_cast<int32_t>(VariableAccess::INTERNAL);
    };
    programDeclaration(e, n, step, false, hand, AstAttribute::variableScopeOut);
}
void gdecl_1(Evaluator& e, Parser::AstNode& n, int32_t step) { // FUNCTION
    const auto hand = [](const auto& from, AstRecord to) { Pass::functionDeclaration(from, to); };
    programDeclaration(e, n, step, true, hand, AstAttribute::functionScopeOut);
}
void gdecl_2(Evaluator& e, Parser::AstNode& n, int32_t step) { // TYPE block
    const auto hand = [](const auto& from, AstRecord to) { Pass::typeNames(from, to); };
    programDeclaration(e, n, step, false, hand, AstAttribute::typeScopeOut);
}
void gdecl_3(Evaluator& e, Parser::AstNode& n, int32_t step) { // CLASS
    const auto hand = [](const auto& from, AstRecord to) { Pass::classDeclaration(from, to); };
    programDeclaration(e, n, step, true, hand, AstAttribute::typeScopeOut);
}
void gdecl_4(Evaluator& e, Parser::AstNode& n, int32_t step) { // INTERFACE
    const auto hand = [](const auto& from, AstRecord to) { Pass::interfaceDeclaration(from, to); };
    programDeclaration(e, n, step, false, hand, AstAttribute::typeScopeOut);
}
void gdecl_5(Evaluator& e, Parser::AstNode& n, int32_t step) { // NAMESPACE: its names stay inside it
    const auto hand = [](const auto& from, AstRecord to) { Pass::namespaceDeclaration(from, to); };
    programDeclaration(e, n, step, true, hand);
}

void ststatement_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) { // ";"
    if (evaluator.compiling() && step == 0) node.attributes<AstNode_ststatement>().code = Code();
}

namespace {

// A statement of one child (an assignment, a call, a selection, a loop): the child gets
// the scopes for its names and the part of the context its kind uses; the statement's
// code is the child's.
enum class StatementContext { expression, call, whole };

void simpleStatement(Evaluator& evaluator, Parser::AstNode& node, int32_t step, StatementContext context) {
    auto& self = node.attributes<AstNode_ststatement>();
    const AstRecord child = childRecord(node, 0);
    if (evaluator.declaring()) {
        if (step != -1) return;
        if (context == StatementContext::whole) {
            passContext(self, child);
            return;
        }
        attribute(AstAttribute::classContext, child) = self.classContext;
        attribute(AstAttribute::functionScope, child) = self.functionScope;
        attribute(AstAttribute::typeScope, child) = self.typeScope;
        if (context == StatementContext::call) attribute(AstAttribute::returnLabel, child) = self.returnLabel;
        return;
    }
    if (step == -1)
        passCompileContext(self, child);
    else if (step == 0)
        self.code = attribute(AstAttribute::code, child);
}

} // namespace

void ststatement_1(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    simpleStatement(evaluator, node, step, StatementContext::expression);
}

void ststatement_2(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    simpleStatement(evaluator, node, step, StatementContext::expression);
}

void ststatement_3(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    simpleStatement(evaluator, node, step, StatementContext::call);
}

void ststatement_4(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    simpleStatement(evaluator, node, step, StatementContext::whole);
}

void ststatement_5(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    simpleStatement(evaluator, node, step, StatementContext::whole);
}

void statement_list_1(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    auto& self = node.attributes<AstNode_statement_list>();
    if (step < 1) {
        // Every statement of a list gets the same context.
        const AstRecord statement = elementRecord(node, step);
        if (evaluator.declaring())
            passContext(self, statement);
        else
            passCompileContext(self, statement);
        return;
    }
    if (evaluator.compiling()) {
        self.code = attribute(AstAttribute::code, childRecord(node, 0))
                        .concat(attribute(AstAttribute::code, childRecord(node, 1)));
    }
}

} // namespace Karsto::Eval

namespace Karsto {

bool JyxCompiler::beginAhead() {
    forgetLines();
    Evaluator declaring(*this, Walk::declare);
    auto* globalArea = declaring.handle(new MemoryGlobal());
    auto* rootNamespace = declaring.handle(new Namespace());
    AstRecord context{AstNode_statement_decl::nonterminal, ahead_.get()};
    Eval::enterProgram(symbols, context, globalArea, rootNamespace);
    // What the elements before the first one leave: the program's scopes, no bodies.
    ahead_->functionScopeOut = ahead_->functionScope;
    ahead_->typeScopeOut = ahead_->typeScope;
    ahead_->variableScopeOut = ahead_->variableScope;
    return true;
}

void JyxCompiler::declareAhead(AstNode& element) {
    // What lines resolved and made holds on after an element that declares nothing, as
    // statements mostly do; a declaration may hide a name. (After an element that fails
    // no line is taken.)
    Scope<Function>* const functions = ahead_->functionScopeOut;
    Scope<Type>* const types = ahead_->typeScopeOut;
    Scope<Variable>* const variables = ahead_->variableScopeOut;
    // As the list hands its context to an element after others.
    const AstRecord record = astRecordOf(element);
    passContext(*ahead_, record);
    attribute(AstAttribute::functionScope, record) = ahead_->functionScopeOut;
    attribute(AstAttribute::typeScope, record) = ahead_->typeScopeOut;
    attribute(AstAttribute::variableScope, record) = ahead_->variableScopeOut;
    ConstantMachine::Active lend(constants_);
    Evaluator declaring(*this, Walk::declare);
    runWalk(declaring, &element, evaluateProduction);
    ahead_->functionScopeOut = attribute(AstAttribute::functionScopeOut, record);
    ahead_->typeScopeOut = attribute(AstAttribute::typeScopeOut, record);
    ahead_->variableScopeOut = attribute(AstAttribute::variableScopeOut, record);
    if (ahead_->functionScopeOut != functions || ahead_->typeScopeOut != types ||
        ahead_->variableScopeOut != variables)
        forgetShadowedLines();
}

void JyxCompiler::compileAhead(AstNode& element) {
    const AstRecord record = astRecordOf(element);
    attribute(AstAttribute::functionBodies, record) = ahead_->functionBodiesOut;
    {
        LabelIdQueue::Active deferred(*labelIds_);
        ConstantMachine::Active lend(constants_);
        Evaluator compiling(*this, Walk::compile);
        runWalk(compiling, &element, evaluateProduction);
    }
    // Item by item: the element's joins go with its tree.
    ahead_->code.appendItems(attribute(AstAttribute::code, record));
    ahead_->functionBodiesOut = attribute(AstAttribute::functionBodiesOut, record);
    // The element is compiled: what only its walks used goes now. Once an element has not
    // been compiled ahead, none after it is, so all that waits here is this element's.
    elementHandles.releaseHandles();
}

} // namespace Karsto
