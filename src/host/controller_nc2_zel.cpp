#include "host/controller_nc2_zel.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <memory>
#include <thread>

#include "core/log.h"
#include "frontend/scanner_input.h"
#include "host/controller.h"
#include "host/kernel/kernel_codes.h"
#include "host/kernel/kernel_interface_nc2.h"
#include "host/zel/zel_sync.h"

using Karsto::globalLog;
using Karsto::kernelCode;
using Karsto::ZelCode;

namespace {

// The sizes the user server's port asks the router for.
constexpr uint32_t kPortBufferSize = 4096;
constexpr uint32_t kPortBufferCount = 80;

// Set by SIGTERM and SIGINT while run is active; the controller's cycle and the wait for
// the router read it. The handler touches nothing else.
std::atomic<bool> endSignal{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onEndSignal(int) { endSignal.store(true, std::memory_order_relaxed); }

// The handlers of SIGTERM and SIGINT, and the flag shown to the cycle and the link, for
// as long as it lives; the earlier handlers after.
class EndSignals {
public:
    EndSignals(Karsto::Controller& controller, Karsto::KernelInterfaceNc2& link)
        : controller_(controller), link_(link) {
        endSignal.store(false);
        controller_.endSignal = &endSignal;
        link_.endSignal = &endSignal;
        struct sigaction action {};
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, &savedTerm_);
        sigaction(SIGINT, &action, &savedInt_);
    }
    ~EndSignals() {
        sigaction(SIGTERM, &savedTerm_, nullptr);
        sigaction(SIGINT, &savedInt_, nullptr);
        controller_.endSignal = nullptr;
        link_.endSignal = nullptr;
    }
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

private:
    Karsto::Controller& controller_;
    Karsto::KernelInterfaceNc2& link_;
    struct sigaction savedTerm_ {};
    struct sigaction savedInt_ {};
};

} // namespace

ControllerNc2Zel::ControllerNc2Zel() : CZelR3(0, 0, nullptr, 1) {
    VekSetName(kPortName);
    auto ownController = std::make_unique<Karsto::Controller>();
    kernelInterface = new Karsto::KernelInterfaceNc2(ownController.get(), Karsto::defaultDataPath);
    controller = ownController.release();
    controller->kernel = kernelInterface;
}

ControllerNc2Zel::~ControllerNc2Zel() {
    // The receive thread goes first: a late write must find the Controller and the link
    // still in place.
    portShutdown();
    delete kernelInterface;
    delete controller;
}

bool ControllerNc2Zel::nameHeldElsewhere(uint16_t ownPort) {
    CZelSync probe(0, 0, nullptr);
    VekAddr holder;
    return probe.VekSyncFindPort(kPortName, holder) == 0 && (ownPort == 0 || holder.port != ownPort);
}

bool ControllerNc2Zel::connect() {
    // After a loss the router may not have noticed yet that our old connection is gone:
    // a name held under our own last port number is not another server's.
    const uint16_t ownPort = VekGetPort();
    for (;;) {
        if (endSignal.load(std::memory_order_relaxed)) return true;
        if (nameHeldElsewhere(ownPort)) {
            globalLog.error("User server '%s' is already registered", kPortName);
            return false;
        }
        // Port 0: the router chooses the number.
        if (VekConnect(0, kPortBufferSize, kPortBufferCount)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryMs));
    }
}

int ControllerNc2Zel::run() {
    const EndSignals signals(*controller, *kernelInterface);
    globalLog.info("Starting JYX interpreter");
    for (;;) {
        globalLog.debugController("ControllerNc2: wait for ZEL-router");
        if (!connect()) return kNameTaken;
        if (endSignal.load(std::memory_order_relaxed)) break;
        globalLog.debugController("ControllerNc2: ZEL-router available");
        kernelInterface->connectionRestored();
        // The link is not running yet: the cycle waits for the initialisation's request.
        controller->run();
        if (ending_ || endSignal.load(std::memory_order_relaxed) || !reconnect_.exchange(false)) break;
    }
    // The counts of refusals still open come before the last line.
    kernelInterface->refusals.flush();
    globalLog.info("Stopping JYX interpreter");
    return kEnded;
}

void ControllerNc2Zel::VekConnectionLost() {
    // A new connection means a new kernel: its INIT names its port.
    forgetKernel(0);
    // After an unregister the process ends anyway; the kernel going away then is no news.
    if (ending_) return;
    reconnect_ = true;
    controller->kernelInterfaceLost();
    controller->quit();
}

bool ControllerNc2Zel::portGone(uint16_t port, std::string& unasked) {
    uint32_t answer = routerQuery_.VekSyncPortHeld(port, kKernelQueryMs);
    // The client's connection ends with the router's; the next question connects anew.
    if (answer == zelCode(ZelError::notConnected)) answer = routerQuery_.VekSyncPortHeld(port, kKernelQueryMs);
    if (answer == zelCode(ZelError::notConnected)) unasked = routerQuery_.VekConnectFault();
    return answer == zelCode(ZelError::targetUnknown);
}

void ControllerNc2Zel::forgetKernel(uint16_t port) {
    std::lock_guard lock(kernelMutex_);
    if (port == 0 || kernelPort_ == port) kernelPort_ = 0;
}

bool ControllerNc2Zel::admitted(UserServerGroup group, const char* groupName, const VekAddr& source) {
    const bool init = group == UserServerGroup::init;
    uint16_t kernel = 0;
    {
        std::lock_guard lock(kernelMutex_);
        kernel = kernelPort_;
        if (kernel == 0 || kernel == source.port) {
            if (init) kernelPort_ = source.port;
            return true;
        }
    }
    // A kernel that went away without a word leaves its number behind: a new kernel's
    // INIT may take over once the router no longer knows that port. The question waits
    // without the lock, for the router only.
    std::string unasked;
    if (init && portGone(kernel, unasked)) {
        std::lock_guard lock(kernelMutex_);
        if (kernelPort_ == kernel || kernelPort_ == 0) {
            kernelPort_ = source.port;
            return true;
        }
        kernel = kernelPort_;
    }
    // A question this process could not ask (its own descriptors or memory) is said as such.
    if (!unasked.empty()) {
        kernelInterface->refusals.refused(source.port,
                                          "ControllerNc2Zel: %s from port %u refused: the kernel on port %u "
                                          "initialised the user server, and whether it is still there cannot be "
                                          "asked: %s",
                                          groupName, static_cast<unsigned>(source.port),
                                          static_cast<unsigned>(kernel), unasked.c_str());
        return false;
    }
    kernelInterface->refusals.refused(
        source.port, "ControllerNc2Zel: %s from port %u refused: the kernel on port %u initialised the user server",
        groupName, static_cast<unsigned>(source.port), static_cast<unsigned>(kernel));
    return false;
}

void ControllerNc2Zel::ZelWriteInd(const VekAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                   uint32_t indexOffset, uint32_t length, const uint8_t* data) {
    // The requests are executed later by the controller's cycle; the answer goes at once,
    // but for INIT, which waits for the start. A write refused for its port gets the
    // library's answer, as a group nobody serves does.
    switch (static_cast<UserServerGroup>(indexGroup)) {
    case UserServerGroup::registerServer:
        globalLog.debugController("ControllerNc2Zel: ZEL_USERSERV_IGRP_REGISTER");
        ZelWriteRes(source, invokeId, kernelCode(ZelCode::ok));
        return;
    case UserServerGroup::init:
        globalLog.debugController("ControllerNc2: ZEL_USERSERV_IGRP_INIT");
        if (!admitted(UserServerGroup::init, "ZEL_USERSERV_IGRP_INIT", source)) {
            CZel::ZelWriteInd(source, invokeId, indexGroup, indexOffset, length, data);
            return;
        }
        try {
            // Runs on the controller's thread right after the start, before the link
            // takes any request: the kernel's port is known to it from the first one.
            controller->kernelInterfaceStart([this, source, invokeId](const std::exception* failure) {
                if (failure != nullptr) {
                    globalLog.error("ControllerNc2Zel: Error starting kernelinterface: %s", failure->what());
                    forgetKernel(source.port);
                    ZelWriteRes(source, invokeId, kernelCode(ZelCode::programError));
                    return;
                }
                kernelInterface->bindKernel(source.port);
                ZelWriteRes(source, invokeId, kernelCode(ZelCode::ok));
            });
        } catch (const std::exception& e) {
            globalLog.error("ControllerNc2Zel: Error starting kernelinterface: %s", e.what());
            forgetKernel(source.port);
            ZelWriteRes(source, invokeId, kernelCode(ZelCode::programError));
        }
        return;
    case UserServerGroup::unregister:
        globalLog.debugController("ControllerNc2Zel: ZEL_USERSERV_IGRP_UNREGISTER");
        if (!admitted(UserServerGroup::unregister, "ZEL_USERSERV_IGRP_UNREGISTER", source)) {
            CZel::ZelWriteInd(source, invokeId, indexGroup, indexOffset, length, data);
            return;
        }
        // Ending before the answer: a kernel that goes away once answered is then no
        // loss to report, however soon the link's thread sees it go.
        ending_ = true;
        kernelInterface->ending = true;
        // Answered before the requests are queued: the process may end soon after.
        ZelWriteRes(source, invokeId, kernelCode(ZelCode::ok));
        controller->kernelInterfaceStop();
        controller->quit();
        return;
    case UserServerGroup::shutdown:
        globalLog.debugController("ControllerNc2: ZEL_USERSERV_IGRP_SHUTDOWN");
        if (!admitted(UserServerGroup::shutdown, "ZEL_USERSERV_IGRP_SHUTDOWN", source)) {
            CZel::ZelWriteInd(source, invokeId, indexGroup, indexOffset, length, data);
            return;
        }
        try {
            controller->kernelInterfaceStop();
        } catch (const std::exception& e) {
            globalLog.error("ControllerNc2Zel: Error stopping kernelinterface: %s", e.what());
            ZelWriteRes(source, invokeId, kernelCode(ZelCode::programError));
            return;
        }
        ZelWriteRes(source, invokeId, kernelCode(ZelCode::ok));
        return;
    }
    // Any group the NC system may send: the library's own answer. Any port may send
    // these, as often as it likes.
    kernelInterface->refusals.refused(source.port, "ControllerNc2Zel: UNHANDLED WRITE INDICATION nIndexGroup=%d",
                                      static_cast<int>(indexGroup));
    CZel::ZelWriteInd(source, invokeId, indexGroup, indexOffset, length, data);
}

void ControllerNc2Zel::VekDispatch(const VekCmd& command) {
    const VekHead head = command.head();
    if ((head.stateFlags & kNotificationExcluded) == 0 &&
        (head.cmdId == kCmdRouterRegistered || head.cmdId == kCmdRouterUnregistered)) {
        // The router stamps every forwarded command with its sender's port: one that does
        // not come from the router's own port is a peer's, and tells nothing.
        if (head.source.port != vekPort(VekPortNumber::router)) {
            globalLog.error("ControllerNc2Zel: router notice %u from port %u dropped", static_cast<unsigned>(head.cmdId),
                            static_cast<unsigned>(head.source.port));
            return;
        }
        VekRouterNotification(head.cmdId == kCmdRouterRegistered);
        return;
    }
    CVekR3Port::VekDispatch(command);
}

void ControllerNc2Zel::VekRouterNotification(bool registered) {
    // The router goes away: the receive thread ends and reports the loss.
    if (!registered) dropConnection();
}
