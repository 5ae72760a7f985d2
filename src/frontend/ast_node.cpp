/*
 * Reads a node's spans and token texts by passing its stored input offsets to the arena that owns
 * its block. It also refuses attribute requests of another nonterminal with std::logic_error and
 * gives bounds-checked access to decoded string literals.
 */
#include "frontend/ast_node.h"

#include <cstring>
#include <string>

#include "frontend/ast_arena.h"
#include "frontend/grammar_tables.h"

namespace Karsto {

SourceSpan Parser::AstNode::span() const { return arena().spanOf(begin_, end_); }

SourceSpan Parser::AstNode::childSpan(size_t i) const {
    const AstChild c = child(i);
    return arena().spanOf(c.begin(), c.end());
}

std::string_view Parser::AstNode::lexeme(size_t i) const {
    const AstChild c = child(i);
    // Only token children have text kept at their offsets; a node child yields an empty view.
    return c.isToken() ? arena().textOf(c.begin(), c.end()) : std::string_view();
}

void Parser::AstNode::wrongAttributes(uint16_t wanted) const {
    throw std::logic_error("syntax tree: attributes of nonterminal " + std::to_string(wanted) +
                           " asked of a node of nonterminal " + std::to_string(nonterminal()));
}

uint16_t listElementAt(const CharList& list, size_t n) { return list.at(n); }

} // namespace Karsto
