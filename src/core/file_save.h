#pragma once
// Saving a file whole or not at all. The bytes go to a new file in the file's directory
// that has no name while it is written (O_TMPFILE): no end of the process, SIGKILL
// included, leaves any of it behind. Only once it was written without error is it linked
// under a short fresh name and renamed over the file at once, so a reader sees the old
// file or the complete new one, never a part. Where the file system or /proc cannot make
// and link such a file (found when the save starts, so a save never fails at its end for
// want of it), the file is written under that fresh name from the start and removed at
// any signal that ends the process and can be caught (TemporaryFilesRemovedAtSignals).
// The fresh name is "<the file's name>.<process>-<six letters or digits>.tmp", with a
// leading dot for a hidden save, and the file's name in it cut so that the whole has at
// most 255 bytes: a file of any legal name saves. It is created exclusively, so two
// writers of one file (two channels, two processes) never meet in it: each renames only
// its own complete file, and the file is the one renamed last. Nothing else that stands
// under a name (a link planted there, another writer's file) is followed, written into or
// removed.
//
// The saved file keeps the permission bits of the file it replaces, and its owner and
// group where the process may give them (root; a group the user belongs to), as an editor
// that replaces a file does: a user's file re-saved by root stays the user's. They are
// taken only from a file the save trusts: a regular file standing under the name itself,
// never one reached through a link (the rename replaces the link, and its target says
// nothing of who may have the file), and, in a sticky directory such as /tmp where anyone
// may put a file under any free name, only a file of one name (no hard link to a file
// elsewhere) of the process's user or of the directory's owner. Where the old group
// cannot be given, the group the file gets instead has no more rights than the old file
// gave everyone. The set-user-ID and set-group-ID bits are never kept. A new file is the
// process's with 0666 less the umask, as any file a program makes. So is one that
// replaces what the save does not trust, but without a permission bit that what stood
// there lacked: the bits of what stands under the name, or of what a link there leads to
// where that can be looked at (a link that leads nowhere gives nothing), and, as the
// file's group is then the process's, the group's bits no more than everyone had where
// that group is another. In a sticky directory a link is looked through only where it is
// of the process's user or of the directory's owner, as the kernel follows only those
// there: another's may lead into a mount that never answers, and the file is then 0600 at
// most, its process's alone. Narrowed only, a private file saved through a link or under a
// second name stays private, and nothing planted under the name gains anything; what a
// link leads to and a file's other name are only looked at, never changed. A file written
// under its temporary name is 0600 until the commit gives it its mode, so no one opens it
// while it is written. A durable save (the tool data, the snapshot, the registry, a
// scrambled source) is synced before it replaces the old file and its directory after, so
// a save reported done survives a power cut; the preview page, which any run makes again,
// is not. Where the directory cannot be opened for its sync, the file system is synced as
// a whole instead; where neither can be had, the save fails before it replaces the file,
// but for a directory its user may not read, which this process cannot sync itself: that
// save stands. A saver holds SIGXFSZ ignored (FileSizeSignalIgnored) while it exists, so a
// file grown past the size limit fails its save with EFBIG ("File too large") instead of
// ending the process.

#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace Karsto {

// While one lives, SIGXFSZ is ignored: a write past the file size limit (ulimit -f) fails
// with EFBIG ("File too large") and goes the way any failed write goes, instead of ending
// the process. The holds of a process are counted: the first takes the signal's action as
// it stands and the last puts that action back, so a signal ignored or handled before the
// first hold is so again after the last. Every FileSaver holds one while it exists; the
// program holds one from its start to its end, so no write of any mode ends it.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored();
    ~FileSizeSignalIgnored();
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;
};

// The steps of a save, in order; a failure names its step by its text (saveStepText).
enum class SaveStep : int {
    open = 1,
    write = 2,
    mode = 3,
    sync = 4,
    link = 5,
    close = 6,
    rename = 7,
    directorySync = 8,
};

const char* saveStepText(SaveStep step);

struct SaveOptions {
    // Synced before it replaces the file, and the directory after.
    bool durable = false;
    // The temporary file's name, where it has one, begins with a dot.
    bool hidden = false;
    // The file is made only where none stands: one that does fails the save at its link
    // with EEXIST, and is left as it is.
    bool createOnly = false;
    // The path is named as this system names it, not as the controller does: taken as it
    // stands, a '\' in a name included.
    bool systemPath = false;
    // A point of the environment's save faults ("<point>:stop", see kSaveFaultVariable)
    // where the process stops just before the complete file takes its name: before an
    // unnamed one is linked, before a named one is closed and renamed.
    const char* placePoint = nullptr;
};

// A file saved whole or not at all as above, written piece by piece through a buffer of
// its own, so that a file too large to be held while it is made (the preview page) needs
// no more memory. The new file is made at construction; commit puts it in place. The
// first step that fails is kept with the system's error number; every later step then
// does nothing (later writes are taken and dropped), and what the save made is given up
// at once, so that the room it took is free again before the failure is reported (a log
// on a full disk). A saver that goes without a successful commit gives its file up: the
// file stays as it was. Written to as a stream buffer (sputn, or an std::ostream on it).
class FileSaver final : public std::streambuf {
public:
    static constexpr size_t kBufferBytes = size_t{1} << 16;

    // The path as the controller names it (see hostPath), unless options.systemPath.
    explicit FileSaver(const std::string& path, SaveOptions options = {});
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
    // "<step> of '<temporary file>' failed: <the system's reason>", the temporary file
    // named as the controller names its directory; "of a temporary file in '<directory>'"
    // while it had no name, "directory sync of '<directory>'".
    std::string failureText() const;
    // Whether the file being written has a name in the directory (the fallback).
    bool named() const { return !temporaryBase_.empty() && !unnamed_; }
    // The temporary file's name as the controller names it; empty while it has none.
    std::string temporaryName() const;

protected:
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    // Whether the step is to fail without being done (failNextSave, the environment's
    // fault); its error number in `error`.
    bool injected(SaveStep step, int& error);
    // Writes what the buffer holds; false once a step failed.
    bool flush();
    void fail(SaveStep step, int error);
    // Makes the new file: unnamed where it can be linked later, else under a fresh name.
    void create();
    void createNamed();
    // Takes fresh names until `make` makes one (true), or a failure other than a name in
    // use (errno) fails the save at the step; a name is listed for the signal's removal
    // before it exists.
    void takeFreshName(SaveStep step, const std::function<bool(const std::string&)>& make);
    // What stands under the name, as the new file takes from it (see above).
    enum class Replaced : int {
        // None stands, a link leads nowhere that can be looked at, or the save only creates.
        nothing = 0,
        // A file whose mode and owner the new one takes.
        trusted = 1,
        // Anything else, whose bits only narrow those of a new file.
        untrusted = 2,
        // A link in a sticky directory of neither this process's user nor the directory's
        // owner, not looked through: the new file is its process's alone.
        unfollowedLink = 3,
    };
    // What stands under the name; in `old` the status of the file, or of what a link there
    // leads to where it was looked through.
    Replaced replacedFile(struct stat& old) const;
    // The steps of commit after the bytes are written, each failing the save; the first
    // gives the new file the replaced one's owner and group where the process may (a save
    // goes on without them where it may not), and its permission bits, or those of a new
    // file, narrowed by what stood there where the save does not trust it.
    void keepModeAndOwner();
    // Opens the directory for its sync after the rename, or else keeps a second
    // descriptor of the file to sync its file system; fails the save where neither can be
    // had (but for a directory that may not be read).
    void openForDirectorySync();
    void linkName();
    void replace();
    void syncDirectory();
    void closeSyncDescriptors();
    // Gives up what the save made: the descriptors, the temporary name.
    void discard();
    // A fresh temporary name in the directory (no leading directory).
    std::string freshName() const;
    // The directory as the controller names it, for messages.
    std::string directoryName() const;

    // First of the members: held before anything is written, given back after all is gone.
    FileSizeSignalIgnored fileSizeSignal_;
    std::string displayDirectory_; // the path's directory as the controller names it, with its separator
    std::string base_; // the file's own name in its directory
    SaveOptions options_;
    std::unique_ptr<char[]> buffer_;
    int directory_ = -1; // the directory, located (O_PATH)
    int fd_ = -1;
    int directorySync_ = -1; // the directory, opened for its sync (durable saves)
    int fileSync_ = -1; // the file again, for syncfs where the directory could not be opened
    bool unnamed_ = false; // made without a name
    std::string temporaryBase_; // its temporary name in the directory; empty while it has none
    bool nameOurs_ = false; // temporaryBase_ stands for our file: ours to remove
    int slot_ = -1; // its entry in the list removed at a signal, or -1
    bool handlerTookSlot_ = false; // the signal's handler may be using the directory
    bool committed_ = false;
    SaveStep step_ = SaveStep::open;
    int error_ = 0;
    int onceStep_ = 0; // the fault of failNextSave this save took, 0 for none
    int onceError_ = 0;
};

// Saves the bytes as `path` (as the controller names it, see hostPath) through a
// FileSaver. A failed step raises ExceptionRuntime "Can not save file '<path>': <the
// saver's failureText>" without a span.
void saveFileWhole(const std::string& path, std::string_view bytes, SaveOptions options = {});

// Writes all the bytes to the descriptor, going on after a short write or an interrupted
// one; false on an error, with errno (EIO when a write took nothing).
bool writeAllBytes(int fd, std::string_view bytes);

// A scratch file of this process in the directory, for reading and writing, that no end
// of the process leaves behind: made without a name where the file system can, else under
// a fresh name "<prefix><process>-<six letters or digits>.tmp" that is listed for the
// signal's removal before it exists and removed as soon as the file is open. -1 with
// errno when it cannot be made or its name cannot be removed (the file is then closed).
int openScratchFile(const std::string& directory, std::string_view prefix);

// Removes every temporary name that a saver of this process holds at this moment. Only
// async-signal-safe calls, no allocation and no lock: for the handler of a signal that
// ends the process, which must leave no half-written file behind. A saver whose file
// has no name, or has renamed it already, has nothing listed.
void removeTemporaryFilesAtSignal() noexcept;

// For as long as it lives, every signal that ends the process by default and can be caught
// (hang-up, interrupt, quit, abort, a reader gone, alarms and timers, the user signals, a
// CPU time limit, the real-time signals, ...) first removes the temporary files of the
// saves (removeTemporaryFilesAtSignal), then ends the process as it would have without
// the handler: the exit status is the signal's, a core is dumped where it would be. Only
// a signal at its default action when it is made is taken: one the process was started
// with ignored (nohup) stays ignored, and a handler of a runtime (a sanitizer) stays in
// place. A later handler of its own (a server's stop on SIGTERM) takes a signal over for
// its time and puts this one back. The faults of the program itself (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP) are left alone. The earlier actions are put back at the end.
class TemporaryFilesRemovedAtSignals {
public:
    TemporaryFilesRemovedAtSignals();
    ~TemporaryFilesRemovedAtSignals();
    TemporaryFilesRemovedAtSignals(const TemporaryFilesRemovedAtSignals&) = delete;
    TemporaryFilesRemovedAtSignals& operator=(const TemporaryFilesRemovedAtSignals&) = delete;

    // The signals it was made for, whatever their action was.
    static std::vector<int> endingSignals();

private:
    struct Taken {
        int signal;
        struct sigaction saved;
    };
    std::vector<Taken> taken_;
};

// Test seams. The next save (the next saver made) fails at the step as if the system had
// reported the error number there (the steps before it are done for real); forgotten
// with that save, whether it reached the step or not.
void failNextSave(SaveStep step, int error);
// Every save from now on takes the named temporary file, as where no file can be made
// without a name (true), or chooses again (false).
void forceNamedTemporaryFiles(bool force);
// The next scratch file made under a name (openScratchFile) fails to remove it, as if the
// system had reported the error number; the name is then left where it stands.
void failNextScratchRemoval(int error);
// The next durable save's open of its directory for the sync fails, as if the system had
// reported the error number; the save then goes on as it does without the directory.
void failNextDirectoryOpen(int error);
// The process's environment variable of the same seams for a built program, read once:
// comma-separated "named" (forceNamedTemporaryFiles), "<step>:<error number>" (every
// save fails at that step) and "<step>:stop" (the process stops itself, SIGSTOP, when a
// save comes to that step, then goes on with it: a test's moment to send a signal in the
// middle of a save); "<point>:stop" with a point that is no step stops there for
// stopIfSaveFaultAsks and SaveOptions::placePoint ("key rename": a registry key's file
// about to take the key's name; "key read": a registry key opened, nothing of it read yet).
inline constexpr const char* kSaveFaultVariable = "VORDASH_SAVE_FAULT";
// Stops the process (SIGSTOP) where the environment's save faults name this point.
void stopIfSaveFaultAsks(std::string_view point);

} // namespace Karsto
