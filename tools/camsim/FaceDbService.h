// camsim face database: records keyed by face id with their pictures, the recognition settings,
// the recognition and snapshot logs, the current detection and face events, all served on INF
// type 64 after the login. Tests script refusals and hostile replies per operation and push
// events to the subscribed connections.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/CameraSim.h"

namespace camsim {

// A record as it travels: 240 bytes, numbers big-endian, and its picture.
struct FaceRecord {
    std::array<uint8_t, 240> info{};
    std::vector<uint8_t> picture;
    uint32_t Id() const;
};

// How the simulator answers one operation.
enum class FaceReply {
    Normal,
    Refuse,            // the result byte set to FaceScript::result
    ShortPayload,      // the payload cut to FaceScript::shortLength bytes
    LengthPastPacket,  // the picture length field claims 1000 bytes more than the packet carries
    Oversized,         // a header declaring 256 MiB, a few bytes, then close
    BadMagic,          // "XYZ" in place of "INF"
    WrongType,         // packet type 54 in place of 65
    Silent,            // no answer; the connection stays open
    Close,             // close without an answer
    Drip,              // a header declaring kDripLength bytes, then one byte every dripMs
};

struct FaceScript {
    FaceReply reply = FaceReply::Normal;
    uint8_t result = 1;
    size_t shortLength = 4;
    int dripMs = 1500;
};
constexpr size_t kDripLength = 4000;

class FaceDbService {
public:
    // Attaches to sim's INF type 64; call before sim.Start().
    explicit FaceDbService(CameraSim& sim);
    ~FaceDbService();
    FaceDbService(const FaceDbService&) = delete;
    FaceDbService& operator=(const FaceDbService&) = delete;

    // ---- the store
    void Put(const FaceRecord& record);
    bool Get(uint32_t id, FaceRecord* out) const;
    size_t Count() const;
    std::vector<uint32_t> Ids() const;
    // n generated records (ids first, first + 1, ...) with small pictures.
    void Seed(size_t n, uint32_t firstId = 1);
    std::array<uint8_t, 88> RecInfo() const;
    void SetRecInfo(const std::array<uint8_t, 88>& wire);
    // Recognition log record (168 bytes) and snapshot log record (164 bytes) with its picture,
    // fetched by name.
    void AddLog(const std::array<uint8_t, 168>& record);
    void AddJpgLog(const std::string& name, const std::array<uint8_t, 164>& record, std::vector<uint8_t> picture);
    // Generated log entries: recognitions of the stored faces and snapshots named "snap-N.jpg".
    void SeedLogs(size_t n);
    // The current detection: its 24-byte head (wire order; length and result are filled in).
    void SetCurrent(const std::array<uint8_t, 24>& head, std::vector<uint8_t> picture);
    size_t Imports() const { return imports_.load(); }

    // ---- scripting: the answer to (kind, command), until changed
    void Script(uint8_t kind, uint8_t command, FaceScript script);
    void ClearScripts();

    // ---- face events
    size_t Subscribers() const;
    // Every subscription received so far (the connections come and go).
    size_t Subscriptions() const { return subscriptions_.load(); }
    bool WaitSubscriptions(size_t count, int timeoutMs) const;
    // Sends bytes, in one send, to every subscribed connection.
    void PushRaw(const std::vector<uint8_t>& bytes);
    void PushEvent(uint32_t snapId, const std::vector<uint8_t>& picture, uint8_t result = 0);
    // An event every intervalMs with a generated snapshot (the camsim program's scene).
    void StartEventGenerator(int intervalMs);

    // ---- helpers for scripts
    // A JPEG-framed byte string (SOI ... EOI) of the given size, content from seed.
    static std::vector<uint8_t> MakeJpeg(size_t size, uint32_t seed);
    // One face-event packet (type 65): snapshot head and picture.
    static std::vector<uint8_t> EventPacket(uint32_t snapId, const std::vector<uint8_t>& picture, uint8_t result = 0);
    // A record in wire form with the given id and text in its 160-byte field.
    static FaceRecord MakeRecord(uint32_t id, const std::string& details, std::vector<uint8_t> picture = {});

private:
    struct Subscriber {
        std::mutex lock;
        std::condition_variable wake;
        std::vector<std::vector<uint8_t>> queue;
    };
    void Handle(Connection& connection, const Packet& packet);
    void ServeEvents(Connection& connection);
    std::vector<uint8_t> Answer(uint8_t kind, uint8_t command, const uint8_t* body, size_t bodySize,
                                uint32_t dataLength);
    void Reply(Connection& connection, uint8_t kind, uint8_t command, std::vector<uint8_t> payload);

    CameraSim& sim_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::map<uint32_t, FaceRecord> records_;
    std::array<uint8_t, 88> recInfo_{};
    std::vector<std::array<uint8_t, 168>> logs_;
    std::vector<std::array<uint8_t, 164>> jpgLogs_;
    std::map<std::string, std::vector<uint8_t>> logPictures_;
    bool hasCurrent_ = false;
    std::array<uint8_t, 24> currentHead_{};
    std::vector<uint8_t> currentPicture_;
    std::map<uint16_t, FaceScript> scripts_;
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
    std::atomic<size_t> subscriptions_{0};
    std::atomic<size_t> imports_{0};

    std::atomic<bool> generatorStop_{false};
    std::mutex generatorLock_;
    std::condition_variable generatorWake_;
    std::thread generator_;
};

}  // namespace camsim
