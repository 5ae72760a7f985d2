#pragma once
// Part programs, options and the kernel name files the way the controller's own operating
// system writes them ("C:\jobs\a.jyx"). Every open, rename and remove of a file goes
// through hostPath, so those names work here; messages keep the name as it was given.

#include <string>
#include <string_view>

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
// Nothing is outside an empty root. The descriptor is closed by the object.
class ConfinedFile {
public:
    enum class Outcome { opened, missing, outside };

    ConfinedFile(const std::string& hostFile, const std::string& root);
    ~ConfinedFile();
    ConfinedFile(const ConfinedFile&) = delete;
    ConfinedFile& operator=(const ConfinedFile&) = delete;

    Outcome outcome() const { return outcome_; }
    int fd() const { return fd_; }
    // A name that opens this very file again (a descriptor's entry of /proc/self/fd),
    // for readers that take names; empty unless opened.
    std::string reopenName() const;

private:
    int fd_ = -1;
    Outcome outcome_ = Outcome::missing;
};

} // namespace Karsto
