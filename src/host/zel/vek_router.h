#pragma once
// The Vek router: carries commands between ports over a Unix-domain stream socket.
//
// The socket is the owner's only (mode 0600), and the router accepts connections of its
// own user and root only. Every connection is one port. A new connection first sends a
// connect command to port 0 with the port number it wants (0: the router hands out one
// from 0x8000 up) and its name; a port or a name in use is refused, so each has one
// holder. Any connection may ask port 0 for the port holding a name, or whether a port
// number is held. Afterwards the router forwards each command to the connection holding the
// head's target port, with the source set to the sender's own address, and returns a
// command for an unknown port to its sender with 0x7F04; the notices 251 and 252 are
// the router's alone and are never forwarded. All sockets are non-blocking and each
// connection's output queue is bounded, so a peer that stops reading stalls nobody
// else: a request that does not fit is returned with 0x7F02, an answer that does not
// fit is dropped. A connection that announces more than 1 MiB of data in one command is
// closed. Out of descriptors, the router lets new connections wait in the listening
// socket's queue until one of its connections ends, instead of trying in a busy loop.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/zel/vek_types.h"

class VekRouter {
public:
    // Listens at the place and starts routing on a thread of its own; at the default
    // place it makes its private directory first. Throws std::runtime_error when the
    // place is unusable or another router listens there.
    explicit VekRouter(const VekRouterPlace& place = vekRouterPlace());
    // Listens at a place named by its path.
    explicit VekRouter(std::string path);
    ~VekRouter();
    VekRouter(const VekRouter&) = delete;
    VekRouter& operator=(const VekRouter&) = delete;

    const std::string& path() const { return path_; }

    // Sends the router's notice to the port (if connected): the router is (again)
    // there, or it goes away. Only the router sends these; a port's own are not
    // forwarded.
    void notify(std::uint16_t port, VekRouterNotice notice);

    // Bytes a connection may have waiting to be written before it counts as stalled.
    static constexpr std::size_t kOutputLimit = 8u << 20;

private:
    // The thread: routes until the destructor; a failure (no memory) ends routing with a
    // line and every connection closed.
    void run();
    void route();
    void wake();

    std::string path_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::mutex noticesMutex_;
    std::vector<std::pair<std::uint16_t, VekRouterNotice>> notices_; // for the router's thread to send
    std::thread thread_;
};
