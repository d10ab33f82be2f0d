// Talk parameters, connection set-up and packet building shared by talk and audio send.
#include "audio/AudioChannel.h"

#include <atomic>
#include <cstring>

#include "core/ByteOrder.h"
#include "core/InfConnect.h"
#include "core/InfPacket.h"
#include "core/LastError.h"
#include "platform/Socket.h"

namespace zovra {

namespace {
// Holds the process-wide talk settings and carries a channel from connection to granted talk.
// Opening runs in a fixed order, connect, login, talk request, and stops at the first step that
// fails. The replies land in a buffer of the caller's. The packet writers fill buffers of the
// caller's too and check no sizes. The two settings are separate atomics, so a reader may see one
// new and one old value.
std::atomic<uint32_t> g_sampleRate{kDefaultSampleRate};
std::atomic<uint32_t> g_frameSize{kDefaultFrameSize};
}  // namespace

void SetTalkParams(uint32_t sampleRate, uint32_t frameSize) {
    g_sampleRate.store(sampleRate);
    // Any size other than 640 becomes 512; 320, for example, is stored as 512.
    g_frameSize.store(frameSize == kAlawFrameSize ? kAlawFrameSize : kDefaultFrameSize);
}

uint32_t TalkSampleRate() { return g_sampleRate.load(); }
uint32_t TalkFrameSize() { return g_frameSize.load(); }

uint32_t AudioTimeStamp(const platform::UtcTime& t) {
    // Month and day are not reduced by one: 1 January 1970 counts as 0 + 30 + 1 = 31 days.
    uint64_t days = (uint64_t{t.year} - 1970) * 360 + uint64_t{t.month} * 30 + t.day;
    uint64_t ms = ((((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second) * 1000) + t.milliseconds;
    // The sum is kept in 64 bits and cut only here. 20 February 1970 at midnight is day 80, or
    // 6912000000 ms, which wraps to 2617032704.
    return static_cast<uint32_t>(ms);
}

void WriteAudioPacketHead(uint8_t* out, uint16_t sampleRate, uint32_t sequence, uint32_t audioBytes,
                          uint32_t timeStamp) {
    // The length counts what follows the 12-byte INF header: 24 more head bytes plus the audio, so
    // 640 audio bytes give 664.
    WriteInfHeader(out, kInfAudioRequest, 24 + audioBytes);
    static const uint8_t kFixed[4] = {0xD3, 0x02, 0x01, 0x00};
    std::memcpy(out + 12, kFixed, sizeof kFixed);
    store_be16(out + 16, sampleRate);
    store_be16(out + 18, 16);
    store_be32(out + 20, sequence);
    store_be32(out + 24, audioBytes);
    store_be32(out + 28, timeStamp);
    store_be16(out + 32, 0);
    store_be16(out + 34, 0);
}

void WriteTalkRequest(uint8_t* out) {
    // Clearing comes first, as it would otherwise wipe the header; payload bytes not set below
    // stay zero.
    std::memset(out, 0, kTalkRequestSize);
    WriteInfHeader(out, kInfAudioRequest, kTalkRequestSize - kInfHeaderSize);
    out[12] = 4;
    out[13] = 2;
    out[14] = 1;
}

// The connection's socket time-outs; a reply read as a whole gets the exact read's overall
// deadline on top.
constexpr int kAudioReplyTimeoutMs = 2000;

bool ConnectAudioChannel(platform::Socket& socket, const char* address, uint32_t port) {
    return ConnectWithTimeout(socket, address, port, ZOVRA_ERR_SOCKET);
}

bool LoginAudioChannel(platform::Socket& socket, const char* user, const char* password, uint8_t* reply) {
    const auto request = BuildLoginRequest(user, password, 0);
    if (!socket.SendAll(request.data(), request.size())) return false;
    // The type byte is looked at only after the whole reply has arrived.
    return RecvExactly(socket, reply, kLoginReplySize, kAudioReplyTimeoutMs) && reply[3] == kInfLoginReply;
}

bool RequestTalk(platform::Socket& socket, uint8_t* reply) {
    uint8_t request[kTalkRequestSize];
    WriteTalkRequest(request);
    if (!socket.SendAll(request, sizeof request)) return false;
    if (!RecvExactly(socket, reply, kTalkReplySize, kAudioReplyTimeoutMs) || reply[3] != kInfAudioReply) return false;
    const uint16_t result = load_be16(reply + 32);
    // Other non-zero results also fail, but set no code here.
    if (result == 1) SetLastError(ZOVRA_ERR_AUDIO_REFUSED);
    return result == 0;
}

bool OpenAudioChannel(platform::Socket& socket, const std::string& address, uint32_t port, const std::string& user,
                      const std::string& password, uint8_t* reply) {
    // Both replies use the same buffer, so after success it holds the talk reply, not the login
    // reply.
    return ConnectAudioChannel(socket, address.c_str(), port) &&
           LoginAudioChannel(socket, user.c_str(), password.c_str(), reply) && RequestTalk(socket, reply);
}

}  // namespace zovra
