#pragma once
// Saving a file whole or not at all: the bytes go to a temporary file beside it, which is
// renamed over the file only once it was written and closed without error. A failed save
// removes the temporary file and leaves the file as it was. The temporary file is always
// created anew: nothing that stands under its name (a link planted there, a file left by
// a save that was cut short) is followed or written into.

#include <string>
#include <string_view>

namespace Karsto {

// The steps of a save, in order; a failure names its step by this text.
enum class SaveStep : int {
    open = 1,
    write = 2,
    close = 3,
    rename = 4,
};

// Saves the bytes as `path` through `temporaryPath` (both as the controller names them,
// see hostPath). A failed step raises ExceptionRuntime "Can not save file '<path>':
// <step> of '<temporaryPath>' failed: <the system's reason>" without a span.
void saveFileWhole(const std::string& path, const std::string& temporaryPath, std::string_view bytes);

// Test seam: the next save fails at the step as if the system had reported the error
// number there (the steps before it are done for real). Used once, then forgotten.
void failNextSave(SaveStep step, int error);

} // namespace Karsto
