/*
 * Connects a port to the router over its own socket and exchanges Vek frames on it. VekConnect
 * sends a connect request carrying the wanted port number and the name, then takes the port number
 * the router assigns from the answer. Sends are serialised by the send mutex, and a broken send
 * drops the connection. A CVekPort without a thread reads its answers itself through awaitAnswer.
 * A CVekR3Port starts a receive thread after each successful connect; that thread passes commands
 * through VekReceive to VekDispatch, whose base answers every request with not supported.
 */
#include "host/zel/vek_port.h"

#include <cstring>
#include <sys/socket.h>

#include "core/log.h"
#include "host/ending_signals_blocked.h"

// The name is cut at kVekMaxNameLength by strnlen. The qualified call runs the base connect, so no
// receive thread is started here; the two sizes it passes are ignored.
CVekPort::CVekPort(std::uint16_t port, int connectNow, const char* name)
    : defaultPort_(port), zelTimeoutMs_(::zelTimeoutMs()) {
    if (name)
        name_.assign(name, strnlen(name, kVekMaxNameLength));
    if (connectNow)
        CVekPort::VekConnect(port, 4096, 80);
}

// dropConnection goes first, so the socket is shut down and marked disconnected before its
// descriptor is closed.
CVekPort::~CVekPort() {
    dropConnection();
    closeSocket();
}

void CVekPort::VekSetName(const char* name) {
    std::lock_guard lock(stateMutex_);
    name_.assign(name ? name : "", name ? strnlen(name, kVekMaxNameLength) : 0);
}

// Returns 0 at once when the port is already connected, without touching the socket.
int CVekPort::VekConnect(std::uint16_t port, std::uint32_t, std::uint32_t) {
    // The send mutex keeps the socket from being replaced under a send in progress.
    std::scoped_lock lock(sendMutex_, stateMutex_);
    if (connected_)
        return 0;
    // Any previous socket is closed and the reader reset, so bytes left from an old connection are
    // never parsed as part of the new one.
    closeSocket();
    reader_ = VekSocket::FrameReader();
    fd_ = VekSocket::connectToRouter(&connectFault_);
    if (fd_ < 0)
        return 0;
    // With both the argument and defaultPort_ at 0, 0 is sent, asking the router for any free
    // port.
    if (port == 0)
        port = defaultPort_;

    std::vector<std::uint8_t> body;
    vekPut16(body, port);
    body.insert(body.end(), name_.begin(), name_.end());
    VekHead head;
    head.target = VekAddr{vekLocalNetId(), vekPort(VekPortNumber::router)};
    // Source port 0: this port has no number until the router's answer gives one.
    head.source = VekAddr{vekLocalNetId(), 0};
    head.cmdId = static_cast<std::uint16_t>(VekRouterCommandId::connect);
    head.invokeId = nextInvokeId();
    VekCmd request(head, body);

    auto deadline = VekSocket::deadlineIn(zelTimeoutMs_);
    VekCmd answer;
    bool accepted = VekSocket::sendAll(fd_, request.wire(), deadline) == VekSocket::SendResult::sent &&
                    reader_.read(fd_, deadline, answer) == VekSocket::ReadResult::frame;
    VekHead answerHead = answer.head();
    // The answer must be a response to this very invoke id with error 0 and at least two data
    // bytes; those first two bytes are the assigned port.
    accepted = accepted && vekHasFlag(answerHead.stateFlags, VekStateFlag::response) &&
               answerHead.invokeId == head.invokeId && answerHead.errorCode == 0 &&
               answer.data().size() >= 2;
    if (!accepted) {
        closeSocket();
        return 0;
    }
    addrPort_ = vekGet16(answer.data().data());
    // Cleared so that an end of this new connection not caused by VekDisconnect counts as lost.
    released_ = false;
    connected_ = true;
    return 1;
}

std::string CVekPort::VekConnectFault() const {
    std::lock_guard lock(stateMutex_);
    return connectFault_;
}

void CVekPort::setConnectFault(std::string fault) {
    std::lock_guard lock(stateMutex_);
    connectFault_ = std::move(fault);
}

// release comes before dropConnection, so a receive thread woken by the shutdown already sees
// released() and skips VekConnectionLost.
int CVekPort::VekDisconnect() {
    release();
    dropConnection();
    return 1;
}

// The descriptor is only shut down, not closed, so a thread still blocked on it never reads a
// reused number.
void CVekPort::dropConnection() {
    std::lock_guard lock(stateMutex_);
    connected_ = false;
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR); // wakes a thread blocked reading or writing it
}

// Only an oversized frame gets an error line; the other results are left to the caller.
VekSocket::ReadResult CVekPort::readFrame(const VekSocket::Deadline& deadline, VekCmd& cmd) {
    VekSocket::ReadResult r = reader_.read(fd_, deadline, cmd);
    if (r == VekSocket::ReadResult::tooLarge)
        Karsto::globalLog.error("Vek port %u: malformed command from the router: %s; connection closed",
                                static_cast<unsigned>(VekGetPort()), reader_.fault().c_str());
    return r;
}

void CVekPort::closeSocket() { VekSocket::closeFd(fd_); }

// The counter wraps: at 0xFFFFFFFF the next increment gives 0, which is skipped, so the id
// returned is 1.
std::uint32_t CVekPort::nextInvokeId() {
    std::uint32_t id;
    do
        id = ++invokeCounter_;
    while (id == 0); // 0 marks requests whose answer nobody waits for
    return id;
}

void CVekPort::VekMakeHead(VekHead& head, std::uint16_t cmdId, std::uint32_t dataLength,
                           const VekAddr& target, std::uint16_t stateFlags,
                           std::uint32_t errorCode, std::uint32_t invokeId) const {
    head.target = target;
    head.source = VekGetAddr();
    head.cmdId = cmdId;
    head.stateFlags = stateFlags;
    head.dataLength = dataLength;
    head.errorCode = errorCode;
    head.invokeId = invokeId;
}

// A negative timeout means the Zel timeout read at construction.
std::uint32_t CVekPort::VekSend(const VekCmd& command, int timeoutMs) {
    if (timeoutMs < 0)
        timeoutMs = zelTimeoutMs_;
    std::lock_guard lock(sendMutex_);
    if (!connected_)
        return zelCode(ZelError::notConnected);
    switch (VekSocket::sendAll(fd_, command.wire(), VekSocket::deadlineIn(timeoutMs))) {
    case VekSocket::SendResult::sent: return 0;
    case VekSocket::SendResult::timedOut: return zelCode(ZelError::timeout);
    case VekSocket::SendResult::broken: break;
    }
    // Part of a frame may be out: the stream cannot be resumed.
    dropConnection();
    return zelCode(ZelError::notConnected);
}

// A command shorter than a head cannot be answered and gives the not supported code; the answer's
// source is set to this port's own address.
std::uint32_t CVekPort::VekResponse(std::span<const std::uint8_t> command, std::uint32_t result) {
    if (command.size() < kVekHeadSize)
        return zelCode(ZelError::notSupported);
    VekCmd answer = vekMakeResponse(command, result);
    VekHead head = answer.head();
    head.source = VekGetAddr();
    answer.setHead(head);
    return VekSend(answer);
}

// With no deadline, only the matching answer or the end of the connection ends the loop.
std::uint32_t CVekPort::awaitAnswer(std::uint32_t invokeId, std::uint16_t askedPort,
                                    const VekSocket::Deadline& deadline, VekCmd& answer) {
    for (;;) {
        if (!connected_)
            return zelCode(ZelError::notConnected);
        VekCmd cmd;
        switch (readFrame(deadline, cmd)) {
        case VekSocket::ReadResult::frame: break;
        case VekSocket::ReadResult::timedOut: return zelCode(ZelError::timeout);
        case VekSocket::ReadResult::closed:
        case VekSocket::ReadResult::tooLarge:
        case VekSocket::ReadResult::incomplete:
            dropConnection();
            return zelCode(ZelError::notConnected);
        }
        VekHead head = cmd.head();
        if (vekHasFlag(head.stateFlags, VekStateFlag::response) && head.invokeId == invokeId &&
            head.source.port == askedPort) {
            answer = std::move(cmd);
            return 0;
        }
        // A late answer to an earlier request, one from a port that was not asked, or a
        // command nobody serves on this port.
        if (deadline && VekSocket::Clock::now() >= *deadline)
            return zelCode(ZelError::timeout);
    }
}

// 0 is passed to the base so that it does not connect; the connect below is the one that also
// starts the receive thread.
CVekR3Port::CVekR3Port(std::uint16_t port, int connectNow, const char* name, int)
    : CVekPort(port, 0, name) {
    if (connectNow)
        CVekR3Port::VekConnect(port, 4096, 80);
}

CVekR3Port::~CVekR3Port() { portShutdown(); }

// Returns 0 when already connected or when called on the receive thread itself.
int CVekR3Port::VekConnect(std::uint16_t port, std::uint32_t bufferSize, std::uint32_t bufferCount) {
    // A handler cannot wait for its own thread to end.
    if (VekIsConnected() || receiver_.get_id() == std::this_thread::get_id())
        return 0;
    // The old thread must have ended before the base connect closes and replaces the socket it
    // reads.
    joinReceiver();
    if (!CVekPort::VekConnect(port, bufferSize, bufferCount))
        return 0;
    std::string refusal;
    receiver_ = Karsto::threadWithoutEndingSignals(Karsto::ThreadPurpose::portReceiver, [this] { receiveLoop(); },
                                                   refusal);
    if (receiver_.joinable()) {
        receiverRefusal_.clear();
        return 1;
    }
    // Nobody would read the port: the router lets it go, and the next connect tries again.
    const unsigned taken = VekGetPort();
    CVekPort::VekDisconnect();
    setConnectFault(VekSocket::formatted("cannot start the receiving thread of port %u: %s", taken, refusal.c_str()));
    // The error line is logged only when the reason differs from the last refusal, so repeated
    // failed connects with the same reason log it once.
    if (refusal != receiverRefusal_)
        Karsto::globalLog.error("Vek port %u: cannot start its receiving thread: %s; the port is given up", taken,
                                refusal.c_str());
    receiverRefusal_ = refusal;
    return 0;
}

// Releasing first keeps VekConnectionLost from running; the shutdown in dropConnection wakes the
// blocked read, so the join can finish.
void CVekR3Port::portShutdown() {
    release();
    dropConnection();
    joinReceiver();
}

void CVekR3Port::joinReceiver() {
    if (!receiver_.joinable())
        return;
    if (receiver_.get_id() == std::this_thread::get_id()) {
        // Called from a handler: the thread ends by itself once the handler returns.
        receiver_.detach();
        return;
    }
    receiver_.join();
}

// Every read result other than a frame ends the loop, as does a port marked disconnected.
void CVekR3Port::receiveLoop() {
    try {
        for (;;) {
            VekCmd cmd;
            // The connect answer may have arrived together with the first commands, so the
            // thread goes on with the reader that took it.
            if (readFrame(std::nullopt, cmd) != VekSocket::ReadResult::frame)
                break;
            if (!VekIsConnected())
                break; // disconnected: what is still buffered is not handed out
            VekReceive(cmd);
        }
    } catch (const std::exception& e) {
        // Nothing leaves the thread: the connection ends as one the router closed.
        Karsto::threadEndLine("Vek port %u: a received command could not be handled: %s; the connection is closed",
                              static_cast<unsigned>(VekGetPort()), Karsto::exceptionReason(e));
    }
    // released() is read before dropConnection; only an end the port did not ask for counts as
    // lost.
    const bool lost = !released();
    dropConnection();
    if (!lost)
        return;
    try {
        VekConnectionLost();
    } catch (const std::exception& e) {
        Karsto::threadEndLine("Vek port %u: the end of its connection could not be handled: %s",
                              static_cast<unsigned>(VekGetPort()), Karsto::exceptionReason(e));
    }
}

// Responses reaching a port with a receive thread have nobody waiting for them and are dropped.
void CVekR3Port::VekReceive(const VekCmd& command) {
    if (!VekIsResponseCommand(command))
        VekDispatch(command);
}

void CVekR3Port::VekDispatch(const VekCmd& command) {
    if (!VekIsResponseCommand(command))
        VekResponse(command, zelCode(ZelError::notSupported));
}
