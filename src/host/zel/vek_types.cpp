/*
 * Encodes and decodes the 32-byte command head field by field in little-endian order, and builds
 * the VekCmd wire form, in which the encoded head is followed by the data bytes. The VekCmd
 * constructor, fromWire and setHead each keep the head's data length field equal to the data
 * actually stored, so a command never announces other bytes than it carries. vekMakeResponse turns
 * a received command into its answer. The last functions read environment variables to find the
 * router's socket and the request timeout.
 */
#include "host/zel/vek_types.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

// The wire layout the head encoding below writes.
static_assert(sizeof(VekNetId::b) == 6);
static_assert(kVekAddrSize == sizeof(VekNetId::b) + sizeof(std::uint16_t));
// Two 8-byte addresses, two 16-bit fields and three 32-bit fields give 16 + 4 + 12 = 32, which
// matches the offsets 0, 8, 16, 18, 20, 24 and 28 used by vekEncodeHead and vekDecodeHead.
static_assert(kVekHeadSize == 2 * kVekAddrSize + 2 * sizeof(std::uint16_t) + 3 * sizeof(std::uint32_t));
static_assert(sizeof(ZelVersion) == 4);

VekNetId vekLocalNetId() { return VekNetId{{127, 0, 0, 1, 1, 1}}; }

// The low byte comes first: vekPut16(out, 0x1234) appends 0x34 and then 0x12.
void vekPut16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void vekPut32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint16_t vekGet16(const std::uint8_t* in) {
    return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

// Each byte is widened to uint32 before it is shifted, so the shift by 24 of a top byte of 0x80 or
// more stays unsigned.
std::uint32_t vekGet32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

namespace {

// Unlike vekPut16 and vekPut32, put16 and put32 write into fixed places of a buffer that already
// exists, which the head encoding needs.
void put16(std::uint8_t* out, std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The six net id bytes are copied as they are, then the port is written little-endian at offset 6,
// filling kVekAddrSize = 8 bytes.
void encodeAddr(const VekAddr& addr, std::uint8_t* out) {
    std::memcpy(out, addr.netId.b.data(), addr.netId.b.size());
    put16(out + 6, addr.port);
}

VekAddr decodeAddr(const std::uint8_t* in) {
    VekAddr addr;
    std::memcpy(addr.netId.b.data(), in, addr.netId.b.size());
    addr.port = vekGet16(in + 6);
    return addr;
}

} // namespace

// out needs room for kVekHeadSize bytes. dataLength is written exactly as the head gives it.
void vekEncodeHead(const VekHead& head, std::uint8_t* out) {
    encodeAddr(head.target, out);
    encodeAddr(head.source, out + 8);
    put16(out + 16, head.cmdId);
    put16(out + 18, head.stateFlags);
    put32(out + 20, head.dataLength);
    put32(out + 24, head.errorCode);
    put32(out + 28, head.invokeId);
}

VekHead vekDecodeHead(const std::uint8_t* in) {
    VekHead head;
    head.target = decodeAddr(in);
    head.source = decodeAddr(in + 8);
    head.cmdId = vekGet16(in + 16);
    head.stateFlags = vekGet16(in + 18);
    head.dataLength = vekGet32(in + 20);
    head.errorCode = vekGet32(in + 24);
    head.invokeId = vekGet32(in + 28);
    return head;
}

// The data length field comes from data.size(), whatever the given head said. A size above
// UINT32_MAX cannot fit the 32-bit field, so it throws.
VekCmd::VekCmd(VekHead head, std::span<const std::uint8_t> data) {
    if (data.size() > UINT32_MAX)
        throw std::length_error("Vek command data too long");
    head.dataLength = static_cast<std::uint32_t>(data.size());
    bytes_.resize(kVekHeadSize + data.size());
    vekEncodeHead(head, bytes_.data());
    if (!data.empty())
        std::memcpy(bytes_.data() + kVekHeadSize, data.data(), data.size());
}

// Bytes are accepted only when the length field at offset 20 equals the bytes after the head. For
// example, 40 bytes with length 8 pass, but 40 bytes with length 9 throw.
VekCmd VekCmd::fromWire(std::vector<std::uint8_t> bytes) {
    if (bytes.size() < kVekHeadSize || vekGet32(bytes.data() + 20) != bytes.size() - kVekHeadSize)
        throw std::invalid_argument("Vek command bytes do not match their head");
    VekCmd cmd;
    cmd.bytes_ = std::move(bytes);
    return cmd;
}

void VekCmd::setHead(VekHead head) {
    // The length is recomputed from the stored bytes, so a head carrying any dataLength cannot
    // make the wire form disagree with itself.
    head.dataLength = static_cast<std::uint32_t>(bytes_.size() - kVekHeadSize);
    vekEncodeHead(head, bytes_.data());
}

bool vekIsResponse(std::span<const std::uint8_t> command) {
    return command.size() >= kVekHeadSize &&
           vekHasFlag(vekGet16(command.data() + 18), VekStateFlag::response);
}

VekCmd vekMakeResponse(std::span<const std::uint8_t> command, std::uint32_t errorCode) {
    if (command.size() < kVekHeadSize)
        throw std::invalid_argument("Vek command shorter than its head");
    VekHead head = vekDecodeHead(command.data());
    std::swap(head.target, head.source);
    head.stateFlags |= static_cast<std::uint16_t>(VekStateFlag::response);
    head.errorCode = errorCode;
    // The data is limited to the bytes actually present: a head claiming 100 data bytes in a
    // 40-byte span yields a response with 8 data bytes.
    std::size_t length = std::min<std::size_t>(head.dataLength, command.size() - kVekHeadSize);
    return VekCmd(head, command.subspan(kVekHeadSize, length));
}

VekRouterPlace vekRouterPlace() {
    constexpr const char* kSocketName = "vordash-vek.sock";
    VekRouterPlace place;
    // A non-empty VORDASH_VEK_ROUTER wins and marks the place as named; otherwise XDG_RUNTIME_DIR
    // is used, then the temporary directory. An empty variable counts as unset.
    if (const char* path = std::getenv("VORDASH_VEK_ROUTER"); path && *path) {
        place.path = path;
        place.named = true;
        return place;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        place.path = (std::filesystem::path(runtime) / kSocketName).string();
        return place;
    }
    // Anyone may make entries in the temporary directory: the socket goes into a
    // directory of the user's own there, named after the user so that each finds its own.
    std::error_code unavailable;
    std::filesystem::path temp = std::filesystem::temp_directory_path(unavailable);
    if (unavailable)
        temp = "/tmp";
    // The directory is named after the effective uid. For example, uid 1000 with temp /tmp gives
    // /tmp/vordash-1000/vordash-vek.sock.
    place.privateDirectory = (temp / ("vordash-" + std::to_string(::geteuid()))).string();
    place.path = (std::filesystem::path(place.privateDirectory) / kSocketName).string();
    return place;
}

std::string vekRouterPath() { return vekRouterPlace().path; }

int zelTimeoutMs() {
    constexpr int fallback = 5000;
    const char* text = std::getenv("VORDASH_ZEL_TIMEOUT_MS");
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // Text that is not wholly a number, such as "250ms" or "", falls back to 5000. So do 0,
    // negative values and anything above one hour (3600000).
    if (*end != '\0' || value <= 0 || value > 3600 * 1000)
        return fallback;
    return static_cast<int>(value);
}
