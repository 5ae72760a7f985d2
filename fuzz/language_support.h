#pragma once
// What the targets that compile share: the language's types and the code generator's
// seams, made once as the program makes them at start-up, and an input loaded from a
// file as the compile driver loads it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "codegen/codegen_install.h"
#include "core/exception.h"
#include "core/type.h"
#include "core/type_pointer.h"
#include "core/type_string.h"
#include "frontend/scanner_input.h"
#include "fuzz_support.h"

namespace Karsto::Fuzz {

inline void prepareLanguage() {
    createElementaryTypes();
    createDefaultStringTypes();
    createNullPointerType();
    installCodeGenerator();
}

// The bytes written to a scratch file and loaded from it; null for a file the loader
// refuses.
inline std::shared_ptr<ScannerInputFile> loadedInput(const uint8_t* data, size_t size) {
    const std::string path = writeScratchFile("input.jyx", std::string_view(reinterpret_cast<const char*>(data), size));
    auto input = std::make_shared<ScannerInputFile>();
    try {
        input->load(path);
    } catch (const ExceptionKarsto&) {
        return nullptr;
    }
    return input;
}

} // namespace Karsto::Fuzz
