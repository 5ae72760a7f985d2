#include "evaluator/evaluator.h"
#include "evaluator/handlers.h"
#include "frontend/grammar_symbols.h"

namespace Karsto {

// One case per production, generated from the grammar's rows, no default: each calls its
// production's action; forwarding productions make no node and are a fault of the tree.
void evaluateProduction(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    switch (static_cast<Prod>(node.production())) {
#define KARSTO_PRODUCTION(name)                                                                                        \
    case Prod::name:                                                                                                   \
        return Eval::name(evaluator, node, step);
#include "frontend/grammar_productions.def"
    // Forwarding productions make no node: their one child stands in their place.
#define KARSTO_FORWARDING_PRODUCTION(name) case Prod::name:
#include "frontend/grammar_productions.def"
        return Eval::forwardingProduction(node);
    }
    Eval::unknownProduction(node);
}

} // namespace Karsto
