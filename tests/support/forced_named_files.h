#pragma once
// Every save takes the named temporary file of file systems that cannot make a file
// without a name (forced), or chooses as the file system allows (not forced), for one
// scope: a test runs both ways of saving.

#include "core/file_save.h"

namespace Karsto::test {

class ForcedNamedTemporaryFiles {
public:
    explicit ForcedNamedTemporaryFiles(bool forced = true) { forceNamedTemporaryFiles(forced); }
    ~ForcedNamedTemporaryFiles() { forceNamedTemporaryFiles(false); }
    ForcedNamedTemporaryFiles(const ForcedNamedTemporaryFiles&) = delete;
    ForcedNamedTemporaryFiles& operator=(const ForcedNamedTemporaryFiles&) = delete;
};

} // namespace Karsto::test
