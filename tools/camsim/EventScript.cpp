/*
 * Runs up to two background threads that play a camera's own traffic until told to stop. Start
 * opens the output capture before any thread exists, so a failed bind leaves nothing to join. One
 * thread sends a round of three events per period, the other prints captured outputs. Both poll
 * WaitStop, whose flag is guarded by lock_ and never cleared, so one object serves one run.
 */
#include "camsim/EventScript.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "camsim/EventSender.h"

namespace camsim {

bool EventScript::Start() {
    if (captureOutputs_) {
        if (!outputs_.Start(cameraIp_)) return false;
        printer_ = std::thread([this] { PrintLoop(); });
    }
    if (periodMs_ > 0) sender_ = std::thread([this] { SendLoop(); });
    return true;
}

void EventScript::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    stopped_.notify_all();
    // The threads are joined before the capture stops because PrintLoop still reads outputs_;
    // joinable() skips a thread that was not started.
    if (sender_.joinable()) sender_.join();
    if (printer_.joinable()) printer_.join();
    outputs_.Stop();
}

bool EventScript::WaitStop(int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return stopped_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stop_; });
}

void EventScript::SendLoop() {
    EventSender camera(cameraIp_);
    for (uint32_t n = 1; !WaitStop(periodMs_); ++n) {
        // Cycles through 1 to 5: n = 5 gives 5, n = 6 gives 1 again.
        const auto kind = static_cast<uint8_t>(1 + (n - 1) % 5);
        const auto alarm = camera.SendAlarm(EventSender::AlarmDatagram(kind, n, 1, 0), 500);
        std::printf("sent alarm %u kind %u: %s\n", n, kind, alarm.ackMatches ? "acknowledged" : "no acknowledgement");
        const std::vector<uint8_t> payload{'e', 'v', 'e', 'n', 't'};
        const bool record = camera.SendMessage(EventSender::kRecordEventPort,
                                               EventSender::RecordEventMessage(n, 5, payload));
        const bool plate = camera.SendMessage(EventSender::kPlatePort, EventSender::PlateMessage(n, 5, payload));
        std::printf("sent record event %u: %s, plate %u: %s\n", n, record ? "delivered" : "refused", n,
                    plate ? "delivered" : "refused");
        std::fflush(stdout);
    }
}

void EventScript::PrintLoop() {
    size_t printed = 0;
    while (!WaitStop(0)) {
        // The 100 ms limit lets the loop notice a stop while no output arrives.
        if (!outputs_.WaitFor(printed + 1, 100)) continue;
        const auto received = outputs_.Received();
        for (; printed < received.size(); ++printed) {
            std::printf("alarm output from port %u:", received[printed].fromPort);
            for (uint8_t b : received[printed].bytes) std::printf(" %02x", b);
            std::printf("\n");
        }
        std::fflush(stdout);
    }
}

}  // namespace camsim
