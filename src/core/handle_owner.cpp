#include "core/handle_owner.h"

#include <array>
#include <atomic>
#include <stdexcept>

namespace Karsto {

namespace {

// Far more than the classes a compile hands over.
constexpr size_t kMostKinds = 1024;

std::array<void (*)(void*), kMostKinds> destroyers{};
std::atomic<size_t> kinds{0};

} // namespace

// Called once per class, under the guard of the class's static: a number is written
// before any thread can read it.
uint16_t HandleOwner::enterKind(Destroy destroy) {
    const size_t kind = kinds.fetch_add(1);
    if (kind >= kMostKinds) throw std::length_error("handle owner: too many classes of objects");
    destroyers[kind] = destroy;
    return static_cast<uint16_t>(kind);
}

HandleOwner::Destroy HandleOwner::destroyerOf(uint16_t kind) { return destroyers[kind]; }

} // namespace Karsto
