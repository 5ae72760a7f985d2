// What peers send the router, on any bytes: the router stays up and keeps a name with its
// holder (a server holds "UserSrv_Vordash" on port 11600 and is found there after every
// input), hands that server no notice 251 or 252 (only the router sends those, and it
// sends none here), and a peer's bytes reach it only with the peer's own address as
// source. Malformed commands, unknown ids, lying lengths and half frames included; the
// sanitizers watch the router's thread.
//
// Input: records, each one byte connection (modulo 3), one byte n, then n bytes (short
// input ends the record with what is there), written to that connection in turn.
// Connection 0 is registered as port 0x7000, connection 1 as a port of the router's
// choice named "Peer", connection 2 is not registered. After the input a fresh
// connection registers, looks the server up and writes to it, which also makes sure
// everything before has been routed; then all close.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/zel/vek_router.h"
#include "host/zel/vek_socket.h"
#include "host/zel/zel_server.h"
#include "host/zel/zel_wire.h"

namespace {

using namespace Karsto;

constexpr std::uint16_t kServerPort = 11600;
constexpr const char* kServerName = "UserSrv_Vordash";
constexpr int kPatienceMs = 10000;

VekAddr local(std::uint16_t port) { return VekAddr{vekLocalNetId(), port}; }

// The server the input must not reach as the router: it answers writes with 0 and
// remembers what came to it that no peer may send.
class Watched : public CZelR3 {
public:
    Watched() : CZelR3(0, 0, kServerName, 1) {}
    ~Watched() override { portShutdown(); }

    void ZelWriteInd(const VekAddr& source, std::uint32_t invokeId, std::uint32_t, std::uint32_t, std::uint32_t,
                     const std::uint8_t*) override {
        check(source);
        ZelWriteRes(source, invokeId, 0);
    }
    void VekDispatch(const VekCmd& command) override {
        const VekHead head = command.head();
        check(head.source);
        if (vekIsRouterNotification(head, VekRouterNotice::registered) ||
            vekIsRouterNotification(head, VekRouterNotice::unregistered))
            fault("notice " + std::to_string(head.cmdId) + " from port " + std::to_string(head.source.port));
        CVekR3Port::VekDispatch(command);
    }

    std::string takeFault() {
        std::lock_guard lock(mutex_);
        std::string text;
        text.swap(fault_);
        return text;
    }

private:
    void check(const VekAddr& source) {
        if (source.port == vekPort(VekPortNumber::router)) fault("a command with the router's address");
    }
    void fault(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (fault_.empty()) fault_ = text;
    }

    std::mutex mutex_;
    std::string fault_;
};

struct Harness {
    Harness() {
        path = Fuzz::scratchDirectory() + "router.sock";
        ::setenv("VORDASH_VEK_ROUTER", path.c_str(), 1);
        router = std::make_unique<VekRouter>(path);
        server = std::make_unique<Watched>();
        Fuzz::require(server->VekConnect(kServerPort, 4096, 80) != 0, "the server cannot connect");
    }
    std::string path;
    std::unique_ptr<VekRouter> router;
    std::unique_ptr<Watched> server;
};

Harness* harness = nullptr;

// Sends the command on the raw connection and reads the next command back.
bool ask(int fd, VekSocket::FrameReader& reader, const VekCmd& command, VekCmd& answer) {
    const auto deadline = VekSocket::deadlineIn(kPatienceMs);
    return VekSocket::sendAll(fd, command.wire(), deadline) == VekSocket::SendResult::sent &&
           reader.read(fd, deadline, answer) == VekSocket::ReadResult::frame;
}

VekCmd routerCommand(VekRouterCommandId id, const std::vector<std::uint8_t>& data) {
    VekHead head;
    head.target = local(vekPort(VekPortNumber::router));
    head.cmdId = static_cast<std::uint16_t>(id);
    head.invokeId = 1;
    return VekCmd(head, data);
}

VekCmd connectCommand(std::uint16_t port, const std::string& name) {
    std::vector<std::uint8_t> data;
    vekPut16(data, port);
    data.insert(data.end(), name.begin(), name.end());
    return routerCommand(VekRouterCommandId::connect, data);
}

// A raw connection, registered under the port and name unless both are empty.
int openPeer(std::uint16_t port, const std::string& name) {
    int fd = VekSocket::connectTo(harness->path);
    Fuzz::require(fd >= 0, "the router accepts no connection");
    if (port == 0 && name.empty()) return fd;
    // The last input's holder of the port may close a moment later than the router
    // took the input's last command.
    const auto deadline = VekSocket::deadlineIn(kPatienceMs);
    VekSocket::FrameReader reader;
    VekCmd answer;
    while (ask(fd, reader, connectCommand(port, name), answer) && answer.head().errorCode != 0 &&
           VekSocket::Clock::now() < *deadline)
        ::usleep(1000);
    Fuzz::require(answer.head().errorCode == 0 && answer.data().size() >= 2, "a peer cannot register");
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness = new Harness();
    // Ended before the scratch directory goes, with every thread of the router's.
    std::atexit([] { delete harness; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int peers[3] = {openPeer(0x7000, ""), openPeer(0, "Peer"), openPeer(0, "")};
    for (size_t at = 0; at + 2 <= size;) {
        const int fd = peers[data[at] % 3];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        // What the router does not take at once is dropped: it reads every connection.
        (void)::send(fd, data + at + 2, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        at += 2 + length;
    }

    // Its commands are taken after everything the peers sent: the router reads the
    // connections in the order they came, each whole input in one go. The peers stay
    // meanwhile, with whatever they registered.
    int probe = openPeer(0, "");
    VekSocket::FrameReader reader;
    VekCmd answer;
    Fuzz::require(ask(probe, reader, connectCommand(0, ""), answer) && answer.head().errorCode == 0,
                  "the router registers no port after the input");
    const std::string name = kServerName;
    Fuzz::require(ask(probe, reader,
                      routerCommand(VekRouterCommandId::lookup, std::vector<std::uint8_t>(name.begin(), name.end())),
                      answer) &&
                      answer.head().errorCode == 0 && answer.data().size() >= 2,
                  "the look-up finds no server");
    Fuzz::require(vekGet16(answer.data().data()) == kServerPort, "the name is held by port %u",
                  static_cast<unsigned>(vekGet16(answer.data().data())));
    VekHead head;
    head.target = local(kServerPort);
    head.cmdId = static_cast<std::uint16_t>(ZelCommandId::write);
    head.stateFlags = static_cast<std::uint16_t>(VekStateFlag::zelRequest);
    head.invokeId = 2;
    const VekCmd write(head, zelEncodeRequest(ZelCommandId::write, 1, 0, 0, {}));
    Fuzz::require(ask(probe, reader, write, answer) && answer.head().errorCode == 0, "the server is not reached");
    VekSocket::closeFd(probe);
    for (int& fd : peers) VekSocket::closeFd(fd);
    const std::string fault = harness->server->takeFault();
    Fuzz::require(fault.empty(), "the server received %s", fault.c_str());
    return 0;
}
