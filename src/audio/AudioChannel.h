// What the talk and audio-send channels share: the talk parameters, the connection step, the
// login and talk request, and the INF audio packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Thread.h"
#include "zovra.h"

namespace zovra {

namespace platform {
class Socket;
}

constexpr size_t kAudioPacketHeadSize = 36;
constexpr size_t kTalkRequestSize = 36;
constexpr size_t kTalkReplySize = 36;
constexpr uint32_t kAlawFrameSize = 640;
constexpr uint32_t kDefaultFrameSize = 512;
constexpr uint32_t kDefaultSampleRate = 8000;

// Process-wide talk parameters, read by every channel (not reset by ZOVRA_Cleanup).
void SetTalkParams(uint32_t sampleRate, uint32_t frameSize);
uint32_t TalkSampleRate();
uint32_t TalkFrameSize();  // 640 or 512

// Milliseconds counted with 360-day years and 30-day months, modulo 2^32.
uint32_t AudioTimeStamp(const platform::UtcTime& t);

// The 36-byte head of an audio packet carrying audioBytes bytes.
void WriteAudioPacketHead(uint8_t* out, uint16_t sampleRate, uint32_t sequence, uint32_t audioBytes,
                          uint32_t timeStamp);
// The 36-byte talk request with its payload bytes 4, 2, 1.
void WriteTalkRequest(uint8_t* out);

// Connection step: 2000 ms time-outs, address reuse, at most 2 s for the connect. Code 10 when
// the socket cannot be made or no connection came; false without a code when already open.
bool ConnectAudioChannel(platform::Socket& socket, const char* address, uint32_t port);
// INF login with flag 0; true when the 20-byte reply (read into reply) has type 2.
bool LoginAudioChannel(platform::Socket& socket, const char* user, const char* password, uint8_t* reply);
// Talk request; true for a reply of type 8 with result 0. Result 1 sets code 14. reply holds 36 bytes.
bool RequestTalk(platform::Socket& socket, uint8_t* reply);
// The three steps of opening a channel, replies read into reply (36 bytes or more).
bool OpenAudioChannel(platform::Socket& socket, const std::string& address, uint32_t port, const std::string& user,
                      const std::string& password, uint8_t* reply);

}  // namespace zovra
