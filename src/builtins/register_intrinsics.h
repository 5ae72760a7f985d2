#pragma once
// Entering the built-in functions into one compile.

#include <string>
#include <vector>

namespace Karsto {

class SymbolTables;

// Makes every built-in function known to the function scope of the tables: each is
// made when the compile first looks its name up there, with an overload table of fresh
// instruction objects, and the tables own it from then on; nothing is shared between
// compiles. The names are listed once per process. Called once per compile, before
// parsing; a native must not reuse a built-in name.
void registerIntrinsics(SymbolTables& tables);

// The names of every built-in function, in registration order.
std::vector<std::string> intrinsicNames();

} // namespace Karsto
