/*
 * Plays the NC kernel for tests: it hosts a Vek router, answers the interpreter's reads, writes
 * and read-writes on port 500, and sends commands back through its own client. Each answered
 * request is appended to requests_ under mutex_ and announced on changed_. Answers come from the
 * channel and group model, from injected failures and from per-group record capacities. The
 * test-side queries filter a copy of that log. sendEvents walks the log from eventsTaken_, turning
 * synchronisation records and axis queries into outgoing commands, either on demand or on the
 * serving thread.
 */
#include "support/kernelsim/kernel_simulator.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/zel/zel_server.h"

namespace KernelSim {

namespace {

// Appends the signed value's 32-bit two's complement pattern in vekPut32's byte order, so -1 goes
// out as 0xFFFFFFFF.
void putInt(std::vector<std::uint8_t>& out, std::int32_t v) {
    vekPut32(out, static_cast<std::uint32_t>(v));
}

// Copies at most kNameLength - 1 characters and zero-pads to exactly kNameLength bytes, so at
// least one trailing NUL always remains. With kNameLength 100, a 150-character name keeps 99
// characters plus one zero, and a 3-character name gets 97 zeros.
std::vector<std::uint8_t> nameBytes(const std::string& name) {
    std::vector<std::uint8_t> out(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(name.size(), kNameLength - 1)));
    out.resize(kNameLength, 0);
    return out;
}

// True only for the offsets in kRecordOffsets; the record checks elsewhere pair this with the
// 0x3200 to 0x32FF group range test.
bool isRecordOffset(std::uint32_t offset) {
    return std::find(std::begin(kRecordOffsets), std::end(kRecordOffsets), offset) !=
           std::end(kRecordOffsets);
}

} // namespace

// Port 500: hands every request to the simulator, which answers on this thread.
class KernelSimulator::Server : public CZelR3 {
public:
    // Holds the simulator by reference, so it must not outlive it; the simulator owns it through
    // server_.
    explicit Server(KernelSimulator& sim) : CZelR3(0, 0, nullptr, 1), sim_(sim) {}
    ~Server() override { portShutdown(); }

    // The three indications run on the receive thread, and each forwards to an answer method that
    // replies before returning.
    void ZelReadInd(const VekAddr& source, std::uint32_t invokeId, std::uint32_t indexGroup,
                    std::uint32_t indexOffset, std::uint32_t length) override {
        sim_.answerRead(source, invokeId, indexGroup, indexOffset, length);
    }
    void ZelWriteInd(const VekAddr& source, std::uint32_t invokeId, std::uint32_t indexGroup,
                     std::uint32_t indexOffset, std::uint32_t length, const std::uint8_t* data) override {
        // The span only views the incoming buffer during this call; answerWrite copies it into the
        // logged Request before returning.
        sim_.answerWrite(source, invokeId, indexGroup, indexOffset, std::span(data, length));
    }
    void ZelReadWriteInd(const VekAddr& source, std::uint32_t invokeId, std::uint32_t indexGroup,
                         std::uint32_t indexOffset, std::uint32_t readLength,
                         std::uint32_t writeLength, const std::uint8_t* data) override {
        sim_.answerReadWrite(source, invokeId, indexGroup, indexOffset, readLength,
                             std::span(data, writeLength));
    }

private:
    KernelSimulator& sim_;
};

// Builds a place from the path and delegates to the other constructor.
KernelSimulator::KernelSimulator(const std::string& routerPath)
    : KernelSimulator(VekRouterPlace{routerPath, true, {}}) {}

// The router is made first, so both ports below have something to connect to.
KernelSimulator::KernelSimulator(const VekRouterPlace& place)
    : router_(std::make_unique<VekRouter>(place)), client_(0, 0, nullptr) {
    // Created in the body because Server needs a reference to the finished *this.
    server_ = std::make_unique<Server>(*this);
    if (!server_->VekConnect(kKernelPort, 4096, 80))
        throw std::runtime_error("kernel simulator: Vek port 500 is taken");
    // If this throws, router_ and server_ are already owned by unique_ptrs and are released as the
    // members unwind.
    if (!client_.VekConnect(0, 4096, 80))
        throw std::runtime_error("kernel simulator: its client cannot connect");
}

// The serving thread sends through client_, so it is joined before the port is shut and client_
// disconnects. Shutting port 500 first means no indication reaches the simulator while it is being
// torn down.
KernelSimulator::~KernelSimulator() {
    stopServing();
    server_->portShutdown();
    client_.VekDisconnect();
}

// Duplicates are kept. The count reads include them, and configValue answers from the first
// channel whose id matches.
void KernelSimulator::addChannel(const Channel& channel) {
    std::lock_guard lock(mutex_);
    channels_.push_back(channel);
}

void KernelSimulator::addGroup(const Group& group) {
    std::lock_guard lock(mutex_);
    groups_.push_back(group);
}

// Keyed by the (group, offset) pair, and a repeated call replaces the code. Only answerRead
// consults this map.
void KernelSimulator::failRead(std::uint32_t indexGroup, std::uint32_t indexOffset, std::uint32_t code) {
    std::lock_guard lock(mutex_);
    failures_[{indexGroup, indexOffset}] = code;
}

// answerWrite checks this for every write. answerReadWrite checks it only for record groups and
// offsets.
void KernelSimulator::failWrite(std::uint32_t indexGroup, std::uint32_t indexOffset, std::uint32_t code) {
    std::lock_guard lock(mutex_);
    writeFailures_[{indexGroup, indexOffset}] = code;
}

// Leaves capacity_ untouched, so record limits survive.
void KernelSimulator::clearFailures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
    writeFailures_.clear();
}

// Replaces any remaining room with the given count.
void KernelSimulator::setRecordCapacity(std::int32_t groupId, std::int32_t records) {
    std::lock_guard lock(mutex_);
    capacity_[groupId] = records;
}

// Adds to the room. On a group with no capacity, operator[] first creates an entry of 0, so
// freeRecordRoom(g, 2) turns an unlimited group into one taking just 2 more.
void KernelSimulator::freeRecordRoom(std::int32_t groupId, std::int32_t records) {
    std::lock_guard lock(mutex_);
    capacity_[groupId] += records;
}

// Returns a copy taken under the lock, so callers can iterate while the receive thread keeps
// appending.
std::vector<Request> KernelSimulator::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Only read-writes answered 0 at a record offset in groups 0x3200 to 0x32FF are decoded, so
// records refused with an injected code or kBufferFull are left out.
std::vector<Nc2Decoded> KernelSimulator::records() {
    std::vector<Nc2Decoded> out;
    for (const Request& r : requests())
        if (r.kind == Request::Kind::readWrite && r.result == 0 && isRecordOffset(r.indexOffset) &&
            r.indexGroup >= kRecordGroupBase && r.indexGroup <= kRecordGroupBase + 0xFF)
            out.push_back(nc2Decode(r.indexOffset, r.data));
    return out;
}

// Channel 2 matches writes to group 0x2102 at offset 3. Writes of any length other than 4 bytes
// are skipped, and the result is not checked, so failed writes still count.
std::vector<std::int32_t> KernelSimulator::stateWords(std::int32_t channelId) {
    std::vector<std::int32_t> out;
    for (const Request& r : requests())
        if (r.kind == Request::Kind::write && r.indexGroup == kStateGroupBase + static_cast<std::uint32_t>(channelId) &&
            r.indexOffset == kStateWordOffset && r.data.size() == 4)
            out.push_back(static_cast<std::int32_t>(vekGet32(r.data.data())));
    return out;
}

// Only data-less writes to 0x3200 plus the id count, and the offset is the function. The result is
// not checked.
std::vector<std::uint32_t> KernelSimulator::groupFunctions(std::int32_t groupId) {
    std::vector<std::uint32_t> out;
    for (const Request& r : requests())
        if (r.kind == Request::Kind::write && r.indexGroup == kRecordGroupBase + static_cast<std::uint32_t>(groupId) &&
            r.data.empty())
            out.push_back(r.indexOffset);
    return out;
}

// The condition runs under mutex_ on requests_ itself. It must not call requests(), records() or
// anything else that takes the non-recursive mutex. At the deadline, wait_for returns the
// condition's last value.
bool KernelSimulator::waitForRequests(const std::function<bool(const std::vector<Request>&)>& condition,
                                      std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return condition(requests_); });
}

// Notifies after the lock is released. This wakes both waitForRequests callers and the serving
// thread.
void KernelSimulator::record(Request request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    changed_.notify_all();
}

// The caller must hold mutex_. Integer answers are appended to value and names replace it.
// Example: channel id 3 is group 0x2003, where offset 0x05 gives bufferSize. An unknown offset in
// a matching group returns false without trying later entries.
bool KernelSimulator::configValue(std::uint32_t indexGroup, std::uint32_t indexOffset,
                                  std::vector<std::uint8_t>& value) {
    if (indexGroup == kConfigGroup) {
        switch (indexOffset) {
        // 0x01 and 0x31 give the channel count and then each channel id in insertion order. With
        // no channels, 0x31 answers zero bytes but still succeeds.
        case 0x01: putInt(value, static_cast<std::int32_t>(channels_.size())); return true;
        case 0x31:
            for (const Channel& c : channels_)
                putInt(value, c.id);
            return true;
        case 0x02: putInt(value, static_cast<std::int32_t>(groups_.size())); return true;
        case 0x32:
            for (const Group& g : groups_)
                putInt(value, g.id);
            return true;
        default: return false;
        }
    }
    for (const Channel& c : channels_) {
        if (indexGroup != kChannelGroupBase + static_cast<std::uint32_t>(c.id))
            continue;
        switch (indexOffset) {
        case 0x02: value = nameBytes(c.name); return true;
        case 0x05: putInt(value, c.bufferSize); return true;
        case 0x04: putInt(value, c.itpType); return true;
        default: return false;
        }
    }
    for (const Group& g : groups_) {
        if (indexGroup != kGroupGroupBase + static_cast<std::uint32_t>(g.id))
            continue;
        switch (indexOffset) {
        case 0x23: putInt(value, g.channelType); return true;
        case 0x03: putInt(value, g.type); return true;
        case 0x02: value = nameBytes(g.name); return true;
        case 0x21: putInt(value, g.channelId); return true;
        case 0x24: putInt(value, g.numberInChannel); return true;
        default: return false;
        }
    }
    return false;
}

// An injected failure wins over the model, and pairs the model lacks answer notSupported. The
// requested length is only logged and does not trim the answer.
void KernelSimulator::answerRead(const VekAddr& source, std::uint32_t invokeId,
                                 std::uint32_t indexGroup, std::uint32_t indexOffset,
                                 std::uint32_t length) {
    std::vector<std::uint8_t> value;
    std::uint32_t result = 0;
    {
        std::lock_guard lock(mutex_);
        if (auto failure = failures_.find({indexGroup, indexOffset}); failure != failures_.end())
            result = failure->second;
        else if (!configValue(indexGroup, indexOffset, value))
            result = zelCode(ZelError::notSupported);
    }
    if (result != 0)
        value.clear();
    // Logged before the reply, so the request is in the log by the time the interpreter sees the
    // answer. mutex_ is not held while sending.
    record({Request::Kind::read, indexGroup, indexOffset, length, {}, result});
    server_->ZelReadRes(source, invokeId, result, static_cast<std::uint32_t>(value.size()), value.data());
}

// Every write succeeds unless failWrite set a code for its pair. The written bytes are kept for
// the queries above.
void KernelSimulator::answerWrite(const VekAddr& source, std::uint32_t invokeId,
                                  std::uint32_t indexGroup, std::uint32_t indexOffset,
                                  std::span<const std::uint8_t> data) {
    std::uint32_t result = 0;
    {
        std::lock_guard lock(mutex_);
        if (auto failure = writeFailures_.find({indexGroup, indexOffset}); failure != writeFailures_.end())
            result = failure->second;
    }
    record({Request::Kind::write, indexGroup, indexOffset, 0, {data.begin(), data.end()}, result});
    server_->ZelWriteRes(source, invokeId, result);
}

// Ordinary read-writes answer readLength zero bytes, capped at kVekMaxDataLength. Record
// read-writes answer 8 zero bytes. With capacity 2, room goes 2 to 1 to 0 and the third record
// gets kBufferFull. A record refused with an injected code uses no room.
void KernelSimulator::answerReadWrite(const VekAddr& source, std::uint32_t invokeId,
                                      std::uint32_t indexGroup, std::uint32_t indexOffset,
                                      std::uint32_t readLength, std::span<const std::uint8_t> data) {
    std::uint32_t result = 0;
    std::uint32_t answerLength = std::min(readLength, kVekMaxDataLength);
    if (indexGroup >= kRecordGroupBase && indexGroup <= kRecordGroupBase + 0xFF && isRecordOffset(indexOffset)) {
        answerLength = 8;
        // The lock lives only inside this block and is released before record() takes it again.
        std::lock_guard lock(mutex_);
        if (auto failure = writeFailures_.find({indexGroup, indexOffset}); failure != writeFailures_.end())
            result = failure->second;
        auto room = capacity_.find(static_cast<std::int32_t>(indexGroup - kRecordGroupBase));
        if (result == 0 && room != capacity_.end()) {
            if (room->second <= 0)
                result = kBufferFull;
            else
                --room->second;
        }
    }
    record({Request::Kind::readWrite, indexGroup, indexOffset, readLength, {data.begin(), data.end()}, result});
    // A failed answer carries no data.
    std::vector<std::uint8_t> answer(result == 0 ? answerLength : 0, 0);
    server_->ZelReadWriteRes(source, invokeId, result, static_cast<std::uint32_t>(answer.size()), answer.data());
}

// Builds the Vek head for the target and waits for the answer on the calling thread.
std::uint32_t KernelSimulator::command(CZelSync& from, std::uint16_t cmdId, std::span<const std::uint8_t> data,
                                       VekCmd& response, const VekAddr& to) {
    VekHead head;
    from.VekMakeHead(head, cmdId, 0, to, 0, 0, 0);
    return from.VekSyncRequest(VekCmd(head, data), response);
}

std::uint32_t KernelSimulator::read(CZelSync& from, std::uint32_t indexGroup, std::uint32_t indexOffset,
                                    std::uint32_t length, std::vector<std::uint8_t>& out, const VekAddr& to) {
    // out is sized and zeroed before the request, and the library writes into its buffer.
    out.assign(length, 0);
    return from.ZelSyncReadReq(to, indexGroup, indexOffset, length, out.data());
}

std::uint32_t KernelSimulator::write(CZelSync& from, std::uint32_t indexGroup, std::uint32_t indexOffset,
                                     std::span<const std::uint8_t> data, const VekAddr& to) {
    return from.ZelSyncWriteReq(to, indexGroup, indexOffset, static_cast<std::uint32_t>(data.size()), data.data());
}

std::uint32_t KernelSimulator::readWrite(CZelSync& from, std::uint32_t indexGroup, std::uint32_t indexOffset,
                                         std::uint32_t readLength, std::vector<std::uint8_t>& out,
                                         std::span<const std::uint8_t> data, const VekAddr& to) {
    out.assign(readLength, 0);
    return from.ZelSyncReadWriteReq(to, indexGroup, indexOffset, readLength, out.data(),
                                    static_cast<std::uint32_t>(data.size()), data.data());
}

// The instance overloads send through client_, the same client the event serving uses.
std::uint32_t KernelSimulator::command(std::uint16_t cmdId, std::span<const std::uint8_t> data,
                                       VekCmd& response, const VekAddr& to) {
    return command(client_, cmdId, data, response, to);
}

std::uint32_t KernelSimulator::read(std::uint32_t indexGroup, std::uint32_t indexOffset,
                                    std::uint32_t length, std::vector<std::uint8_t>& out,
                                    const VekAddr& to) {
    return read(client_, indexGroup, indexOffset, length, out, to);
}

std::uint32_t KernelSimulator::write(std::uint32_t indexGroup, std::uint32_t indexOffset,
                                     std::span<const std::uint8_t> data, const VekAddr& to) {
    return write(client_, indexGroup, indexOffset, data, to);
}

std::uint32_t KernelSimulator::readWrite(std::uint32_t indexGroup, std::uint32_t indexOffset,
                                         std::uint32_t readLength, std::vector<std::uint8_t>& out,
                                         std::span<const std::uint8_t> data, const VekAddr& to) {
    return readWrite(client_, indexGroup, indexOffset, readLength, out, data, to);
}

std::uint32_t KernelSimulator::findPort(const char* name, VekAddr& address) {
    return client_.VekSyncFindPort(name, address);
}

// ---- channel functions and NC command events ----------------------------------------

std::vector<std::uint8_t> BlockSearchRequest::bytes() const {
    // Layout: bytes 0 to 7 hold the double's raw host bytes, 8 to 11 hold target via vekPut32, and
    // 14 holds the flag. kind is at 16 to 17 and searchKind at 18 to 19, low byte first. All other
    // bytes stay zero, so kind 2 gives byte 16 = 2 and byte 17 = 0.
    std::vector<std::uint8_t> out(24, 0);
    std::memcpy(&out[0], &percent, 8);
    std::vector<std::uint8_t> word;
    vekPut32(word, target);
    std::copy(word.begin(), word.end(), out.begin() + 8);
    out[14] = takeAxes ? 1 : 0;
    out[16] = static_cast<std::uint8_t>(kind);
    out[17] = static_cast<std::uint8_t>(kind >> 8);
    out[18] = static_cast<std::uint8_t>(searchKind);
    out[19] = static_cast<std::uint8_t>(searchKind >> 8);
    return out;
}

// goAhead on channel 1 becomes a write to group 0x2201 at offset 0x30. The return value is the
// interpreter's result.
std::uint32_t KernelSimulator::channelFunction(std::int32_t channelId, ChannelFunction function,
                                               std::span<const std::uint8_t> data) {
    return write(kFunctionGroupBase + static_cast<std::uint32_t>(channelId), static_cast<std::uint32_t>(function),
                 data);
}

std::uint32_t KernelSimulator::loadProgram(std::int32_t channelId, const std::string& path) {
    // The terminating zero is appended because std::string's bytes carry none.
    std::vector<std::uint8_t> data(path.begin(), path.end());
    data.push_back(0);
    return channelFunction(channelId, ChannelFunction::loadProgTxt, data);
}

std::uint32_t KernelSimulator::startProgram(std::int32_t channelId) {
    return channelFunction(channelId, ChannelFunction::startProg);
}

std::uint32_t KernelSimulator::enableBlockSearch(std::int32_t channelId, const BlockSearchRequest& request) {
    return channelFunction(channelId, ChannelFunction::enableBlockSearch, request.bytes());
}

std::uint32_t KernelSimulator::stepOnAfterBlockSearch(std::int32_t channelId) {
    return channelFunction(channelId, ChannelFunction::stepOnAfterBlockSearch);
}

std::uint32_t KernelSimulator::goAhead(std::int32_t channelId) {
    return channelFunction(channelId, ChannelFunction::goAhead);
}

// Layout: type at 0, zero at 4, channel id at 8, value at 12 and the payload at 16. The payload is
// cut to 64 bytes or zero-padded, leaving bytes 80 to 87 zero in the 88-byte event.
std::vector<std::uint8_t> KernelSimulator::ncEventData(std::int32_t type, std::int32_t channelId,
                                                       std::uint32_t value,
                                                       std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> data;
    putInt(data, type);
    putInt(data, 0);
    putInt(data, channelId);
    vekPut32(data, value);
    data.resize(kNcEventSize, 0);
    // The payload's 64 bytes start at 16.
    std::copy_n(payload.begin(), std::min<std::size_t>(payload.size(), 64), data.begin() + 16);
    return data;
}

std::uint32_t KernelSimulator::ncEvent(NcEvent type, std::int32_t channelId, std::uint32_t value,
                                       std::span<const std::uint8_t> payload, std::uint32_t& answer) {
    VekCmd response;
    const std::uint32_t result =
        command(kNcEventCommand, ncEventData(static_cast<std::int32_t>(type), channelId, value, payload), response);
    // Read from the response whatever the exchange returned, so check the result first.
    answer = response.head().errorCode;
    return result;
}

void KernelSimulator::setAxisPositions(std::int32_t channelId, const AxisValues& positions) {
    std::lock_guard lock(mutex_);
    // Replaces the channel's positions. Only axis queries not yet taken will carry them.
    axes_[channelId] = positions;
}

// The caller must hold mutex_. eventsTaken_ passes every request exactly once, including failed
// and unrelated ones, so nothing is sent twice even when serveEvents and the serving thread
// overlap.
std::vector<std::vector<std::uint8_t>> KernelSimulator::takeEvents(std::vector<VekAddr>& targets,
                                                                   std::vector<std::uint16_t>& cmdIds) {
    std::vector<std::vector<std::uint8_t>> events;
    for (; eventsTaken_ < requests_.size(); ++eventsTaken_) {
        const Request& r = requests_[eventsTaken_];
        if (r.result != 0) continue;
        if (r.kind == Request::Kind::readWrite && isRecordOffset(r.indexOffset) &&
            r.indexGroup >= kRecordGroupBase && r.indexGroup <= kRecordGroupBase + 0xFF &&
            r.data.size() >= kSyncCommandOffset + kVekHeadSize &&
            static_cast<std::int32_t>(vekGet32(r.data.data())) == kSyncRecordType) {
            // The kernel consumes the record at once and sends its command back.
            const VekHead head = vekDecodeHead(r.data.data() + kSyncCommandOffset);
            const std::size_t from = kSyncCommandOffset + kVekHeadSize;
            // The head's dataLength is clamped to the bytes present. With 10 bytes after the head
            // but a dataLength of 50, 10 bytes are sent.
            const std::size_t length = std::min<std::size_t>(head.dataLength, r.data.size() - from);
            events.emplace_back(r.data.begin() + static_cast<std::ptrdiff_t>(from),
                                r.data.begin() + static_cast<std::ptrdiff_t>(from + length));
            targets.push_back(head.target);
            cmdIds.push_back(head.cmdId);
        } else if (r.kind == Request::Kind::write && r.indexGroup == kEventGroup && r.data.size() >= 8 &&
                   static_cast<std::int32_t>(vekGet32(r.data.data())) == kAxisQueryEvent) {
            const auto channelId = static_cast<std::int32_t>(vekGet32(r.data.data() + 4));
            // count before operator[] avoids inserting an entry, so an unset channel gets eight
            // zeros.
            const AxisValues positions = axes_.count(channelId) != 0 ? axes_[channelId] : AxisValues{};
            // Eight doubles make 64 bytes, exactly filling ncEventData's payload field.
            std::vector<std::uint8_t> payload(positions.size() * 8);
            std::memcpy(payload.data(), positions.data(), payload.size());
            events.push_back(ncEventData(static_cast<std::int32_t>(NcEvent::axisPositions), channelId, 0, payload));
            targets.push_back(interpreter());
            cmdIds.push_back(kNcEventCommand);
        }
    }
    return events;
}

// Events are taken under the lock but sent without it. The interpreter may answer only after its
// own requests to port 500, and those answer methods need mutex_.
std::size_t KernelSimulator::sendEvents(CZelSync& client) {
    std::vector<VekAddr> targets;
    std::vector<std::uint16_t> cmdIds;
    std::vector<std::vector<std::uint8_t>> events;
    {
        std::lock_guard lock(mutex_);
        events = takeEvents(targets, cmdIds);
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
        VekHead head;
        client.VekMakeHead(head, cmdIds[i], 0, targets[i], 0, 0, 0);
        VekCmd response;
        // A failed exchange and a non-zero answer code both count as failures, and every attempt
        // counts as served.
        if (client.VekSyncRequest(VekCmd(head, events[i]), response) != 0 || response.head().errorCode != 0)
            ++serveFailures_;
        ++served_;
    }
    return events.size();
}

std::size_t KernelSimulator::serveEvents() { return sendEvents(client_); }

// Does nothing when already serving. The thread wakes for any new request, and requests that
// produce no events make sendEvents return 0.
void KernelSimulator::startServing() {
    std::lock_guard guard(mutex_);
    if (serving_) return;
    serving_ = true;
    // The events go from the kernel's own client, the port the interpreter takes requests
    // from once initialised; its calls wait for one another.
    servingThread_ = std::thread([this] {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !serving_ || eventsTaken_ < requests_.size(); });
                if (!serving_) break;
            }
            sendEvents(client_);
        }
    });
}

// Does nothing when not serving, which the destructor relies on. The flag is cleared under the
// lock and the notify comes after it. join then waits for any synchronous sends still in progress.
void KernelSimulator::stopServing() {
    {
        std::lock_guard lock(mutex_);
        if (!serving_) return;
        serving_ = false;
    }
    changed_.notify_all();
    servingThread_.join();
}

} // namespace KernelSim
