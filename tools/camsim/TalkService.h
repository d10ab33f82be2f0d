// camsim talk service: the camera side of talk and audio send on the INF port. Answers the talk
// request as scripted (accept, refuse with result 1, another result or type, no answer), records
// every audio packet with its arrival time, can stop reading or drop the connections on cue, and
// decodes what arrived back to PCM.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "camsim/CameraSim.h"

namespace camsim {

class TalkService {
public:
    using Clock = std::chrono::steady_clock;
    enum class Reply {
        Accept,       // type 8, result 0
        Refuse,       // type 8, result 1
        OtherResult,  // type 8, result 5
        WrongType,    // type 9, result 0
        NoReply,      // read the request, answer nothing
        Close,        // close the connection instead of answering
    };
    enum class Law { ALaw, MuLaw, Linear };

    struct AudioPacket {
        std::vector<uint8_t> bytes;  // the whole packet, head included
        Clock::time_point arrival;
        int connectionId = 0;
        uint16_t SampleRate() const;
        uint32_t Sequence() const;
        uint32_t AudioBytes() const;  // the byte-count field
        uint32_t TimeStamp() const;
        const uint8_t* Audio() const { return bytes.data() + 36; }
        size_t AudioSize() const { return bytes.size() - 36; }
    };

    // Registers the service with sim; construct before sim.Start().
    explicit TalkService(CameraSim& sim);

    void SetReply(Reply reply) { reply_.store(reply); }
    // While stalled the camera reads nothing more from talk connections, so the sender's
    // buffers fill up and its sends block.
    void SetStalled(bool stalled) { stalled_.store(stalled); }
    // Small receive buffers on the talk connections made from now on, so a stalled camera backs
    // the sender up after little data.
    void SetSmallBuffers(bool on) { smallBuffers_.store(on); }
    // Closes every talk connection now / after its count-th audio packet (0: never).
    void DropConnections();
    void DropAfter(size_t count) { dropAfter_.store(count); }

    int TalkRequests() const { return talkRequests_.load(); }
    std::vector<AudioPacket> AudioPackets() const;
    bool WaitForAudio(size_t count, int timeoutMs) const;
    void ClearAudio();

    // The audio of every packet received so far, in order, decoded with law (A-law frames lose
    // their 4-byte frame header; linear audio is taken as little-endian samples).
    std::vector<int16_t> DecodedPcm(Law law) const;
    static int16_t DecodeALaw(uint8_t code);
    static int16_t DecodeMuLaw(uint8_t code);

private:
    void Serve(Connection& connection, const Packet& packet);

    CameraSim& sim_;
    std::atomic<Reply> reply_{Reply::Accept};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> smallBuffers_{false};
    std::atomic<size_t> dropAfter_{0};
    std::atomic<int> talkRequests_{0};
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<AudioPacket> audio_;
    std::set<Connection*> talking_;
    std::vector<std::pair<int, size_t>> perConnection_;
};

}  // namespace camsim
