// One camera's pictures, on a thread of their own so the push's reader never waits for the
// camera's web server: for each fever the snapshot (JPEG) and the thermal frame of that moment as
// a false-colour PNG with the face's box, both QoS 1 and journalled; and every interval the
// retained live snapshot. Fevers wait in a small queue; beyond it they are counted, not taken.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gateway/MqttLink.h"
#include "gateway/Payloads.h"
#include "gateway/ThermalPicture.h"

namespace gateway {

struct CameraMetrics;

class PictureTaker {
public:
    struct Options {
        std::string cameraId;
        uint32_t httpPort = 80;
        int snapshotIntervalS = 2;  // 0: no live snapshots
        int timeoutMs = 3000;       // per wait of a picture fetch (the fetch ends after four)
    };
    // login gives the camera's current login handle (-1 while it is away).
    PictureTaker(Options options, const Topics& topics, Publisher& publisher, CameraMetrics* metrics,
                 std::function<int32_t()> login);
    ~PictureTaker();
    PictureTaker(const PictureTaker&) = delete;
    PictureTaker& operator=(const PictureTaker&) = delete;

    void Start();
    // Asks the thread to end without waiting (queued fevers go), so its wait for a fetch in
    // progress overlaps the camera's own stop.
    void RequestStop();
    // Ends the thread (a fetch in progress finishes within its time-outs).
    void Stop();

    // A fever (any thread, returns at once): its pictures carry eventId; box is the face's box
    // (fractions of the visible image); frame the thermal frame of the moment (may be empty:
    // then only the snapshot). false when the queue is full (counted as a failure).
    bool Fever(const std::string& eventId, const float box[4], ThermalFrame frame);
    // The camera came online: the next live snapshot is due now.
    void CameraOnline();
    // The camera is away (or not yet logged in): no live snapshots until it is back, and the
    // retained one is cleared.
    void CameraOffline();

    static constexpr size_t kQueueLimit = 8;
    static constexpr uint32_t kMaxPictureBytes = 4u << 20;

private:
    struct Job {
        std::string eventId;
        float box[4];
        ThermalFrame frame;
    };
    void Run();
    // The camera's JPEG now; empty when it did not give one.
    std::string Capture();
    void TakeFever(const Job& job);
    void TakeLive();

    Options options_;
    const Topics& topics_;
    Publisher& publisher_;
    CameraMetrics* metrics_;
    std::function<int32_t()> login_;
    std::unique_ptr<uint8_t[]> buffer_;  // untouched pages cost no memory

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool online_ = false;
    bool liveDue_ = false;
    std::deque<Job> jobs_;
};

}  // namespace gateway
