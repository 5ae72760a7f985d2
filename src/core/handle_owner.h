#pragma once
// Ownership of everything one compile creates. The compiler hands every new object
// (scope, variable, memory area, type, function, ...) to the owner through `handle`
// and never frees anything itself; the owner deletes them all at once, in the order
// they were handed over, when it is released. Objects may then point to each other
// freely. The parser object of a compile is such an owner; scopes and variables made
// in the language core are handed to it through this base, so the core does not
// depend on the front end.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace Karsto {

class HandleOwner {
public:
    HandleOwner() = default;
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;
    virtual ~HandleOwner() { releaseHandles(); }

    // Takes ownership of the object and returns it unchanged, so that a creation and
    // its registration read as one expression. Should the registration itself fail
    // for lack of memory, the object is freed before the error passes on.
    template <class T>
    T* handle(T* object) {
        std::unique_ptr<T> guard(object);
        const uint16_t kind = kindOf<T>();
        objects_.push_back(object);
        try {
            kinds_.push_back(kind);
        } catch (...) {
            objects_.pop_back();
            throw;
        }
        guard.release();
        return object;
    }

    // Deletes every registered object, first registered first, and forgets them. The
    // lists are emptied in place: the compile releases the handles of each element of
    // a program as it goes, and a pair of fresh lists cost four heap blocks each time.
    // By index, as an object registered while the others go (by a destructor) lands at
    // the end and goes with them.
    void releaseHandles() {
        for (size_t i = 0; i < objects_.size(); ++i) destroyerOf(kinds_[i])(objects_[i]);
        objects_.clear();
        kinds_.clear();
    }

    size_t handleCount() const { return objects_.size(); }

private:
    // How an object goes: through its own destructor, virtual where it has one;
    // containers of pointers free only themselves.
    using Destroy = void (*)(void* object);
    template <class T>
    static void destroy(void* object) {
        delete static_cast<T*>(object);
    }
    // The number of the class's destructor, given once per class and process: a compile
    // registers some objects per line of its source, so a registration keeps that small
    // number beside the object instead of the function itself.
    template <class T>
    static uint16_t kindOf() {
        static const uint16_t kind = enterKind(&destroy<T>);
        return kind;
    }
    static uint16_t enterKind(Destroy destroy);
    static Destroy destroyerOf(uint16_t kind);

    // Registration order, in blocks: a large compile registers hundreds of thousands, and
    // a vector would hold twice what it needs whenever it has just grown.
    std::deque<void*> objects_;
    std::deque<uint16_t> kinds_; // of each object, in the same order
};

} // namespace Karsto
