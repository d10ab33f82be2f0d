// Fuzzes the alarm push's receive side: any stream, cut into reads of any size, must be parsed
// without touching memory outside the 4096-byte buffer, and every packet that can never fit must
// end the connection (which the harness then re-establishes, as the push does).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "events/AlarmPushStream.h"

namespace {

struct Sink final : zovra::AlarmPushSink {
    void SendSubscription() override {}
    void ReportCode(int32_t) override {}
    void DataFlows() override {}
    void Alarm(int32_t, const uint8_t* data, int32_t length) override {
        if (length < 0 || length > 260) __builtin_trap();
        volatile uint8_t sum = 0;
        for (int32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    zovra::AlarmPushStream stream(data[0] & 1);
    Sink sink;
    size_t offset = 1;
    while (offset < size) {
        // Each read takes a length byte from the input, then that many bytes (at most the room).
        size_t piece = data[offset++] * 17u + 1;
        if (piece > size - offset) piece = size - offset;
        if (piece > stream.FreeSpace()) piece = stream.FreeSpace();
        std::memcpy(stream.FreeArea(), data + offset, piece);
        offset += piece;
        stream.Received(piece, sink);
        if (stream.Held() > zovra::kAlarmPushBufferSize) __builtin_trap();
        if (stream.Status() == zovra::AlarmPushStream::kStatusBadFraming || stream.FreeSpace() == 0) {
            // A full buffer that parsing did not drain would be a spin: the push re-establishes.
            stream.Clear();
            stream.SetStatus(zovra::AlarmPushStream::kStatusFailed);
        }
    }
    return 0;
}
