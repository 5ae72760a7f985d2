#pragma once
// The controller's kernel interface for the NC kernel: the interpreter's Zel server on
// Vek port 11600, a synchronous client to the kernel on port 500, the NC channels the
// kernel's initialisation creates, the R-parameters in the controller's shared memory
// and the forwarding of error and warning lines to the NC system's logger.
//
// Everything runs on the controller thread except wake (any thread, under the
// controller's mutex), the server's indications (the port's receive thread) and
// LogListenerNc2::logLine (any thread that logs, inside the Log's mutex).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/variable.h"
#include "host/kernel/zel_server_buffered.h"
#include "host/kernel_interface.h"
#include "host/refusal_log.h"
#include "host/zel/zel_sync.h"

namespace Karsto {

class ChannelNc2;
class Controller;
class ControllerTask;

// Forwards error and warning lines to the NC system's logger through the server's
// logger part. Runs inside the Log's mutex on any thread: it never logs, and the
// logger's send gives up after a short time.
class LogListenerNc2 final : public LogListener {
public:
    explicit LogListenerNc2(ZelServerBuffered* server_) : server(server_) {}

    void logLine(int32_t level, const std::string& line) override;

    // Longest line the logger gets whole; a longer one is cut to its first
    // kCutLength characters followed by kCutMark.
    static constexpr size_t kMaxLine = 250;
    static constexpr size_t kCutLength = 246;
    static constexpr const char* kCutMark = " ...";
    // Report flags of the two forwarded levels.
    static constexpr uint32_t kFlagsError = 0x94;
    static constexpr uint32_t kFlagsWarning = 0x92;

    ZelServerBuffered* server; // not owned
};

class KernelInterfaceNc2 : public KernelInterface {
public:
    // Nothing is connected yet; the listener is entered in the Log's set here.
    KernelInterfaceNc2(Controller* controller_, const std::string& dataDirectory_);
    // Deletes the channels, the R-parameter variables, the listener (after removing it
    // from the Log's set) and the server, in this order.
    virtual ~KernelInterfaceNc2();

    // Connects the client (unless connected, result ignored), then the server; a failed
    // server connect throws std::runtime_error, which tells what holds port 11600 when
    // the router is there. Forgets the kernel's port.
    void start() override;
    // Writes the refusal counts still open, disconnects the client (result ignored) and
    // the server, then deletes the channels; a failed server disconnect throws
    // std::runtime_error and leaves them. The R-parameters stay. Forgets the kernel's port.
    void stop() override;
    // Resends parked records, then executes and answers every queued event, also those
    // that arrive meanwhile, in arrival order; a request from another port than the
    // kernel's is refused (kernelPort). A server connection the router closed makes it
    // stop the link instead (connectionLost).
    void processEvents() override;
    // The router connection is gone: the error line kConnectionLostText (once per loss,
    // see connectionRestored), every running program fails with kProgramStoppedText at
    // the place it had reached, then the link stops as on a stop request.
    void connectionLost() override;
    // A new router connection was made: the next loss is reported again. Also done by
    // start.
    void connectionRestored() { lossReported = false; }
    void wait() override;
    void wake() override;
    bool isRunning() override;
    // No section before the first initialisation; afterwards the value of r0 of the
    // first channel (cell 0 of the shared image).
    uint64_t currentSection() override;
    // Logs and reports the task's state words through its channel.
    void stackmachineStateChanged(ControllerTask* task) override;

    // Takes ownership of the channel and enters it in the lists.
    void channelAdd(ChannelNc2* channel);
    // Deletes every channel (each removes its task from the controller) in list order.
    void channelClear();
    ChannelNc2* channelById(int32_t id) const;
    ChannelNc2* channelByTask(ControllerTask* task) const;
    std::string dataPath() const { return dataDirectory; }
    // Every channel resends its parked records, in list order.
    void pendingFlush();
    // The server's own address (the target of the kernel's synchronisation commands).
    VekAddr serverAddress() const;

    // The queued requests, each answered here on the controller thread.
    void executeEventRead(const ZelServerBuffered::Read& event);
    void executeEventWrite(const ZelServerBuffered::Write& event);
    void executeEventReadwrite(const ZelServerBuffered::Readwrite& event);
    void executeEventCmd(const ZelServerBuffered::Cmd& event);
    // The kernel's NC command event (0x4016).
    void nccmdEvent(const ZelServerBuffered::Cmd& event);
    // The kernel's initialisation command (0x401E): channels and groups anew from the
    // kernel's configuration, the answer, then the R-parameters and the channel states.
    void InitInterpreter(const ZelServerBuffered::Cmd& event);

    // The kernel's port, once known: the port whose user-server INIT started the link
    // (its host calls bindKernel right after the start), else the port the first
    // initialisation (0x401E) after the start came from. From then on every request from
    // another port is answered as one nobody serves (0x7F01), with an error line naming
    // the port (through refusals: at most one a second per port), and changes nothing:
    // only the kernel loads, starts and configures channels. Controller thread only.
    std::optional<uint16_t> kernelPort;
    void bindKernel(uint16_t port) { kernelPort = port; }
    // The error lines of requests refused for the port they came from, here and at the
    // user server that owns the link: at most one a second per port. stop writes the
    // counts still open.
    RefusalLog refusals;
    // How long start waits for the device name of whatever holds port 11600.
    static constexpr int kHolderProbeMs = 500;

    // The key of R-parameter `number` of a channel in rParamCells: id x 1000 + number
    // (wrapping, for ids no kernel sends).
    static int32_t rParamKey(int32_t channelId, int32_t number) {
        return static_cast<int32_t>(static_cast<uint32_t>(channelId) * 1000u + static_cast<uint32_t>(number));
    }

    // The kernel's Vek port for requests and configuration reads.
    static constexpr uint16_t kKernelPort = 500;
    // Vek command ids the kernel sends to the server.
    static constexpr uint16_t kCmdNcEvent = 0x4016;
    static constexpr uint16_t kCmdInitInterpreter = 0x401E;

    Controller* controller; // not owned
    std::unique_ptr<ZelServerBuffered> server;
    std::unique_ptr<LogListenerNc2> logListener;
    // The client channels and groups send their requests through.
    CZelSync zel;
    VekAddr kernelAddress;
    // Set by the first initialisation that declared the R-parameters; never reset.
    bool initialised = false;
    // The loss of the current router connection was logged.
    bool lossReported = false;
    // Set by the owner (any thread) once the process is to end, or the owner's flag
    // that a signal handler sets: the kernel going away then is expected (connectionLost
    // only stops the link), and a stop does not pause for indications under way.
    std::atomic<bool> ending{false};
    const std::atomic<bool>* endSignal = nullptr;
    bool endingNow() const { return ending.load() || (endSignal != nullptr && endSignal->load()); }
    static constexpr const char* kConnectionLostText = "Connection to the VEK router lost";
    static constexpr const char* kProgramStoppedText = "Program stopped: connection to the VEK router lost";
    // In creation order.
    std::vector<std::unique_ptr<ChannelNc2>> channels;
    std::map<int32_t, ChannelNc2*> channelsById;
    std::map<ControllerTask*, ChannelNc2*> channelsByTask;
    // Channel id x 1000 + R-parameter number to the cell of its variable.
    std::map<int32_t, int64_t> rParamCells;
    std::string dataDirectory;

    // r0 to r999 for the channels in list order on a cleared shared memory, all 0.0,
    // entered in rParamCells; sets initialised.
    void rParamsDeclare();

private:
    // Reads the kernel's channels and groups and creates them; throws ExceptionZel for a
    // refused read, ExceptionKarsto for a channel id given twice.
    void configurationRead();
    // The answer and log lines of a refused read-write.
    void readwriteRefused(const ZelServerBuffered::Readwrite& event, const ExceptionZel& e);
    // Whether the event may be executed; a refused one is answered and logged here.
    bool fromKernel(const ZelServerBuffered::Event& event);
    // After the router refused port 11600: what holds it, as ": port 11600 is held by
    // ..."; empty without a router.
    std::string portHolder();
};

} // namespace Karsto
