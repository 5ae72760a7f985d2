#include "gcode/snapshot_file.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/exception.h"
#include "core/file_save.h"
#include "core/host_path.h"

namespace Karsto {

namespace {

constexpr const char* kFileName = "JyxSnapShot.bin";

static_assert(SnapshotFile::kMagic.size() == 15);
static_assert(SnapshotFile::kZeroOffsetSize == 64 && SnapshotFile::kToolSize == 120);
static_assert(SnapshotFile::kEmptySize + SnapshotFile::kRParameters * SnapshotFile::kRParameterSize +
                  SnapshotFile::kZeroOffsets * SnapshotFile::kZeroOffsetSize +
                  SnapshotFile::kTools * SnapshotFile::kToolSize ==
              39271);

// ---------------------------------------------------------------------------------------
// Little-endian fields

void putInt32(std::string& out, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xFFu));
}

void putDouble(std::string& out, double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xFFu));
}

uint64_t littleEndian(const unsigned char* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
}

int32_t int32At(const unsigned char* bytes) {
    return static_cast<int32_t>(static_cast<uint32_t>(littleEndian(bytes, 4)));
}

double doubleAt(const unsigned char* bytes) { return std::bit_cast<double>(littleEndian(bytes, 8)); }

// ---------------------------------------------------------------------------------------
// Reading

// The snapshot file opened for reading, with what is left of it, so that no count can
// make a read, a skip or an allocation go past the end of the file. Only a regular file
// opens, without waiting (ConfinedFile): a FIFO under the name is no snapshot.
class SectionReader {
public:
    explicit SectionReader(const std::string& path) {
        ConfinedFile file(hostPath(path), "");
        error_ = file.readError();
        if (file.outcome() != ConfinedFile::Outcome::opened) return;
        fd_.reset(file.release());
        struct stat status {};
        if (::fstat(fd_.get(), &status) == 0)
            remaining_ = static_cast<int64_t>(status.st_size);
        else
            error_ = errno;
    }

    // The magic and version 1.
    bool header() {
        unsigned char magic[SnapshotFile::kMagic.size()];
        int32_t version = 0;
        return bytes(magic, sizeof magic) &&
               std::memcmp(magic, SnapshotFile::kMagic.data(), sizeof magic) == 0 && int32(version) &&
               version == SnapshotFile::kVersion;
    }

    bool int32(int32_t& value) {
        unsigned char field[4];
        if (!bytes(field, sizeof field)) return false;
        value = int32At(field);
        return true;
    }

    // A section's count, accepted only when its entries fit into the rest of the file.
    bool count(int64_t entrySize, int32_t& value) {
        return int32(value) && value >= 0 && value <= remaining_ / entrySize;
    }

    // Passes over n entries of a section whose count was read.
    bool skip(int64_t entrySize, int32_t n) {
        const int64_t length = n * entrySize;
        if (::lseek(fd_.get(), static_cast<off_t>(length), SEEK_CUR) < 0) {
            error_ = errno;
            return false;
        }
        remaining_ -= length;
        return true;
    }

    bool opened() const { return fd_.get() >= 0; }
    // Why a snapshot that stands under the name could not be read (errno), or 0.
    int error() const { return error_; }

    bool bytes(unsigned char* out, size_t n) {
        if (fd_.get() < 0 || static_cast<int64_t>(n) > remaining_) return false;
        for (size_t done = 0; done < n;) {
            const ssize_t count = ::read(fd_.get(), out + done, n - done);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) error_ = errno;
            if (count <= 0) return false; // an error, or a file cut shorter while read
            done += static_cast<size_t>(count);
        }
        remaining_ -= static_cast<int64_t>(n);
        return true;
    }

private:
    OwnedDescriptor fd_;
    int64_t remaining_ = 0;
    int error_ = 0;
};

struct RParameterCodec {
    using Entry = double;
    static constexpr int64_t kSize = SnapshotFile::kRParameterSize;
    static constexpr bool accepts(int32_t) { return true; }
    static Entry decode(const unsigned char* at) { return doubleAt(at); }
    static void encode(std::string& out, const Entry& value) { putDouble(out, value); }
};

struct ZeroOffsetCodec {
    using Entry = ZeroOffset;
    static constexpr int64_t kSize = SnapshotFile::kZeroOffsetSize;
    // More would have no zero offset to go to.
    static constexpr bool accepts(int32_t n) { return n <= SnapshotFile::kZeroOffsets; }
    static Entry decode(const unsigned char* at) {
        ZeroOffset zos;
        zos.x = doubleAt(at);
        zos.y = doubleAt(at + 8);
        zos.z = doubleAt(at + 16);
        for (size_t i = 0; i < ZeroOffset::kQAxes; ++i) zos.q[i] = doubleAt(at + 24 + 8 * i);
        return zos;
    }
    static void encode(std::string& out, const Entry& zos) {
        putDouble(out, zos.x);
        putDouble(out, zos.y);
        putDouble(out, zos.z);
        for (double q : zos.q) putDouble(out, q);
    }
};

struct ToolCodec {
    using Entry = ToolEntry;
    static constexpr int64_t kSize = SnapshotFile::kToolSize;
    static constexpr bool accepts(int32_t) { return true; }
    static Entry decode(const unsigned char* at) {
        ToolEntry tool;
        tool.number = int32At(at);
        tool.toolType = int32At(at + 4);
        for (size_t p = 0; p < tool.param.size(); ++p) tool.param[p] = doubleAt(at + 8 + 8 * p);
        return tool;
    }
    static void encode(std::string& out, const Entry& tool) {
        putInt32(out, tool.number);
        putInt32(out, tool.toolType);
        for (double value : tool.param) putDouble(out, value);
    }
};

// The next section, read into `entries` when its codec accepts its count; false when no
// section after it can be found: its count or entries do not fit into the file. A
// section whose count fits but is not accepted is passed over, and the next one is found.
template <class Codec>
bool readSection(SectionReader& in, std::optional<std::vector<typename Codec::Entry>>& entries) {
    int32_t n = 0;
    if (!in.count(Codec::kSize, n)) return false;
    if (!Codec::accepts(n)) return in.skip(Codec::kSize, n);
    std::vector<typename Codec::Entry> read;
    read.reserve(static_cast<size_t>(n)); // bounded by the file's size
    unsigned char entry[Codec::kSize];
    for (int32_t i = 0; i < n; ++i) {
        if (!in.bytes(entry, sizeof entry)) return false;
        read.push_back(Codec::decode(entry));
    }
    entries = std::move(read);
    return true;
}

template <class Codec>
void writeSection(std::string& out, const std::vector<typename Codec::Entry>& entries) {
    putInt32(out, static_cast<int32_t>(entries.size()));
    for (const auto& entry : entries) Codec::encode(out, entry);
}

} // namespace

// ---------------------------------------------------------------------------------------
// SnapshotRequest

SnapshotRequest SnapshotRequest::withMask(uint32_t mask) {
    SnapshotRequest request;
    for (size_t i = 0; i < 4; ++i) request.bytes[kMaskOffset + i] = static_cast<uint8_t>(mask >> (8 * i));
    return request;
}

uint32_t SnapshotRequest::mask() const {
    return static_cast<uint32_t>(littleEndian(bytes.data() + kMaskOffset, 4));
}

// ---------------------------------------------------------------------------------------
// SnapshotFile

SnapshotFile::SnapshotFile(const std::string& directory) : path_(directory + "/" + kFileName) {}

SnapshotContents SnapshotFile::read() const {
    SnapshotContents contents;
    SectionReader in(path_);
    contents.found = in.opened();
    // Order matters: a section is found behind the ones before it.
    if (in.header() && readSection<RParameterCodec>(in, contents.rParameters) &&
        readSection<ZeroOffsetCodec>(in, contents.zeroOffsets))
        readSection<ToolCodec>(in, contents.tools);
    // Not what is in the file, but whether it could be read at all: a save that went on
    // would drop the sections it keeps, and a load would call it missing.
    if (in.error() != 0) failRuntime("Can not read file '%s': %s", path_.c_str(), std::strerror(in.error()));
    return contents;
}

std::string SnapshotFile::encode(const SnapshotSections& sections) {
    std::string out(kMagic);
    putInt32(out, kVersion);
    writeSection<RParameterCodec>(out, sections.rParameters);
    writeSection<ZeroOffsetCodec>(out, sections.zeroOffsets);
    writeSection<ToolCodec>(out, sections.tools);
    return out;
}

void SnapshotFile::save(const SnapshotSections& sections) const {
    // The kernel is told the snapshot is saved: it must survive a power cut.
    saveFileWhole(path_, encode(sections), SaveOptions{.durable = true, .hidden = true});
}

} // namespace Karsto
