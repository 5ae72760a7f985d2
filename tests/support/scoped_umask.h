#pragma once
// Sets the process's umask for one scope, which the programs it starts inherit, and puts
// the old one back at its end.

#include <sys/stat.h>

namespace Karsto::test {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved_;
};

} // namespace Karsto::test
