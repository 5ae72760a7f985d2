#pragma once
// The synchronous Zel client. It has no thread: the calling thread sends its request and
// then reads the client's own socket until the answer with its invoke id arrives,
// dropping everything else (late answers to earlier ZelWriteReq calls included). Calls
// from several threads are served one after the other.
//
// Every call returns 0 on success or an error code: the server's result, 0x7F02 when no
// answer came within $VORDASH_ZEL_TIMEOUT_MS, 0x7F03 without a router connection (a
// call on an unconnected client first tries once to connect), 0x7F04 when no port has
// the target number, 0x7F05 when a read was answered with fewer bytes than asked.

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "host/zel/vek_port.h"

class CZelSync : public CVekPort {
public:
    // port as CVekPort; connectNow 1 connects at construction (to any free port when 0).
    CZelSync(std::uint16_t port, int connectNow, const char* name);

    int VekConnect(std::uint16_t port, std::uint32_t bufferSize, std::uint32_t bufferCount) override;

    // Fills exactly length bytes of data; a longer answer is cut to length.
    std::uint32_t ZelSyncReadReq(const VekAddr& address, std::uint32_t indexGroup,
                                 std::uint32_t indexOffset, std::uint32_t length, void* data);
    std::uint32_t ZelSyncWriteReq(const VekAddr& address, std::uint32_t indexGroup,
                                  std::uint32_t indexOffset, std::uint32_t length, const void* data);
    // Fills exactly readLength bytes of readData.
    std::uint32_t ZelSyncReadWriteReq(const VekAddr& address, std::uint32_t indexGroup,
                                      std::uint32_t indexOffset, std::uint32_t readLength,
                                      void* readData, std::uint32_t writeLength,
                                      const void* writeData);
    // timeoutMs: how long to wait for the answer; -1 for the Zel timeout.
    std::uint32_t ZelSyncReadDeviceInfoReq(const VekAddr& address, char (&name)[kZelDeviceNameSize],
                                           ZelVersion& version, int timeoutMs = -1);
    // Sends a write and returns as soon as the router has it; the answer is dropped
    // whenever it arrives. invokeId 0 is never used by a waiting request.
    std::uint32_t ZelWriteReq(const VekAddr& address, std::uint32_t invokeId,
                              std::uint32_t indexGroup, std::uint32_t indexOffset,
                              std::uint32_t length, const void* data);

    // Sends a Vek command (head made with VekMakeHead; its invoke id is replaced) and
    // waits for its response; the result is the port's error or 0, the response's
    // error code is in its head.
    std::uint32_t VekSyncRequest(const VekCmd& command, VekCmd& response);
    // The two halves of VekSyncRequest, for callers that must not wait at once: post
    // sends and tells the invoke id, await waits for that answer from the port the
    // command went to (dropping others), at most timeoutMs (-1: the Zel timeout). Only
    // the last kPostsKept posts can be awaited; an invoke id this port did not post (or
    // forgot) gets 0x7F01 at once.
    std::uint32_t VekPost(const VekCmd& command, std::uint32_t& invokeId);
    std::uint32_t VekAwait(std::uint32_t invokeId, VekCmd& response, int timeoutMs = -1);
    static constexpr std::size_t kPostsKept = 64;
    // Asks the router for the port with the name.
    std::uint32_t VekSyncFindPort(const char* name, VekAddr& address);
    // Asks the router whether a connection holds the port number: 0 when one does,
    // 0x7F04 when none does, else the client's error (timeoutMs as for the device
    // information). The port itself is not asked, so the answer never waits for it.
    std::uint32_t VekSyncPortHeld(std::uint16_t port, int timeoutMs = -1);

private:
    // A control command to the router and its answer: 0, the router's error code, or the
    // client's.
    std::uint32_t routerRequest(VekRouterCommandId id, std::span<const std::uint8_t> data, VekCmd& answer,
                                int timeoutMs = -1);
    std::uint32_t request(VekCmd command, VekCmd& answer, int timeoutMs = -1);
    std::uint32_t postLocked(VekCmd command, std::uint32_t& invokeId);
    std::uint32_t zelRequest(const VekAddr& address, ZelCommandId id, std::uint32_t indexGroup,
                             std::uint32_t indexOffset, std::uint32_t readLength,
                             std::span<const std::uint8_t> written, VekCmd& answer, int timeoutMs = -1);
    std::uint32_t copyReadAnswer(const VekCmd& answer, std::uint32_t length, void* data);

    std::mutex requestMutex_; // one request on the socket at a time; taken before the send mutex
    // Posted and not yet awaited: invoke id and the port the command went to, oldest
    // first; guarded by requestMutex_.
    std::deque<std::pair<std::uint32_t, std::uint16_t>> posted_;
};
