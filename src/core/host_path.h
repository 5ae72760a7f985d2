#pragma once
// Part programs, options and the kernel name files the way the controller's own operating
// system writes them ("C:\jobs\a.jyx"). Every open, rename and remove of a file goes
// through hostPath, so those names work here; messages keep the name as it was given.

#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

namespace Karsto {

// The environment variable that holds the directory standing in for a drive prefix.
inline constexpr const char* kDriveRootVariable = "VORDASH_DRIVE_ROOT";

// The name as this system opens it: every '\' becomes '/', and a leading drive prefix
// ("C:") is replaced by the directory in VORDASH_DRIVE_ROOT (empty when unset, so
// "C:\jobs\a.jyx" opens "/jobs/a.jyx").
std::string hostPath(std::string_view path);

// The directory in VORDASH_DRIVE_ROOT; empty when it is unset or empty, and the drive is
// then the whole file system.
std::string driveRoot();

// A file opened for reading under a root directory, for a name someone else chose (the
// kernel's program loads): the descriptor, or -1. A name that leads outside the root is
// refused unopened, whether it says so itself ("..", an absolute path elsewhere) or
// through a symbolic link on the way: where a name leads is found on a descriptor that
// only locates the file, so a device or FIFO outside is never opened. What is opened for
// reading is that very located file, so swapping a link after the test changes nothing.
// Nothing is outside an empty root. Only a regular file opens: a FIFO, a device, a
// directory or a socket is notRegular, found without waiting (a FIFO without a writer
// must not hold the open, and a source read to its end must have one). Every opener of
// a file to read goes through here, so that none waits. The descriptor reads as any
// file's does, and is closed by the object unless released.
class ConfinedFile {
public:
    enum class Outcome { opened, missing, outside, notRegular };

    ConfinedFile(const std::string& hostFile, const std::string& root);
    ~ConfinedFile();
    ConfinedFile(const ConfinedFile&) = delete;
    ConfinedFile& operator=(const ConfinedFile&) = delete;

    Outcome outcome() const { return outcome_; }
    // Why something that stands under the name did not open (the system's errno): a file
    // the process may not read, a link whose target is gone or cannot be reached, a failing
    // medium. 0 when it opened, when nothing stands there, and when what stands there is no
    // regular file: a caller that would write the file back must not take it for none.
    int readError() const { return readError_; }
    int fd() const { return fd_; }
    // Hands the descriptor to the caller, who closes it; -1 unless opened.
    int release();

private:
    // Keeps the descriptor open when it reads a regular file, else closes it.
    void keepIfRegular(int fd);
    // Takes the reason of the open that just failed (errno, which it leaves as it was).
    void noteUnopened(const std::string& hostFile);

    int fd_ = -1;
    Outcome outcome_ = Outcome::missing;
    int readError_ = 0;
};

// A descriptor closed by its owner; -1 holds none.
class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    ~OwnedDescriptor() { reset(); }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }

    int get() const { return fd_; }
    // Closes the one held and holds fd instead.
    void reset(int fd = -1);
    // Closes now and reports whether the close succeeded (a late write error shows here).
    bool close();

private:
    int fd_ = -1;
};

// The reading side of a descriptor it owns (one a ConfinedFile opened), for readers that
// take a stream. A read that fails reads as the end of the file, with failed() set.
class DescriptorReadBuffer final : public std::streambuf {
public:
    explicit DescriptorReadBuffer(int fd) : fd_(fd) {}

    bool failed() const { return failed_; }

protected:
    int_type underflow() override;

private:
    static constexpr size_t kBufferBytes = 8192;

    OwnedDescriptor fd_;
    bool failed_ = false;
    char buffer_[kBufferBytes];
};

} // namespace Karsto
