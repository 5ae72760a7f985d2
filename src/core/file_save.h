#pragma once
// Saving a file whole or not at all: the bytes go to a temporary file beside it, which is
// renamed over the file only once it was written and closed without error. A failed save
// removes the temporary file and leaves the file as it was. Every save makes a temporary
// file of its own under a fresh name, created exclusively, so two writers of one file
// (two channels of one program, two processes) never meet in it: each renames only its
// own complete file, and the file is the one renamed last. Nothing that stands under a
// name (a link planted there, a file left by a save that was cut short, another writer's
// file) is followed, written into or removed.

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
// later step then does nothing (later writes are taken and dropped), and the temporary
// file is removed at once, so that the room it took is free again before the failure is
// reported (a log on a full disk). A saver that goes without a successful commit removes
// its temporary file: the file stays as it was. While it exists, the temporary file is
// listed for removeTemporaryFilesAtSignal. Written to as a stream buffer (sputn, or an
// std::ostream put on it).
class FileSaver final : public std::streambuf {
public:
    static constexpr size_t kBufferBytes = size_t{1} << 16;

    // Both as the controller names them (see hostPath). The temporary file is named
    // temporaryPrefix, a part of its own ("<process>-<six letters or digits>") and ".tmp".
    FileSaver(const std::string& path, const std::string& temporaryPrefix);
    ~FileSaver() override;
    FileSaver(const FileSaver&) = delete;
    FileSaver& operator=(const FileSaver&) = delete;

    // Whether the file now holds every byte written; false once a step failed.
    bool commit();
    // Fails the save with this error number (not 0), unless it failed already: for a
    // writer whose file can no longer be complete for a reason of its own.
    void abandon(int error);
    bool failed() const { return error_ != 0; }
    // The step that failed and the system's error number; meaningful once failed.
    SaveStep failedStep() const { return step_; }
    int failedError() const { return error_; }
    // The temporary file's name as the controller names it; empty when none was made.
    const std::string& temporaryName() const { return temporaryName_; }

protected:
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    // Writes what the buffer holds; false once a step failed.
    bool flush();
    void fail(SaveStep step, int error);

    // Closes and removes the temporary file, if it is still ours.
    void discard();

    std::string path_;
    std::string temporaryName_; // as the controller names it
    std::string temporary_; // as this system opens it
    std::unique_ptr<char[]> buffer_;
    int fd_ = -1;
    bool created_ = false; // the temporary file is ours to remove
    int slot_ = -1; // its entry in the list removed at a signal, or -1
    bool committed_ = false;
    SaveStep step_ = SaveStep::open;
    int error_ = 0;
};

// Saves the bytes as `path` through a temporary file of its own named after
// `temporaryPrefix` (both as the controller names them, see hostPath). A failed step
// raises ExceptionRuntime "Can not save file '<path>': <step> of '<temporary file>'
// failed: <the system's reason>" without a span.
void saveFileWhole(const std::string& path, const std::string& temporaryPrefix, std::string_view bytes);

// Writes all the bytes to the descriptor, going on after a short write or an interrupted
// one; false on an error, with errno (EIO when a write took nothing).
bool writeAllBytes(int fd, std::string_view bytes);

// Removes every temporary file that a saver of this process holds at this moment. Only
// async-signal-safe calls, no allocation and no lock: for the handler of a signal that
// ends the process, which must leave no half-written file behind. A saver that has
// renamed its file already has nothing listed.
void removeTemporaryFilesAtSignal() noexcept;

// Test seam: the next save fails at the step as if the system had reported the error
// number there (the steps before it are done for real). Used once, then forgotten.
void failNextSave(SaveStep step, int error);

} // namespace Karsto
