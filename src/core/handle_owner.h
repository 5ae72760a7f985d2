#pragma once
// Ownership of everything one compile creates. The compiler hands every new object
// (scope, variable, memory area, type, function, ...) to the owner through `handle`
// and never frees anything itself; the owner deletes them all at once, in the order
// they were handed over, when it is released. Objects may then point to each other
// freely. The parser object of a compile is such an owner; scopes and variables made
// in the language core are handed to it through this base, so the core does not
// depend on the front end.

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
        handles_.push_back(Owned{object, &destroy<T>});
        guard.release();
        return object;
    }

    // Deletes every registered object, first registered first, and forgets them.
    void releaseHandles() {
        std::deque<Owned> handles;
        handles.swap(handles_);
        for (const Owned& owned : handles) owned.destroy(owned.object);
    }

    size_t handleCount() const { return handles_.size(); }

private:
    // An object and how it goes: a compile registers some per line of its source, so a
    // registration is one entry, not an allocation of its own.
    struct Owned {
        void* object;
        void (*destroy)(void* object);
    };

    // Through the object's own destructor, virtual where it has one; containers of
    // pointers free only themselves.
    template <class T>
    static void destroy(void* object) {
        delete static_cast<T*>(object);
    }

    // Registration order. In blocks: a large compile registers hundreds of thousands, and
    // a vector would hold twice what it needs whenever it has just grown.
    std::deque<Owned> handles_;
};

} // namespace Karsto
