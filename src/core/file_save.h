#pragma once
// Saving a file whole or not at all: the bytes go to a temporary file beside it, which is
// renamed over the file only once it was written and closed without error. A failed save
// removes the temporary file and leaves the file as it was. The temporary file is always
// created anew: nothing that stands under its name (a link planted there, a file left by
// a save that was cut short) is followed or written into.

#include <memory>
#include <streambuf>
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

// A file saved whole or not at all as above, written piece by piece through a buffer of
// its own: for a file too large to be held while it is made (the preview page). The
// temporary file is created at construction; commit flushes, closes and renames it over
// the file. The first step that fails is kept with the system's error number; every
// later step then does nothing, and the temporary file is removed. A saver that goes
// without a successful commit removes its temporary file: the file stays as it was.
// Written to as a stream buffer (sputn, or an std::ostream put on it).
class FileSaver final : public std::streambuf {
public:
    static constexpr size_t kBufferBytes = size_t{1} << 16;

    // Both names as the controller names them (see hostPath).
    FileSaver(const std::string& path, const std::string& temporaryPath);
    ~FileSaver() override;
    FileSaver(const FileSaver&) = delete;
    FileSaver& operator=(const FileSaver&) = delete;

    // Whether the file now holds every byte written; false once a step failed.
    bool commit();
    bool failed() const { return error_ != 0; }
    // The step that failed and the system's error number; meaningful once failed.
    SaveStep failedStep() const { return step_; }
    int failedError() const { return error_; }

protected:
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    // Writes what the buffer holds; false once a step failed.
    bool flush();
    void fail(SaveStep step, int error);

    std::string path_;
    std::string temporary_; // as this system opens it
    std::unique_ptr<char[]> buffer_;
    int fd_ = -1;
    bool created_ = false; // the temporary file is ours to remove
    bool committed_ = false;
    SaveStep step_ = SaveStep::open;
    int error_ = 0;
};

// Saves the bytes as `path` through `temporaryPath` (both as the controller names them,
// see hostPath). A failed step raises ExceptionRuntime "Can not save file '<path>':
// <step> of '<temporaryPath>' failed: <the system's reason>" without a span.
void saveFileWhole(const std::string& path, const std::string& temporaryPath, std::string_view bytes);

// Test seam: the next save fails at the step as if the system had reported the error
// number there (the steps before it are done for real). Used once, then forgotten.
void failNextSave(SaveStep step, int error);

} // namespace Karsto
