// PTZ worker: command encoding on the caller's side, one connection per command on the worker.
#include "core/CThreadPtz.h"

#include <cstdlib>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"

namespace zovra {

namespace {

// Command bytes of the basic commands 0 to 27.
constexpr char kBasicCommandBytes[28] = {'T', 'W', 'N', 'F', 'O', 'C', 'U',  'D', 'L', 'R', 'l', 'r', 'u', 'd',
                                         '^', '\\', '[', ']', 'G', '<', '>', 'J', 'S', 'P', 'H', 'E', 'A', 'B'};

// The camera keeps parameters in the command field between commands and starts with the
// character '4' in both: a first command that leaves a parameter unset sends that byte.
constexpr uint8_t kInitialParameter = 0x34;

enum : size_t { kBasicCommand = 0, kBasicParam1 = 1, kBasicParam2 = 2, kBasicChannel = 4 };

uint8_t PacketType(uintptr_t code) {
    switch (code) {
        case kPtzMessageAreaZoom: return kInfPtzAreaZoom;
        case kPtzMessageExtended: return kInfPtzExtended;
        default: return kInfPtzBasic;
    }
}

// Differences of two rectangle coordinates as the camera reads them: 32-bit, wrapping.
uint32_t Extent(int32_t low, int32_t high) { return static_cast<uint32_t>(high) - static_cast<uint32_t>(low); }

}  // namespace

CThreadPtz::CThreadPtz() {
    basic_[kBasicParam1] = kInitialParameter;
    basic_[kBasicParam2] = kInitialParameter;
}

CThreadPtz::~CThreadPtz() {
    Stop();
    control_.reset();
}

void CThreadPtz::SetChannel(uint32_t channel) {
    store_le16(basic_.data() + kBasicChannel, static_cast<uint16_t>(channel));
}

bool CThreadPtz::Queue(uintptr_t code, const uint8_t* payload, size_t size) {
    ThreadMessage message;
    message.code = code;
    message.data = const_cast<uint8_t*>(payload);  // copied by PutMessage
    message.length = size;
    return PutMessage(&message, 0) != 0;
}

bool CThreadPtz::QueueBasic() {
    bool queued = Queue(kPtzMessageBasic, basic_.data(), basic_.size());
    // The field is used up by the command that carries it: later commands send unset
    // parameters as 0.
    basic_.fill(0);
    return queued;
}

bool CThreadPtz::QueueControl(uint32_t command, int32_t param1, uint32_t param2, uint8_t stop) {
    if (command > kPtzLastCommand) return false;
    const uint8_t p1 = static_cast<uint8_t>(param1);
    const uint8_t p2 = static_cast<uint8_t>(param2);
    if (command >= 28) {
        extended_.fill(0);
        extended_[0] = static_cast<uint8_t>(command - 28);
        store_le32(extended_.data() + 4, static_cast<uint32_t>(param1));
        extended_[8] = p2;
        return Queue(kPtzMessageExtended, extended_.data(), extended_.size());
    }
    if (command <= 13) {
        // A stop is the zero command: the camera ends whatever movement is running.
        basic_[kBasicCommand] = stop != 0 ? 0 : static_cast<uint8_t>(kBasicCommandBytes[command]);
        basic_[kBasicParam1] = stop != 0 ? 0 : p1;
        basic_[kBasicParam2] = stop != 0 ? 0 : p2;
    } else {
        basic_[kBasicCommand] = static_cast<uint8_t>(kBasicCommandBytes[command]);
        if (command <= 21 || command >= 26) basic_[kBasicParam1] = p1;
    }
    return QueueBasic();
}

bool CThreadPtz::QueueAreaZoom(const int32_t first[4], const int32_t second[4], const PtzZoomParams& params) {
    areaZoom_.fill(0);
    areaZoom_[0] = 'Z';
    areaZoom_[1] = params.c;
    store_le32(areaZoom_.data() + 4, Extent(second[1], second[3]));
    store_le32(areaZoom_.data() + 8, Extent(second[0], second[2]));
    store_le32(areaZoom_.data() + 12, Extent(first[1], first[3]));
    store_le32(areaZoom_.data() + 16, Extent(first[0], first[2]));
    store_le32(areaZoom_.data() + 20, static_cast<uint32_t>(params.b));
    store_le32(areaZoom_.data() + 24, static_cast<uint32_t>(params.a));
    return Queue(kPtzMessageAreaZoom, areaZoom_.data(), areaZoom_.size());
}

uint8_t CThreadPtz::VectorLevel(int32_t from, int32_t to, int64_t extent) {
    // 64-bit arithmetic: the travel times 128 overflows 32 bits for far-apart points.
    const int64_t travel = std::llabs(static_cast<int64_t>(to) - static_cast<int64_t>(from));
    const int64_t q = travel * 128 / extent;
    const int64_t step = q < 8 ? 0 : (q >= 56 ? 7 : q / 8);
    const uint8_t level = static_cast<uint8_t>(step * 8 + 7);
    return to >= from ? static_cast<uint8_t>(level + 128) : level;
}

bool CThreadPtz::QueueVector(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const int32_t area[4]) {
    if (x1 == 0 && y1 == 0 && x2 == 0 && y2 == 0) {
        // Both points at the origin: the camera goes home.
        basic_.fill(0);
        basic_[kBasicCommand] = 'H';
        return QueueBasic();
    }
    if (x1 == x2 && y1 == y2) return true;
    // 64-bit extents: the difference of two 32-bit coordinates does not always fit 32 bits.
    const int64_t width = static_cast<int64_t>(area[2]) - area[0];
    const int64_t height = static_cast<int64_t>(area[3]) - area[1];
    if (width == 0 || height == 0) return false;
    basic_[kBasicCommand] = 'V';
    basic_[kBasicParam1] = VectorLevel(x1, x2, width);
    basic_[kBasicParam2] = VectorLevel(y1, y2, height);
    return QueueBasic();
}

void CThreadPtz::Run() {
    while (!StopRequested()) {
        const int woke = platform::WaitAny({&StopEvent(), &MessageSemaphore()}, 10);
        if (woke == 0 || woke == platform::kWaitFailed) break;
        if (woke != 1) continue;
        ThreadMessage message;
        if (TakeMessage(&message) == 0) continue;
        const size_t size = static_cast<uint32_t>(message.length);
        if (control_ != nullptr && message.data != nullptr && !StopRequested()) {
            auto packet = BuildInfPacket(PacketType(message.code), message.data, size);
            // Whether the login went through is not checked: a refused connection shows up as a
            // failed send, which reconnects once.
            control_->Connect(&StopEvent());
            control_->SendOrReconnect(packet.data(), packet.size(), &StopEvent());
            control_->Disconnect();
        }
        FreeMessageData(message.data);
    }
}

}  // namespace zovra
