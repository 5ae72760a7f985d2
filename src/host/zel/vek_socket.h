#pragma once
// Socket plumbing shared by the router and the ports: non-blocking Unix-domain stream
// sockets that carry whole commands, with deadlines on every wait.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/un.h>

#include "host/zel/vek_types.h"

namespace VekSocket {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>; // none: wait without end

Deadline deadlineIn(int milliseconds);

// A text for a log line or an error.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...);

// An AF_UNIX address for the path; false when the path does not fit.
bool makeAddress(const std::string& path, sockaddr_un& address);

// Connects a non-blocking stream socket to the router at the path; -1 when no router
// listens there. Checks nothing of who listens.
int connectTo(const std::string& path);

// Connects to the router at vekRouterPlace. At every place, named or default, the socket
// must belong to this user or root, with no write access for group and others, and the
// router listening there must run as this user or root; the default place's directory
// must be the user's own. -1 when there is no router to use; a reason that waiting
// cannot mend (a path that does not fit, a missing directory, a socket or router of
// another user) and the process's own want (no descriptor or memory for a socket) are
// logged once, until the reason changes or a connect works, and given in fault (the
// line's text after "Vek router: "); fault is empty where no router listens yet.
int connectToRouter(std::string* fault = nullptr);

// The user a connected Unix-domain socket's peer runs as, and its process; false when
// the system does not tell.
bool peerUser(int fd, unsigned& uid, int& pid);

// Whether a socket's peer of the user may use a router or port of this process: the
// same user, or root.
bool trustedUser(unsigned uid);

// The directory of the router's default place in the temporary directory: made with mode
// 0700 when missing; one that exists must be a directory (no link) of this user closed to
// group and others. Empty when it is fit for use, else why not.
std::string preparePrivateDirectory(const std::string& directory);

// Gives the socket file that was just bound at the path mode 0600, whatever the umask;
// empty on success, else why it failed.
std::string restrictToOwner(const std::string& path);

void setNonBlocking(int fd);
void closeFd(int& fd);

enum class SendResult {
    sent,
    timedOut, // nothing of the frame was written: the stream is intact
    broken,   // the connection failed, or it timed out part-way through the frame
};

// Writes all bytes before the deadline; only a frame that was not started may be given up.
SendResult sendAll(int fd, std::span<const std::uint8_t> bytes, const Deadline& deadline);

enum class ReadResult {
    frame,
    timedOut,
    closed,   // end of stream or a read error
    tooLarge,   // a head announced more data than kVekMaxDataLength
    incomplete, // take only: no whole command received yet
};

// Collects the byte stream of one socket into whole commands.
class FrameReader {
public:
    ReadResult read(int fd, const Deadline& deadline, VekCmd& out);
    // Takes the next whole command out of the bytes already received, if there is one.
    ReadResult take(VekCmd& out);
    // Appends bytes received without waiting; false on end of stream or error.
    bool fill(int fd);
    // What made the last take or read return tooLarge.
    std::string fault() const;

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::uint32_t announced_ = 0; // the data length of a head that announced too much
};

} // namespace VekSocket
