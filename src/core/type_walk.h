#pragma once
// Text and default value of composite types whose parts nest to any depth (an array of
// arrays of structures, a reference to a reference, ...). Generated sources can nest
// type declarations many thousand levels deep, so these walk the parts with an explicit
// stack instead of calling the parts' own operations recursively. Types outside the
// walked families (elementary, string, enumeration, class, interface) are leaves: their
// own operations answer for them. A size needs no walk: an array or a structure knows
// its own from its parts' as it is made (type_array.h, type_scif.h).

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/code.h"

namespace Karsto {

class Type;

// The text form of arrays, structures, pointers, function signatures and subranges. A
// type that names one part along many paths (a structure of a part and an array of it,
// declared again and again) has a text that doubles with each level: past this many
// characters the text stops, with "..." after the last piece written.
inline constexpr size_t kTypeTextLimit = size_t{1} << 24;
std::string typeText(const Type* type);
// The default value of an array (its element's initial value, then one Fill that
// repeats it for the further elements) or a structure (its members' initial values in
// order). Its code grows with the type's nesting, never with an element count. A value
// that the stack cannot hold and whose code would have more items than the stack has
// cells is one SpAdd of its cells instead: it fails where the whole value would.
Code typeDefaultValue(const Type* type);

} // namespace Karsto
