/*
 * Gives CVekPort blocking request-and-answer calls. Each request connects on demand, stamps the
 * port's own address and a fresh invoke id into the head, sends the command, and waits until a
 * deadline for the answer. requestMutex_ serializes connecting, posting and waiting. VekPost and
 * VekAwait split a request into two calls, with posted_ remembering up to kPostsKept posted invoke
 * ids and their target ports. The Zel read, write and device info calls encode their parameters
 * with zelEncodeRequest and return a transport failure, the answer's error code, or
 * answerTooShort.
 */
#include "host/zel/zel_sync.h"

#include <algorithm>
#include <cstring>

#include "host/zel/zel_wire.h"

CZelSync::CZelSync(std::uint16_t port, int connectNow, const char* name)
    : CVekPort(port, connectNow, name) {}

// The mutex keeps a connect from interleaving with a request. postLocked, which already runs under
// this mutex, calls CVekPort::VekConnect directly instead.
int CZelSync::VekConnect(std::uint16_t port, std::uint32_t bufferSize, std::uint32_t bufferCount) {
    std::lock_guard lock(requestMutex_);
    return CVekPort::VekConnect(port, bufferSize, bufferCount);
}

// The caller must hold requestMutex_. It connects with port 0 and 4096/80 buffers when needed, and
// fails with notConnected if that fails. It overwrites the source and the invoke id, and hands the
// new id back through invokeId for the wait.
std::uint32_t CZelSync::postLocked(VekCmd command, std::uint32_t& invokeId) {
    if (!VekIsConnected() && !CVekPort::VekConnect(0, 4096, 80))
        return zelCode(ZelError::notConnected);
    VekHead head = command.head();
    head.source = VekGetAddr();
    head.invokeId = invokeId = nextInvokeId();
    command.setHead(head);
    return VekSend(command);
}

std::uint32_t CZelSync::request(VekCmd command, VekCmd& answer, int timeoutMs) {
    std::lock_guard lock(requestMutex_);
    // The deadline is fixed before posting, so connecting and sending count against the same
    // timeout. A negative timeout uses zelTimeoutMs().
    auto deadline = VekSocket::deadlineIn(timeoutMs < 0 ? zelTimeoutMs() : timeoutMs);
    // The target port is read before the command is moved away; awaitAnswer gets it together with
    // the invoke id.
    const std::uint16_t asked = command.head().target.port;
    std::uint32_t invokeId = 0;
    if (std::uint32_t failed = postLocked(std::move(command), invokeId); failed != 0)
        return failed;
    return awaitAnswer(invokeId, asked, deadline, answer);
}

std::uint32_t CZelSync::VekPost(const VekCmd& command, std::uint32_t& invokeId) {
    std::lock_guard lock(requestMutex_);
    const std::uint32_t failed = postLocked(command, invokeId);
    if (failed == 0) {
        // posted_ holds at most kPostsKept entries. Once it is full the oldest is dropped, and a
        // later VekAwait for that id returns notSupported.
        if (posted_.size() == kPostsKept)
            posted_.pop_front();
        posted_.emplace_back(invokeId, command.head().target.port);
    }
    return failed;
}

std::uint32_t CZelSync::VekAwait(std::uint32_t invokeId, VekCmd& response, int timeoutMs) {
    std::lock_guard lock(requestMutex_);
    // The entry is erased before waiting, so each posted id can be awaited only once; a second
    // VekAwait for it returns notSupported.
    auto post = std::find_if(posted_.begin(), posted_.end(),
                             [invokeId](const auto& p) { return p.first == invokeId; });
    if (post == posted_.end())
        return zelCode(ZelError::notSupported);
    const std::uint16_t asked = post->second;
    posted_.erase(post);
    return awaitAnswer(invokeId, asked, VekSocket::deadlineIn(timeoutMs < 0 ? zelTimeoutMs() : timeoutMs), response);
}

std::uint32_t CZelSync::zelRequest(const VekAddr& address, ZelCommandId id,
                                   std::uint32_t indexGroup, std::uint32_t indexOffset,
                                   std::uint32_t readLength, std::span<const std::uint8_t> written,
                                   VekCmd& answer, int timeoutMs) {
    VekHead head;
    VekMakeHead(head, static_cast<std::uint16_t>(id), 0, address, kZelRequestFlags, 0, 0);
    VekCmd command(head, zelEncodeRequest(id, indexGroup, indexOffset, readLength, written));
    if (std::uint32_t failed = request(std::move(command), answer, timeoutMs); failed != 0)
        return failed;
    // A nonzero transport result is returned as it is; otherwise the answer's own error code is
    // the result, 0 when the target handled the request.
    return answer.head().errorCode;
}

// Only the first length bytes are copied and extra answer bytes are ignored. A shorter answer
// gives answerTooShort and leaves data untouched.
std::uint32_t CZelSync::copyReadAnswer(const VekCmd& answer, std::uint32_t length, void* data) {
    auto bytes = answer.data();
    if (bytes.size() < length)
        return zelCode(ZelError::answerTooShort);
    if (length > 0)
        std::memcpy(data, bytes.data(), length);
    return 0;
}

std::uint32_t CZelSync::ZelSyncReadReq(const VekAddr& address, std::uint32_t indexGroup,
                                       std::uint32_t indexOffset, std::uint32_t length, void* data) {
    VekCmd answer;
    std::uint32_t result = zelRequest(address, ZelCommandId::read, indexGroup, indexOffset, length, {}, answer);
    return result != 0 ? result : copyReadAnswer(answer, length, data);
}

std::uint32_t CZelSync::ZelSyncWriteReq(const VekAddr& address, std::uint32_t indexGroup,
                                        std::uint32_t indexOffset, std::uint32_t length,
                                        const void* data) {
    VekCmd answer;
    // A null data pointer sends an empty write, whatever length says.
    auto written = std::span(static_cast<const std::uint8_t*>(data), data ? length : 0);
    return zelRequest(address, ZelCommandId::write, indexGroup, indexOffset, 0, written, answer);
}

std::uint32_t CZelSync::ZelSyncReadWriteReq(const VekAddr& address, std::uint32_t indexGroup,
                                            std::uint32_t indexOffset, std::uint32_t readLength,
                                            void* readData, std::uint32_t writeLength,
                                            const void* writeData) {
    VekCmd answer;
    auto written = std::span(static_cast<const std::uint8_t*>(writeData), writeData ? writeLength : 0);
    std::uint32_t result = zelRequest(address, ZelCommandId::readWrite, indexGroup, indexOffset,
                                      readLength, written, answer);
    return result != 0 ? result : copyReadAnswer(answer, readLength, readData);
}

std::uint32_t CZelSync::ZelSyncReadDeviceInfoReq(const VekAddr& address,
                                                 char (&name)[kZelDeviceNameSize],
                                                 ZelVersion& version, int timeoutMs) {
    VekCmd answer;
    std::uint32_t result = zelRequest(address, ZelCommandId::deviceInfo, 0, 0, 0, {}, answer, timeoutMs);
    if (result != 0)
        return result;
    return zelDecodeDeviceInfo(answer.data(), name, version) ? 0 : zelCode(ZelError::answerTooShort);
}

// This write uses the caller's invoke id instead of a fresh one, and no answer is awaited.
std::uint32_t CZelSync::ZelWriteReq(const VekAddr& address, std::uint32_t invokeId,
                                    std::uint32_t indexGroup, std::uint32_t indexOffset,
                                    std::uint32_t length, const void* data) {
    if (!VekIsConnected() && !VekConnect(0, 4096, 80))
        return zelCode(ZelError::notConnected);
    auto written = std::span(static_cast<const std::uint8_t*>(data), data ? length : 0);
    VekHead head;
    VekMakeHead(head, static_cast<std::uint16_t>(ZelCommandId::write), 0, address,
                kZelRequestFlags, 0, invokeId);
    return VekSend(VekCmd(head, zelEncodeRequest(ZelCommandId::write, indexGroup, indexOffset, 0, written)));
}

std::uint32_t CZelSync::VekSyncRequest(const VekCmd& command, VekCmd& response) {
    return request(command, response);
}

// The request is addressed to port 0 on the local net id with no state flags. As in zelRequest,
// the answer's error code becomes the result.
std::uint32_t CZelSync::routerRequest(VekRouterCommandId id, std::span<const std::uint8_t> data, VekCmd& answer,
                                       int timeoutMs) {
    VekHead head;
    VekMakeHead(head, static_cast<std::uint16_t>(id), 0, VekAddr{vekLocalNetId(), vekPort(VekPortNumber::router)}, 0,
                0, 0);
    if (std::uint32_t failed = request(VekCmd(head, data), answer, timeoutMs); failed != 0)
        return failed;
    return answer.head().errorCode;
}

std::uint32_t CZelSync::VekSyncFindPort(const char* name, VekAddr& address) {
    // The name is cut to at most kVekMaxNameLength bytes; a null name looks up the empty string.
    std::string text = name ? std::string(name, strnlen(name, kVekMaxNameLength)) : std::string();
    VekCmd answer;
    if (std::uint32_t failed = routerRequest(VekRouterCommandId::lookup,
                                             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                             answer);
        failed != 0)
        return failed;
    // The answer data starts with the uint16 port number; fewer than 2 bytes give answerTooShort.
    if (answer.data().size() < 2)
        return zelCode(ZelError::answerTooShort);
    address = VekAddr{vekLocalNetId(), vekGet16(answer.data().data())};
    return 0;
}

// The result is 0 while a connection holds the port, the router's 0x7F04 when none does, or a
// transport failure.
std::uint32_t CZelSync::VekSyncPortHeld(std::uint16_t port, int timeoutMs) {
    std::vector<std::uint8_t> data;
    vekPut16(data, port);
    VekCmd answer;
    return routerRequest(VekRouterCommandId::portQuery, data, answer, timeoutMs);
}
