#include "host/zel/vek_router.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <system_error>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "host/ending_signals_blocked.h"
#include "host/zel/vek_socket.h"
#include "host/zel/vek_types.h"

namespace {

struct Connection {
    int fd = -1;
    int pid = 0;            // the peer's process when it connected
    std::uint16_t port = 0; // 0 until the connect command was accepted
    std::string name;
    VekSocket::FrameReader reader;
    std::deque<std::vector<std::uint8_t>> out;
    std::size_t outBytes = 0;  // bytes queued in out, the partly written front included
    std::size_t outOffset = 0; // bytes of out.front() already written
    bool dead = false;

    ~Connection() { VekSocket::closeFd(fd); }

    // The connection as log lines name it.
    std::string describe() const {
        if (port == 0)
            return VekSocket::formatted("a connection of process %d without a port", pid);
        if (name.empty())
            return VekSocket::formatted("port %u (process %d)", static_cast<unsigned>(port), pid);
        return VekSocket::formatted("port %u '%s' (process %d)", static_cast<unsigned>(port), name.c_str(), pid);
    }
};

VekAddr localAddr(std::uint16_t port) { return VekAddr{vekLocalNetId(), port}; }

// How long the router waits before it tries to accept again when it had no descriptor
// for a connection and none of its connections ended meanwhile (the descriptor may be
// freed elsewhere in the process).
constexpr auto kAcceptRetry = std::chrono::milliseconds(500);

// The routing state; lives on the router's thread only.
class Routes {
public:
    void accept(int fd, int pid) {
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->pid = pid;
        connections_.push_back(std::move(c));
    }

    std::vector<std::unique_ptr<Connection>>& connections() { return connections_; }

    // Handles everything a connection has sent so far.
    void received(Connection& from) {
        for (;;) {
            VekCmd cmd;
            VekSocket::ReadResult r = from.reader.take(cmd);
            if (r == VekSocket::ReadResult::tooLarge) {
                // The stream cannot be followed past a head that lies about its length.
                Karsto::globalLog.error("Vek router: closed %s: %s", from.describe().c_str(),
                                        from.reader.fault().c_str());
                drop(from);
                return;
            }
            if (r != VekSocket::ReadResult::frame)
                return;
            route(from, std::move(cmd));
        }
    }

    // Writes what the connection can take now.
    void flush(Connection& c) {
        while (!c.out.empty()) {
            const auto& front = c.out.front();
            ssize_t n = ::send(c.fd, front.data() + c.outOffset, front.size() - c.outOffset,
                               MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    drop(c);
                return;
            }
            c.outOffset += static_cast<std::size_t>(n);
            c.outBytes -= static_cast<std::size_t>(n);
            if (c.outOffset == front.size()) {
                c.out.pop_front();
                c.outOffset = 0;
            }
        }
    }

    // Ends a connection: its port and name are free for the next connect at once, even
    // one read in the same pass; the connection itself goes at removeDead.
    void drop(Connection& c) {
        if (c.dead)
            return;
        c.dead = true;
        if (c.port == 0)
            return;
        byPort_.erase(c.port);
        if (!c.name.empty())
            byName_.erase(c.name);
    }

    void notify(std::uint16_t port, VekRouterNotice notice) {
        auto to = byPort_.find(port);
        if (to == byPort_.end())
            return;
        VekHead head;
        head.target = localAddr(port);
        head.source = localAddr(vekPort(VekPortNumber::router));
        head.cmdId = static_cast<std::uint16_t>(notice);
        reply(*to->second, VekCmd(head, {}));
    }

    // The number of connections removed.
    std::size_t removeDead() {
        return std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) { return c->dead; });
    }

private:
    void route(Connection& from, VekCmd cmd) {
        VekHead head = cmd.head();
        if (from.port != 0)
            head.source = localAddr(from.port); // answers go where the command came from
        cmd.setHead(head);
        if (head.target.port == vekPort(VekPortNumber::router)) {
            control(from, cmd);
            return;
        }
        if (from.port == 0) {
            reply(from, bounce(cmd, ZelError::notConnected));
            return;
        }
        if (vekIsRouterNotification(head, VekRouterNotice::registered) ||
            vekIsRouterNotification(head, VekRouterNotice::unregistered)) {
            // Its receiver would take it for the router's own word.
            Karsto::globalLog.warning("Vek router: %s sent command %u to port %u, a notice only the router "
                                      "sends: not forwarded",
                                      from.describe().c_str(), static_cast<unsigned>(head.cmdId),
                                      static_cast<unsigned>(head.target.port));
            if (!vekIsResponse(cmd.wire()))
                reply(from, bounce(cmd, ZelError::notSupported));
            return;
        }
        auto target = byPort_.find(head.target.port);
        if (target == byPort_.end()) {
            if (!vekIsResponse(cmd.wire()))
                reply(from, bounce(cmd, ZelError::targetUnknown));
            return;
        }
        Connection& to = *target->second;
        if (to.outBytes + cmd.wire().size() > VekRouter::kOutputLimit) {
            if (!vekIsResponse(cmd.wire()))
                reply(from, bounce(cmd, ZelError::timeout));
            return;
        }
        enqueue(to, cmd);
    }

    void control(Connection& from, const VekCmd& cmd) {
        VekHead head = cmd.head();
        auto data = cmd.data();
        if (vekIsResponse(cmd.wire()))
            return;
        switch (static_cast<VekRouterCommandId>(head.cmdId)) {
        case VekRouterCommandId::connect: {
            if (from.port != 0 || data.size() < 2) {
                reply(from, bounce(cmd, ZelError::notSupported));
                return;
            }
            std::uint16_t wanted = vekGet16(data.data());
            std::uint16_t port = wanted == 0 ? freeDynamicPort() : wanted;
            std::string name = nameOf(data.subspan(2));
            if (std::string refusal = refusalOf(port, name); !refusal.empty()) {
                std::string asked = wanted == 0 ? std::string("a port")
                                                : VekSocket::formatted("port %u", static_cast<unsigned>(wanted));
                if (!name.empty())
                    asked += " named '" + name + "'";
                Karsto::globalLog.warning("Vek router: refused %s to process %d: %s", asked.c_str(), from.pid,
                                          refusal.c_str());
                reply(from, VekCmd(vekMakeResponse(cmd.wire(), kConnectRefused).head(), {}));
                return;
            }
            from.port = port;
            from.name = std::move(name);
            byPort_[port] = &from;
            if (!from.name.empty())
                byName_[from.name] = &from;
            VekHead answer = head;
            answer.target = localAddr(port);
            answer.source = localAddr(vekPort(VekPortNumber::router));
            answer.stateFlags |= static_cast<std::uint16_t>(VekStateFlag::response);
            answer.errorCode = 0;
            std::vector<std::uint8_t> body;
            vekPut16(body, port);
            enqueue(from, VekCmd(answer, body));
            return;
        }
        case VekRouterCommandId::lookup: {
            auto found = byName_.find(nameOf(data));
            if (found != byName_.end()) {
                std::vector<std::uint8_t> body;
                vekPut16(body, found->second->port);
                reply(from, VekCmd(vekMakeResponse(cmd.wire(), 0).head(), body));
                return;
            }
            reply(from, bounce(cmd, ZelError::targetUnknown));
            return;
        }
        case VekRouterCommandId::portQuery: {
            if (data.size() < 2)
                break;
            // Asked without touching the port, which need not answer anything itself.
            if (byPort_.count(vekGet16(data.data())) != 0)
                reply(from, VekCmd(vekMakeResponse(cmd.wire(), 0).head(), {}));
            else
                reply(from, bounce(cmd, ZelError::targetUnknown));
            return;
        }
        }
        reply(from, bounce(cmd, ZelError::notSupported));
    }

    // Why a connect for the port and name is refused; empty when it is not. A port or a
    // name has one holder, so that commands and look-ups reach the one that took it.
    std::string refusalOf(std::uint16_t port, const std::string& name) const {
        if (port == 0)
            return "no port is free";
        if (auto holder = byPort_.find(port); holder != byPort_.end())
            return "the port is held by " + holder->second->describe();
        if (auto holder = byName_.find(name); !name.empty() && holder != byName_.end())
            return "the name is held by " + holder->second->describe();
        return {};
    }

    // A command the router cannot deliver goes back as a response without its data.
    static VekCmd bounce(const VekCmd& cmd, ZelError error) {
        return VekCmd(vekMakeResponse(cmd.wire(), zelCode(error)).head(), {});
    }

    // Answers of the router itself go to the connection that asked, whatever its port.
    void reply(Connection& to, VekCmd answer) {
        if (to.outBytes + answer.wire().size() > VekRouter::kOutputLimit)
            return; // the asker stalls itself; it times out
        enqueue(to, answer);
    }

    static void enqueue(Connection& to, const VekCmd& cmd) {
        auto wire = cmd.wire();
        to.out.emplace_back(wire.begin(), wire.end());
        to.outBytes += wire.size();
    }

    static std::string nameOf(std::span<const std::uint8_t> bytes) {
        std::size_t n = 0;
        while (n < bytes.size() && n < kVekMaxNameLength && bytes[n] != 0)
            ++n;
        return std::string(reinterpret_cast<const char*>(bytes.data()), n);
    }

    std::uint16_t freeDynamicPort() {
        const std::uint32_t first = vekPort(VekPortNumber::firstDynamic);
        const std::uint32_t count = 0x10000 - first;
        for (std::uint32_t i = 0; i < count; ++i) {
            auto port = static_cast<std::uint16_t>(first + (nextDynamic_ + i) % count);
            if (!byPort_.count(port)) {
                nextDynamic_ = (port - first + 1) % count;
                return port;
            }
        }
        return 0; // all taken: refused as in use
    }

    // The router's own refusal of a connect; the port only tells success from failure.
    static constexpr std::uint32_t kConnectRefused = 1;

    std::vector<std::unique_ptr<Connection>> connections_;
    std::map<std::uint16_t, Connection*> byPort_;
    std::map<std::string, Connection*> byName_; // the ports with a name
    std::uint32_t nextDynamic_ = 0;
};

// Accepts every waiting connection of a trusted user; false when the process has no
// descriptor left for one (said once, until no connection waits any more).
bool acceptAll(int listenFd, const std::string& path, bool& exhausted, Routes& routes) {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                if (!exhausted)
                    Karsto::globalLog.error("Vek router: cannot accept connections at '%s': %s; they wait until "
                                            "a connection ends",
                                            path.c_str(), std::strerror(errno));
                exhausted = true;
                return false;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                exhausted = false; // every waiting connection is in
            return true;
        }
        unsigned uid = 0;
        int pid = 0;
        if (!VekSocket::peerUser(fd, uid, pid) || !VekSocket::trustedUser(uid)) {
            Karsto::globalLog.warning("Vek router: refused a connection of user %u (process %d) at '%s': only "
                                      "this user and root may connect",
                                      uid, pid, path.c_str());
            ::close(fd);
            continue;
        }
        routes.accept(fd, pid);
    }
}

} // namespace

VekRouter::VekRouter(std::string path) : VekRouter(VekRouterPlace{std::move(path), true, {}}) {}

VekRouter::VekRouter(const VekRouterPlace& place) : path_(place.path) {
    auto refuse = [this](const std::string& reason) {
        return std::runtime_error("Vek router: cannot listen at '" + path_ + "': " + reason);
    };
    sockaddr_un address;
    if (!VekSocket::makeAddress(path_, address))
        throw std::runtime_error("Vek router: socket path '" + path_ + "' is empty or too long");
    if (!place.privateDirectory.empty()) {
        if (std::string fault = VekSocket::preparePrivateDirectory(place.privateDirectory); !fault.empty())
            throw refuse(fault);
    }
    int probe = VekSocket::connectTo(path_);
    if (probe >= 0) {
        VekSocket::closeFd(probe);
        throw std::runtime_error("Vek router: another router listens at '" + path_ + "'");
    }
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(path_.c_str()); // left behind by a router that ended without cleaning up
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string fault;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fault = std::strerror(errno);
    } else {
        // Owner-only before anyone can connect: until listen, every connect is refused.
        fault = VekSocket::restrictToOwner(path_);
        if (fault.empty() && (::listen(listenFd_, 64) != 0 || ::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0))
            fault = std::strerror(errno);
        if (!fault.empty())
            ::unlink(path_.c_str());
    }
    if (!fault.empty()) {
        VekSocket::closeFd(listenFd_);
        VekSocket::closeFd(wakeFds_[0]);
        VekSocket::closeFd(wakeFds_[1]);
        throw refuse(fault);
    }
    VekSocket::setNonBlocking(listenFd_);
    std::string refusal;
    thread_ = Karsto::threadWithoutEndingSignals(Karsto::ThreadPurpose::router, [this] { run(); }, refusal);
    if (!thread_.joinable()) {
        VekSocket::closeFd(listenFd_);
        VekSocket::closeFd(wakeFds_[0]);
        VekSocket::closeFd(wakeFds_[1]);
        ::unlink(path_.c_str());
        throw refuse("cannot start its thread: " + refusal);
    }
}

void VekRouter::wake() {
    char any = 0;
    // A full pipe wakes the thread as well as one more byte would.
    while (::write(wakeFds_[1], &any, 1) < 0 && errno == EINTR) {
    }
}

void VekRouter::notify(std::uint16_t port, VekRouterNotice notice) {
    {
        std::lock_guard lock(noticesMutex_);
        notices_.emplace_back(port, notice);
    }
    wake();
}

VekRouter::~VekRouter() {
    stopping_ = true;
    wake();
    thread_.join();
    VekSocket::closeFd(listenFd_);
    VekSocket::closeFd(wakeFds_[0]);
    VekSocket::closeFd(wakeFds_[1]);
    ::unlink(path_.c_str());
}

void VekRouter::run() {
    try {
        route();
    } catch (const std::exception& e) {
        // Its connections closed with the routes; new ones are refused from now on, as
        // where no router listens, rather than left waiting in the queue for nobody.
        VekSocket::closeFd(listenFd_);
        Karsto::threadEndLine("Vek router: stopped routing at '%s': %s", path_.c_str(), Karsto::exceptionReason(e));
    }
}

void VekRouter::route() {
    Routes routes;
    std::vector<pollfd> fds;
    // Without a descriptor for a new connection the listening socket stays readable: it
    // is left out of the poll until a connection ends or the retry time has passed.
    bool acceptPaused = false;
    VekSocket::Clock::time_point acceptAgainAt{};
    bool exhausted = false;
    for (;;) {
        auto& connections = routes.connections();
        fds.clear();
        fds.push_back({wakeFds_[0], POLLIN, 0});
        fds.push_back({acceptPaused ? -1 : listenFd_, POLLIN, 0}); // poll skips a negative descriptor
        for (const auto& c : connections)
            fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        int timeout = -1;
        if (acceptPaused) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(acceptAgainAt - VekSocket::Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "cannot wait for its connections");
        }
        if (fds[0].revents != 0) {
            if (stopping_)
                return;
            char drained[64];
            while (::read(wakeFds_[0], drained, sizeof drained) == static_cast<ssize_t>(sizeof drained)) {
            }
            std::vector<std::pair<std::uint16_t, VekRouterNotice>> notices;
            {
                std::lock_guard lock(noticesMutex_);
                notices.swap(notices_);
            }
            for (const auto& [port, notice] : notices)
                routes.notify(port, notice);
        }
        // The connections in fds are the first ones of the list; accepted ones follow.
        const std::size_t polled = connections.size();
        for (std::size_t i = 0; i < polled; ++i) {
            Connection& c = *connections[i];
            short ev = fds[i + 2].revents;
            if (ev & (POLLIN | POLLHUP | POLLERR)) {
                // What arrived before the end of the stream is still routed.
                const bool open = c.reader.fill(c.fd);
                routes.received(c);
                if (!open)
                    routes.drop(c);
            }
        }
        for (const auto& c : connections)
            if (!c->dead)
                routes.flush(*c);
        bool acceptNow = (fds[1].revents & POLLIN) != 0;
        if (routes.removeDead() > 0 || (acceptPaused && VekSocket::Clock::now() >= acceptAgainAt)) {
            acceptNow = acceptNow || acceptPaused;
            acceptPaused = false;
        }
        if (acceptNow && !acceptAll(listenFd_, path_, exhausted, routes)) {
            acceptPaused = true;
            acceptAgainAt = VekSocket::Clock::now() + kAcceptRetry;
        }
    }
}
