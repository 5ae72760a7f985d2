#pragma once
// The actions of the productions: one function per production that makes a node, named
// after its Prod enumerator and declared from the grammar's production rows, so a new
// production needs its row in grammar_productions.txt and its action, nothing more. Each
// area's actions live in a source file of their own (program_statements.cpp,
// gcode_blocks.cpp, literals.cpp, ...); a production without its action fails the link.

#include <cstdint>

#include "evaluator/evaluator.h"

namespace Karsto::Eval {

#define KARSTO_PRODUCTION(name) void name(Evaluator& evaluator, Parser::AstNode& node, int32_t step);
#include "frontend/grammar_productions.def"

// A node of a forwarding production, or of no production at all, is a fault of the
// parser: std::logic_error (production_faults.cpp).
[[noreturn]] void forwardingProduction(const Parser::AstNode& node);
[[noreturn]] void unknownProduction(const Parser::AstNode& node);

} // namespace Karsto::Eval
