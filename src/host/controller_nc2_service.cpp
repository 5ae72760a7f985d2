/*
 * Installs and removes the service record through the service control manager, and runs the
 * service itself. run hands the dispatcher a one-entry table; the dispatcher calls
 * serviceMainCallback, which builds the service object (a Controller and its NC kernel link) and
 * stays in serviceMain until the controller's cycle returns. ctrlHandler reaches that object only
 * through serviceInstance and turns control codes into queued controller requests and status
 * reports. Both threads report through report, which fills the shared status under statusMutex_,
 * while checkPointCounter numbers the pending reports for the whole process.
 */
#include "host/controller_nc2_service.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "core/log.h"
#include "frontend/scanner_input.h"
#include "host/controller.h"
#include "host/controller_nc2_zel.h"
#include "host/ending_signals_blocked.h"
#include "host/kernel/kernel_interface_nc2.h"
#include "host/platform/win_process.h"

using Karsto::globalLog;
using Karsto::ServiceState;

// Read by ctrlHandler without a lock while serviceMainCallback sets and clears it, hence atomic.
std::atomic<ControllerNc2Service*> ControllerNc2Service::serviceInstance{nullptr};
// Starts at 1 because fetch_add hands out the old value, so the first pending report carries check
// point 1 and 0 stays with the running and stopped reports.
std::atomic<uint32_t> ControllerNc2Service::checkPointCounter{1};

namespace {

// Windows error numbers are printed as the signed numbers they were on the platform.
int lastError() { return static_cast<int>(Karsto::GetLastError()); }

} // namespace

// ---- installation --------------------------------------------------------------------

bool ControllerNc2Service::serviceInstall() {
    using namespace Karsto;
    char path[kMaxPath];
    // A length equal to kMaxPath means the buffer was filled with no room left for the terminating
    // zero, so the path was cut.
    const uint32_t length = GetModuleFileNameW(nullptr, path, kMaxPath);
    // A cut path would register a program that does not exist.
    if (length == 0 || length >= kMaxPath) {
        // The limit printed is kMaxPath - 1 because one byte of the buffer is kept for the
        // terminating zero.
        const std::string reason = length == 0 ? lastErrorReason()
                                               : "the program's path is longer than " +
                                                     std::to_string(kMaxPath - 1) + " bytes";
        std::printf("Cannot install service (%d): %s\n", lastError(), reason.c_str());
        return false;
    }
    ScHandle manager = OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
    if (manager == nullptr) {
        std::printf("OpenSCManager failed (%d): %s\n", lastError(), lastErrorReason().c_str());
        return false;
    }
    // Without arguments: the service reads its options from the registry.
    bool installed = false;
    // The existing record is opened only with the right to change its configuration, which is what
    // ChangeServiceConfig needs.
    if (ScHandle existing = OpenService(manager, kServiceName, kServiceChangeConfig)) {
        // The old record stays until the new one is complete and takes its place.
        installed = ChangeServiceConfig(existing, ServiceType::win32OwnProcess, ServiceStartType::demandStart,
                                        ServiceErrorControl::normal, path, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, kServiceName);
        // The same two lines as ever: the old record is gone, the new one in its place.
        if (installed)
            std::printf("Existing service has been removed\nService installed successfully\n");
        else
            std::printf("ChangeServiceConfig failed (%d): %s\n", lastError(), lastErrorReason().c_str());
        CloseServiceHandle(existing);
    } else if (GetLastError() != static_cast<uint32_t>(WinError::serviceDoesNotExist)) {
        // Only a record reported as missing leads on to CreateService; any other OpenService
        // failure ends the install as failed and creates nothing.
        std::printf("OpenService failed (%d): %s\n", lastError(), lastErrorReason().c_str());
    } else if (ScHandle service = CreateService(manager, kServiceName, kServiceName, kServiceAllAccess,
                                                ServiceType::win32OwnProcess, ServiceStartType::demandStart,
                                                ServiceErrorControl::normal, path, nullptr, nullptr, nullptr,
                                                nullptr, nullptr)) {
        installed = true;
        std::printf("Service installed successfully\n");
        CloseServiceHandle(service);
    } else {
        std::printf("CreateService failed (%d): %s\n", lastError(), lastErrorReason().c_str());
    }
    // Each branch closes its own service handle, so only the manager's handle is left to close on
    // every path.
    CloseServiceHandle(manager);
    return installed;
}

bool ControllerNc2Service::serviceUninstall() {
    using namespace Karsto;
    ScHandle manager = OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
    if (manager == nullptr) {
        std::printf("OpenSCManager failed (%d): %s\n", lastError(), lastErrorReason().c_str());
        return false;
    }
    bool removed = false;
    // The record is opened with delete access only; DeleteService needs nothing more.
    if (ScHandle service = OpenService(manager, kServiceName, kDeleteAccess)) {
        removed = DeleteService(service);
        if (removed)
            std::printf("Service has been removed\n");
        else
            std::printf("DeleteService failed (%d): %s\n", lastError(), lastErrorReason().c_str());
        CloseServiceHandle(service);
    } else if (GetLastError() == static_cast<uint32_t>(WinError::serviceDoesNotExist)) {
        removed = true; // nothing to remove
        std::printf("No service installed\n");
    } else {
        std::printf("OpenService failed (%d): %s\n", lastError(), lastErrorReason().c_str());
    }
    CloseServiceHandle(manager);
    return removed;
}

// ---- the dispatcher and the service thread -------------------------------------------

void ControllerNc2Service::run() {
    globalLog.debugController("ControllerNc2Service::run");
    // The dispatcher finds the end of the table by the entry of two nulls.
    const Karsto::ServiceTableEntry table[] = {{kServiceName, serviceMainCallback},
                                               {nullptr, nullptr}};
    // Blocks until the service has stopped.
    if (!Karsto::StartServiceCtrlDispatcherW(table))
        globalLog.error("StartServiceCtrlDispatcher failed GetLastError=%u", Karsto::GetLastError());
    globalLog.debugController("ControllerNc2Service::run return");
}

void ControllerNc2Service::serviceMainCallback(uint32_t, char**) {
    globalLog.debugController("ControllerNc2Service::serviceMainCallback");
    // Declared outside the try so the catch can still report stopped through the object's handle
    // when serviceMain threw after registering.
    std::unique_ptr<ControllerNc2Service> service;
    try {
        service = std::make_unique<ControllerNc2Service>();
        // Set before serviceMain registers the handler, so any control the dispatcher delivers
        // finds the object.
        serviceInstance = service.get();
        service->serviceMain();
    } catch (const std::exception& e) {
        // The service stops, saying why; its channels save their tool data as it goes.
        Karsto::threadEndLine("ControllerNc2Service: the service stops: %s", Karsto::exceptionReason(e));
        // A throw from the constructor leaves service null, and one before registration leaves no
        // handle: nothing can be reported then.
        if (service != nullptr && service->statusHandle != nullptr)
            service->report(ServiceState::stopped, 0, 0, 0, kExitServiceFailed);
    }
    // Cleared first: nothing may reach the object while it is destroyed.
    serviceInstance = nullptr;
    // The destructor deletes the kernel interface and then the Controller, after serviceInstance
    // no longer points at them.
    service.reset();
    globalLog.debugController("ControllerNc2Service::serviceMainCallback return");
}

ControllerNc2Service::ControllerNc2Service() {
    globalLog.debugController("ControllerNc2Service::ControllerNc2Service");
    // Held in a unique_ptr until the link exists, so a throw from the KernelInterfaceNc2
    // constructor frees the Controller as well.
    auto ownController = std::make_unique<Karsto::Controller>();
    globalLog.debugController("ControllerNc2Service::ControllerNc2Service create kernelInterface");
    kernelInterface = new Karsto::KernelInterfaceNc2(ownController.get(), Karsto::defaultDataPath);
    globalLog.debugController("ControllerNc2Service::ControllerNc2Service create kernelInterface done");
    controller = ownController.release();
    controller->kernel = kernelInterface;
    globalLog.debugController("ControllerNc2Service::ControllerNc2Service return");
}

// The link was made with the Controller's pointer, so it goes first, while that Controller still
// exists.
ControllerNc2Service::~ControllerNc2Service() {
    delete kernelInterface;
    delete controller;
}

void ControllerNc2Service::serviceMain() {
    globalLog.debugController("ControllerNc2Service::serviceMain");
    // Comes before any status report, since report passes statusHandle to SetServiceStatus.
    statusHandle = Karsto::RegisterServiceCtrlHandlerW(kServiceName, ctrlHandler);
    // Nothing is reported and the controller never runs.
    if (statusHandle == nullptr) return;
    // Accepts no control yet and takes the next check point, 1 when this is the process's first
    // pending report.
    statusSet(ServiceState::startPending, kStartWaitHintMs);
    // A console user server on the same router would answer the kernel as well.
    if (ControllerNc2Zel::nameHeldElsewhere(0)) {
        globalLog.error("User server '%s' is already registered", ControllerNc2Zel::kPortName);
        // Reported through report directly because statusSet passes no exit code;
        // kExitInterpreterPresent then shows as win32 code 1066 with specific code 1.
        report(ServiceState::stopped, 0, 0, 0, kExitInterpreterPresent);
        return;
    }
    // From here a stop is accepted, with check point 0.
    statusSet(ServiceState::running, 0);
    // The kernel link is not running, so the cycle waits for requests.
    controller->run();
    // Reached once run returns, on a quit from a stop or code 130, or after it logged an
    // exception; the exit code is 0 either way.
    statusSet(ServiceState::stopped, 0);
    globalLog.debugController("ControllerNc2Service::serviceMain return");
}

// ---- status --------------------------------------------------------------------------

void ControllerNc2Service::report(ServiceState state, uint32_t controlsAccepted,
                                  uint32_t checkPoint, uint32_t waitHint, uint32_t specificExitCode) {
    Karsto::ServiceStatus copy;
    {
        std::lock_guard lock(statusMutex_);
        status.serviceType = Karsto::ServiceType::win32OwnProcess;
        status.currentState = state;
        status.controlsAccepted = controlsAccepted;
        // A nonzero specific code makes win32ExitCode 1066, so the manager looks at the specific
        // code: kExitServiceFailed gives 1066 and 2, while 0 gives 0 and 0.
        status.win32ExitCode = specificExitCode == 0 ? 0 : kErrorServiceSpecific;
        status.serviceSpecificExitCode = specificExitCode;
        status.checkPoint = checkPoint;
        status.waitHint = waitHint;
        copy = status;
    }
    Karsto::SetServiceStatus(statusHandle, &copy);
}

void ControllerNc2Service::statusSet(ServiceState state, uint32_t waitHint) {
    const uint32_t accepted = state == ServiceState::startPending ? 0 : Karsto::kServiceAcceptStop;
    // Only the pending states draw from the counter; after a start pending took 1, the counter
    // stands at 2.
    const uint32_t checkPoint = state == ServiceState::running || state == ServiceState::stopped
                                    ? 0
                                    : checkPointCounter.fetch_add(1);
    report(state, accepted, checkPoint, waitHint);
}

// ---- controls ------------------------------------------------------------------------

void ControllerNc2Service::ctrlHandler(uint32_t control) {
    globalLog.debugController("ControllerNc2Service::ctrlHandler dwCtrl=%d", static_cast<int>(control));
    // Set for as long as the dispatcher may call this: the object is deleted only after
    // the stopped report, after which no control is dispatched.
    ControllerNc2Service* service = serviceInstance;
    if (service != nullptr) {
        // The Controller's request calls only queue, so the handler returns without waiting for
        // the cycle.
        Karsto::Controller& requests = *service->controller;
        switch (static_cast<ServiceControlCode>(control)) {
        case ServiceControlCode::stop:
            globalLog.debugController("ControllerNc2Service::ctrlHandler stop");
            // Stop pending is reported once before the requests are queued and once after, each
            // with its own check point: after the start took 1, these take 2 and 3.
            service->report(ServiceState::stopPending, Karsto::kServiceAcceptStop,
                            checkPointCounter.fetch_add(1), 0);
            // Set before the stop is queued, so it is already true when the cycle executes that
            // stop.
            service->kernelInterface->ending = true;
            requests.kernelInterfaceStop();
            requests.quit();
            service->statusSet(ServiceState::stopPending, 0);
            break;
        case ServiceControlCode::interrogate:
            globalLog.debugController("ControllerNc2Service::ctrlHandler interrogate");
            break;
        case ServiceControlCode::initsrv:
            globalLog.debugController("ControllerNc2Service::ctrlHandler initsrv");
            try {
                // A start that fails (the router refused port 11600) leaves the service
                // waiting for the next 129.
                requests.kernelInterfaceStart([](const std::exception* failure) {
                    if (failure != nullptr)
                        globalLog.error("ControllerNc2Service::ctrlHandler kernelInterfaceStart failed (%s)",
                                        failure->what());
                });
            } catch (const std::exception& e) {
                globalLog.error("ControllerNc2Service::ctrlHandler kernelInterfaceStart failed (%s)", e.what());
            }
            break;
        case ServiceControlCode::unregistersrv:
            globalLog.debugController("ControllerNc2Service::ctrlHandler unregistersrv");
            // Like a stop, but no stop pending is reported: the stopped report follows once run
            // returns in serviceMain.
            service->kernelInterface->ending = true;
            requests.kernelInterfaceStop();
            requests.quit();
            break;
        case ServiceControlCode::shutdownsrv:
            globalLog.debugController("ControllerNc2Service::ctrlHandler shutdownsrv");
            try {
                // No quit is queued, so the service keeps running and its cycle waits for the next
                // 129.
                requests.kernelInterfaceStop();
            } catch (const std::exception& e) {
                globalLog.error("ControllerNc2Service::ctrlHandler kernelInterfaceStop failed (%s)", e.what());
            }
            break;
        default: // the code is the manager's, any value may arrive
            break;
        }
    }
    globalLog.debugController("ControllerNc2Service::ctrlHandler return");
}
