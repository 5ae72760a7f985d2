#include "host/compile.h"

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>

#include "builtins/register_intrinsics.h"
#include "core/code.h"
#include "core/exception.h"
#include "core/flat_name_map.h"
#include "core/function_native.h"
#include "core/gprocessor.h"
#include "core/natives_basic.h"
#include "core/program.h"
#include "core/symbol_tables.h"
#include "core/variable.h"
#include "core/variable_range.h"
#include "evaluator/jyx_compiler.h"
#include "frontend/ast_node.h"
#include "frontend/scanner.h"
#include "frontend/scanner_input.h"

namespace Karsto {

namespace {

// The natives of one compile with the one reference the driver holds on each while it
// compiles. Whatever way the compile ends, every native gets its reference back, so the
// ones the program does not call are deleted; a native that never got its reference
// (the compile failed before) is deleted the same way instead of leaking.
class NativeReferences {
public:
    NativeReferences() = default;
    ~NativeReferences() { releaseAll(); }
    NativeReferences(const NativeReferences&) = delete;
    NativeReferences& operator=(const NativeReferences&) = delete;

    std::vector<FunctionNative*>& natives() { return natives_; }

    // Takes the reference on native i; the natives before it hold theirs already.
    void retain(size_t i) {
        natives_[i]->retain();
        retained_ = i + 1;
    }

    void releaseAll() {
        std::vector<FunctionNative*> natives = std::move(natives_);
        natives_.clear();
        for (size_t i = 0; i < natives.size(); ++i) {
            if (i >= retained_) natives[i]->retain();
            natives[i]->release();
        }
        retained_ = 0;
    }

private:
    std::vector<FunctionNative*> natives_;
    size_t retained_ = 0;
};

// The host's variables, declared in the compile's root variable scope when first looked
// up: a program reads a few of the thousand R-parameters, which are made then.
class ExternalCatalogue final : public ScopeCatalogue<Variable> {
public:
    explicit ExternalCatalogue(const HostVariables& externals) : range_(externals.range) {
        byName_.reserve(externals.list.size());
        for (Variable* external : externals.list)
            checkSemantic(byName_.insert(external->name(), external), "Multiple declarations of '%s' in scope.",
                          external->name().c_str());
    }

    Variable* make(const std::string& name) override {
        if (Variable* const* external = byName_.find(name)) return *external;
        if (range_ == nullptr || range_->numberOf(name) < 0) return nullptr;
        made_.push_back(range_->make(name));
        return made_.back().get();
    }

private:
    FlatNameMap<Variable*> byName_;
    const VariableRange* range_; // not owned
    std::vector<std::unique_ptr<Variable>> made_;
};

void compileShared(CodeLinked& out, ScannerInputFile* input, std::shared_ptr<const ScannerInputFile> shared,
                   GProcessor* provider, const HostVariables& externals, const std::string& language) {
    if (language != "jyx") {
        if (language == "jyxmb") {
            out = CodeLinked(Code());
            return;
        }
        checkSemantic(false, "Invalid input language '%s'", language.c_str());
    }

    Scanner scanner(input);
    scanner.mode = ScannerMode::gcode; // every compile starts in G-code notation
    // Outlives the parser, whose tables (and the destructors of what the compile made)
    // may still look names up until they go.
    std::unique_ptr<ExternalCatalogue> hostVariables;
    // Declared after the scanner, so the parser, which reads through it, goes first.
    JyxCompiler parser(&scanner);
    parser.compactLiteralBlocks = true;
    // Whatever is logged: the listing and the traces show the items the lines stand for.
    parser.plainLineSource = std::move(shared);
    SymbolTables& symbols = parser.symbols;

    NativeReferences references;
    registerBasicNatives(references.natives());
    try {
        if (provider != nullptr) provider->registerNatives(symbols, references.natives());
        std::vector<FunctionNative*>& natives = references.natives();
        for (size_t i = 0; i < natives.size(); ++i) {
            references.retain(i);
            symbols.addFunction(natives[i], false);
        }
        // After the natives: each declaration asks the catalogues whether the name is
        // taken, and the built-ins' catalogue lists all of its names at its first question,
        // work that a program calling no built-in never needs. No native is named like a
        // built-in (tested), so the natives shadow none.
        registerIntrinsics(symbols);
        hostVariables = std::make_unique<ExternalCatalogue>(externals);
        symbols.variables->setCatalogue(hostVariables.get());
        parser.parse();
    } catch (const Parser::Exception& error) {
        throw ExceptionSyntax(error.message, error.span);
    }
    // A native the program calls lives on through the reference of its call instruction.
    references.releaseAll();

    if (parser.program == nullptr) throw std::logic_error("the evaluator left no program");
    Code code = parser.program->code;
    // The program, the tree and everything the compile made go before the symbol tables,
    // and before the link: then the code is, as a rule, the only holder of its tree, and
    // the link takes the tree's items instead of cloning them.
    // The link can run out of memory too: the whole program answers for it.
    const SourceSpan whole = parser.root != nullptr ? parser.root->span() : SourceSpan();
    // No malloc_trim after it: the compile frees its objects in the order it made them,
    // so the freed heap joins the top and goes back to the system as it is freed. A trim
    // found nothing more that lowered the peak, and walking every free chunk for it cost
    // a twentieth of a large compile.
    parser.reset();
    try {
        out = CodeLinked(std::move(code));
    } catch (const std::bad_alloc&) {
        throw ExceptionSemantic("Out of memory", whole);
    }
}

} // namespace

void compile(CodeLinked& out, ScannerInputFile* input, GProcessor* provider,
             const HostVariables& externals, const std::string& language) {
    compileShared(out, input, nullptr, provider, externals, language);
}

void compile(CodeLinked& out, const std::shared_ptr<ScannerInputFile>& input, GProcessor* provider,
             const HostVariables& externals, const std::string& language) {
    compileShared(out, input.get(), input, provider, externals, language);
}

void compileFile(CodeLinked& out, const std::string& path, GProcessor* provider,
                 const HostVariables& externals, const std::string& language) {
    auto input = std::make_shared<ScannerInputFile>();
    input->load(path);
    compile(out, input, provider, externals, language);
}

} // namespace Karsto
