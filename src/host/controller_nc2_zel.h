#pragma once
// The interpreter as a Zel user server of the NC system on the console ("nif=nc2"): a
// Zel server with a router port of its own, named "UserSrv_Vordash", that owns a
// Controller with the NC kernel link. The NC system registers, initialises, unregisters
// and shuts the user server down by writes to four index groups: initialising starts
// the kernel link, shutting down stops it, unregistering ends the interpreter.
//
// The port whose INIT was accepted is the kernel's: from then on INIT, SHUTDOWN and
// UNREGISTER are taken from that port only (the kernel link does the same for its own
// requests), until the router connection is lost or that port is gone from the router.
// Before the first INIT any port may send them. A refused write is answered 0x7F01 at
// once, whatever the kernel's port does, and logged through the link's RefusalLog (at
// most one line a second per port), as are writes to groups nobody serves.
//
// Threads: run and the controller's cycle run on the calling (main) thread; the
// indications and VekDispatch run on the port's receive thread and only log, answer and
// queue controller requests.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/zel/zel_server.h"
#include "host/zel/zel_sync.h"

namespace Karsto {
class Controller;
class KernelInterfaceNc2;
} // namespace Karsto

// The index groups the NC system writes to a user server; offset, length and data are
// not read.
enum class UserServerGroup : uint32_t {
    registerServer = 1, // ZEL_USERSERV_IGRP_REGISTER
    init = 2,           // ZEL_USERSERV_IGRP_INIT: start the kernel link
    unregister = 3,     // ZEL_USERSERV_IGRP_UNREGISTER: stop the link and end
    shutdown = 4,       // ZEL_USERSERV_IGRP_SHUTDOWN: stop the link
};

class ControllerNc2Zel : public CZelR3 {
public:
    // The name the router finds the user server by.
    static constexpr const char* kPortName = "UserSrv_Vordash";
    // The router's notifications, handled by VekRouterNotification.
    static constexpr uint16_t kCmdRouterRegistered = static_cast<uint16_t>(VekRouterNotice::registered);
    static constexpr uint16_t kCmdRouterUnregistered = static_cast<uint16_t>(VekRouterNotice::unregistered);
    // The state flag that keeps a 251 or 252 from being a notification.
    static constexpr uint16_t kNotificationExcluded = kVekNotificationExcluded;
    // Between two attempts to reach the router.
    static constexpr int kConnectRetryMs = 500;
    // run's results: the process's exit code.
    static constexpr int kEnded = 0;
    static constexpr int kNameTaken = 1;

    // Creates the Controller and the kernel link (data directory defaultDataPath); the
    // port is not connected yet.
    ControllerNc2Zel();
    // Disconnects the port and waits for its receive thread first, so no indication can
    // reach what follows; then deletes the kernel link and the Controller.
    ~ControllerNc2Zel() override;

    // Connects to the router (every 500 ms until it answers, without limit) unless
    // another server holds the name there, then runs the controller's cycle until an
    // unregister, SIGTERM or SIGINT ends it. When the router connection is lost the
    // kernel link stops (KernelInterfaceNc2::connectionLost) and the server connects
    // anew, as at the start. kEnded, or kNameTaken after logging that the name is held.
    int run();

    // Whether a port other than ownPort (0: none of ours) holds kPortName at the router;
    // false when no router answers.
    static bool nameHeldElsewhere(uint16_t ownPort);
    // How long an INIT from another port waits for the router to say whether the
    // kernel's port is still there; the router answers at once, whatever that port does.
    static constexpr int kKernelQueryMs = 500;

    // INIT is answered once the controller has executed the start it queues: 0, or 0x700
    // when the link could not start (port 11600 held), after which the next INIT tries
    // again. The other groups are answered at once.
    void ZelWriteInd(const VekAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                     uint32_t length, const uint8_t* data) override;
    // 251 and 252 without state flag 0x0008 are the router's notifications, taken from
    // the router only (a peer's are dropped with one error line); every other command
    // goes to the library's dispatch.
    void VekDispatch(const VekCmd& command) override;

    Karsto::Controller* controller = nullptr;
    Karsto::KernelInterfaceNc2* kernelInterface = nullptr; // also the Controller's kernel

protected:
    // The router's notification (true: 251, false: 252): 251 is consumed without
    // effect; 252 drops the connection, which is then lost as if the router had closed it.
    virtual void VekRouterNotification(bool registered);
    // On the receive thread: the link stops and run connects anew once the cycle ends.
    void VekConnectionLost() override;

private:
    // Every 500 ms until the router answers or a signal ends the process; false for a
    // name another server holds, true otherwise.
    bool connect();
    // Set by an unregister: a connection lost after it does not bring the server back.
    std::atomic<bool> ending_{false};
    // Set by a lost connection: the cycle's end is not the process's.
    std::atomic<bool> reconnect_{false};

    // Whether the group's write may come from the source; an accepted INIT makes the
    // source the kernel's port. A refusal is logged here.
    bool admitted(UserServerGroup group, const char* groupName, const VekAddr& source);
    // Whether the router says that no connection holds the port number any more. Asks
    // the router, never the port: the kernel's request port answers nothing, and the
    // receive thread must not wait for it. False when the router does not answer; unasked
    // then says why where this process could not connect to ask (VekConnectFault).
    bool portGone(uint16_t port, std::string& unasked);
    // The receive thread's own client for those questions, connected at the first.
    CZelSync routerQuery_{0, 0, nullptr};
    // The kernel's port is to be learnt anew, unless another INIT took it meanwhile.
    void forgetKernel(uint16_t port);
    std::mutex kernelMutex_;
    uint16_t kernelPort_ = 0; // 0 (the router's number, never a peer's): no INIT accepted yet
};
