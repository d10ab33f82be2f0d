// camsim stream service: serves one INF stream request type after the login (face positions,
// thermal frames, mask messages) with a script of packets, faults and pauses, and optionally a
// generator that produces packets at a fixed interval while the script is empty.
//
//   camsim::StreamService faces(zovra::kInfPushRequest);
//   faces.Attach(sim);                       // before sim.Start()
//   faces.Send(packet);                      // queued for the stream that is (or will be) open
//   faces.CloseStream();                     // then the connection is closed
//
// The service's state is shared with the handler it registers, so it may be destroyed before or
// after the CameraSim. Every call works while the camera runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace camsim {

class CameraSim;

class StreamService {
public:
    // Called for every tick of a running generator; returns the bytes to send (empty: nothing).
    using Generator = std::function<std::vector<uint8_t>()>;

    explicit StreamService(uint8_t requestType);
    ~StreamService();
    StreamService(const StreamService&) = delete;
    StreamService& operator=(const StreamService&) = delete;

    void Attach(CameraSim& sim);

    // Script actions, carried out in order by the open stream (or the next one to open).
    void Send(std::vector<uint8_t> bytes);
    void SendPacket(uint8_t type, const std::vector<uint8_t>& payload);
    // Closes the stream's connection.
    void CloseStream();
    // Sends nothing for ms (also no generator packets).
    void Stall(int ms);
    // Drops script actions not yet carried out.
    void ClearScript();

    // Generator packets every intervalMs while the script is empty; null stops it.
    void SetGenerator(Generator generator, int intervalMs);
    // The same with a finer interval (a latency measurement polls its request as often as its
    // plain sender does).
    void SetGenerator(Generator generator, std::chrono::microseconds interval);
    // true: the stream sends nothing at all (script and generator wait) but keeps the connection.
    void SetSilent(bool silent);
    // true: streams opened from now on send each write at once (TCP_NODELAY), as a latency
    // measurement's plain sender does.
    void SetNoDelay(bool noDelay);
    // true: stream requests are answered by closing the connection at once.
    void SetRefuse(bool refuse);

    // Stream requests served so far, and their payloads.
    int Streams() const;
    bool WaitForStreams(int count, int timeoutMs) const;
    std::vector<std::vector<uint8_t>> Requests() const;
    // Streams open right now.
    int OpenStreams() const;
    // Waits until every script action queued so far has been carried out.
    bool WaitScriptDone(int timeoutMs) const;
    // Packets sent by the generator and the script.
    uint64_t PacketsSent() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace camsim
