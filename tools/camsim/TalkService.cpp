// camsim talk service.
#include "camsim/TalkService.h"

#include <algorithm>
#include <thread>

#include "core/ByteOrder.h"
#include "core/InfPacket.h"

namespace camsim {

namespace {
// Plays the camera's end of a talk session: it answers talk requests as scripted and stores the
// audio packets that follow. Both arrive through the one handler registered in the constructor,
// and Serve tells them apart by payload. Test code sets the atomics to steer Serve while it runs,
// and reads the recorded packets under lock_, waiting on changed_ for new ones. The head is 36
// bytes, a 12-byte INF header and 24 bytes of payload.
constexpr size_t kHeadSize = 36;

bool IsTalkRequest(const Packet& packet) { return packet.payloadSize() == 24 && packet.payload()[0] == 4; }
}  // namespace

// The four readers take big-endian fields at offsets from the packet's start, header included.
// They rely on at least 36 bytes, which Serve checks before it records a packet.
uint16_t TalkService::AudioPacket::SampleRate() const { return zovra::load_be16(bytes.data() + 16); }
uint32_t TalkService::AudioPacket::Sequence() const { return zovra::load_be32(bytes.data() + 20); }
uint32_t TalkService::AudioPacket::AudioBytes() const { return zovra::load_be32(bytes.data() + 24); }
uint32_t TalkService::AudioPacket::TimeStamp() const { return zovra::load_be32(bytes.data() + 28); }

TalkService::TalkService(CameraSim& sim) : sim_(sim) {
    // The handler holds this, so the service must stay alive for as long as sim can still call it.
    sim.OnInf(zovra::kInfAudioRequest, [this](Connection& connection, const Packet& packet) { Serve(connection, packet); });
}

void TalkService::Serve(Connection& connection, const Packet& packet) {
    // Taken first, so waiting for the lock does not make the recorded arrival later.
    const Clock::time_point arrival = Clock::now();
    if (IsTalkRequest(packet)) {
        ++talkRequests_;
        if (smallBuffers_.load()) connection.RawSocket().SetRecvBufferSize(4096);
        std::vector<uint8_t> reply(kHeadSize, 0);
        zovra::WriteInfHeader(reply.data(), zovra::kInfAudioReply, kHeadSize - 12);
        switch (reply_.load()) {
            case Reply::Accept: break;
            // The result is the big-endian 16-bit value at offset 32; Accept leaves it at the zero
            // the buffer was filled with.
            case Reply::Refuse: zovra::store_be16(reply.data() + 32, 1); break;
            case Reply::OtherResult: zovra::store_be16(reply.data() + 32, 5); break;
            case Reply::WrongType: reply[3] = 9; break;
            case Reply::NoReply: return;
            case Reply::Close: connection.Close(); return;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Entered before the reply goes out, so a client that already has its answer can be
            // found by DropConnections.
            talking_.insert(&connection);
        }
        connection.Send(reply);
        return;
    }
    // Also keeps AudioSize(), an unsigned size minus 36, from wrapping around.
    if (packet.bytes.size() < kHeadSize) return;
    size_t onConnection = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A reconnected audio send talks without a new request: its packets mark it as talking.
        talking_.insert(&connection);
        audio_.push_back(AudioPacket{packet.bytes, arrival, packet.connectionId});
        auto it = std::find_if(perConnection_.begin(), perConnection_.end(),
                               [&](const auto& entry) { return entry.first == packet.connectionId; });
        if (it == perConnection_.end()) it = perConnection_.insert(perConnection_.end(), {packet.connectionId, 0});
        onConnection = ++it->second;
    }
    changed_.notify_all();
    const size_t dropAfter = dropAfter_.load();
    // The packet is already recorded and announced by now: with a limit of 3, the third packet is
    // kept and then the connection closes.
    if (dropAfter != 0 && onConnection >= dropAfter) {
        std::lock_guard<std::mutex> guard(lock_);
        talking_.erase(&connection);
        connection.Close();
        return;
    }
    while (stalled_.load() && connection.Alive()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void TalkService::DropConnections() {
    std::lock_guard<std::mutex> guard(lock_);
    for (Connection* connection : talking_) connection->Close();
    talking_.clear();
}

std::vector<TalkService::AudioPacket> TalkService::AudioPackets() const {
    std::lock_guard<std::mutex> guard(lock_);
    return audio_;
}

bool TalkService::WaitForAudio(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return audio_.size() >= count; });
}

void TalkService::ClearAudio() {
    std::lock_guard<std::mutex> guard(lock_);
    // The per-connection counts stay, so DropAfter still counts from a connection's first packet.
    audio_.clear();
}

// Undoes the 0x55 bit toggling, then rebuilds the magnitude at the middle of its step. 0xD5
// becomes 0x80, segment 0, and gives 8; 0xAA becomes 0xFF, segment 7, and gives (248 + 256) << 6 =
// 32256.
int16_t TalkService::DecodeALaw(uint8_t code) {
    const int a = code ^ 0x55;
    const int segment = (a & 0x70) >> 4;
    int magnitude = ((a & 0x0F) << 4) + 8;
    if (segment >= 1) magnitude = (magnitude + 0x100) << (segment - 1);
    return static_cast<int16_t>((a & 0x80) != 0 ? magnitude : -magnitude);
}

// The code is stored inverted and with a bias of 0x84 (132). 0xFF inverts to 0 and gives 132 - 132
// = 0; 0x00 inverts to 0xFF and gives 132 - (252 << 7) = -32124.
int16_t TalkService::DecodeMuLaw(uint8_t code) {
    const int u = ~code & 0xFF;
    const int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<int16_t>((u & 0x80) != 0 ? 0x84 - magnitude : magnitude - 0x84);
}

std::vector<int16_t> TalkService::DecodedPcm(Law law) const {
    std::vector<int16_t> pcm;
    for (const AudioPacket& packet : AudioPackets()) {
        const uint8_t* audio = packet.Audio();
        size_t size = packet.AudioSize();
        if (law == Law::ALaw && size >= 4) {
            audio += 4;
            size -= 4;
        }
        for (size_t i = 0; i < size; ++i) {
            if (law == Law::ALaw) pcm.push_back(DecodeALaw(audio[i]));
            if (law == Law::MuLaw) pcm.push_back(DecodeMuLaw(audio[i]));
        }
        if (law == Law::Linear) {
            // An odd last byte is left out, as it makes no whole sample.
            for (size_t i = 0; i + 1 < size; i += 2) pcm.push_back(static_cast<int16_t>(zovra::load_le16(audio + i)));
        }
    }
    return pcm;
}

}  // namespace camsim
