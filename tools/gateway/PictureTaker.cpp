// A camera's fever pictures and live snapshots.
#include "gateway/PictureTaker.h"

#include <chrono>
#include <semaphore>

#include "gateway/Metrics.h"
#include "zovra.h"

namespace gateway {

namespace {

// Renders at once in the whole gateway: a fever seen by many cameras at the same moment must not
// fill every processor with picture work while the cameras' streams and the broker wait.
std::counting_semaphore<> renderSlots(2);

}  // namespace

PictureTaker::PictureTaker(Options options, const Topics& topics, Publisher& publisher, CameraMetrics* metrics,
                           std::function<int32_t()> login)
    : options_(std::move(options)), topics_(topics), publisher_(publisher), metrics_(metrics),
      login_(std::move(login)) {}

PictureTaker::~PictureTaker() { Stop(); }

void PictureTaker::Start() {
    if (thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = false;
    }
    thread_ = std::thread([this] { Run(); });
}

void PictureTaker::RequestStop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
}

void PictureTaker::Stop() {
    RequestStop();
    if (thread_.joinable()) thread_.join();
}

bool PictureTaker::Fever(const std::string& eventId, const float box[4], ThermalFrame frame) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_ || jobs_.size() >= kQueueLimit) {
            if (metrics_ != nullptr) metrics_->pictureFailures->Increment();
            return false;
        }
        Job job;
        job.eventId = eventId;
        std::copy(box, box + 4, job.box);
        job.frame = std::move(frame);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
    return true;
}

void PictureTaker::CameraOnline() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        online_ = true;
        liveDue_ = true;
    }
    wake_.notify_all();
}

void PictureTaker::CameraOffline() {
    std::lock_guard<std::mutex> guard(lock_);
    // A picture of a camera that is away would read as current (also one an earlier run left).
    // Under the lock, so a snapshot fetched meanwhile is published before the clear or not at all.
    publisher_.SetRetained(topics_.Camera(options_.cameraId, "picture/live"), "", false);
    online_ = false;
    liveDue_ = false;
}

std::string PictureTaker::Capture() {
    const int32_t login = login_();
    if (login < 0) return {};
    if (!buffer_) buffer_.reset(new (std::nothrow) uint8_t[kMaxPictureBytes]);
    if (!buffer_) return {};
    const int32_t n = ZOVRA_CapturePicture(login, buffer_.get(), kMaxPictureBytes, options_.timeoutMs, options_.httpPort);
    if (n <= 0) {
        if (metrics_ != nullptr) metrics_->pictureFailures->Increment();
        return {};
    }
    return std::string(reinterpret_cast<const char*>(buffer_.get()), static_cast<size_t>(n));
}

void PictureTaker::TakeFever(const Job& job) {
    const UserProperties properties{{"event_id", job.eventId}};
    auto publish = [&](const char* leaf, std::string payload) {
        OutMessage m;
        m.topic = topics_.Camera(options_.cameraId, leaf);
        m.payload = std::move(payload);
        m.picture = true;
        m.userProperties = properties;
        publisher_.PublishReliable(std::move(m));
        if (metrics_ != nullptr) metrics_->pictures->Increment();
    };
    // The thermal frame is of the fever's moment already; the snapshot follows as soon as it comes.
    if (!job.frame.values.empty()) {
        renderSlots.acquire();
        std::string png = RenderThermalPng(job.frame, job.box);
        renderSlots.release();
        if (!png.empty()) publish("picture/thermal", std::move(png));
    }
    std::string jpeg = Capture();
    if (!jpeg.empty()) publish("picture/snapshot", std::move(jpeg));
}

void PictureTaker::TakeLive() {
    const int64_t at = NowUnixMs();
    std::string jpeg = Capture();
    if (jpeg.empty()) return;
    // The camera went away during the fetch: its cleared topic stays clear.
    std::lock_guard<std::mutex> guard(lock_);
    if (!online_) return;
    publisher_.SetRetained(topics_.Camera(options_.cameraId, "picture/live"), jpeg, {{"captured_at", IsoTime(at)}});
    if (metrics_ != nullptr) metrics_->pictures->Increment();
}

void PictureTaker::Run() {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::seconds(options_.snapshotIntervalS);
    Clock::time_point nextLive = Clock::now();
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        if (!jobs_.empty()) {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            guard.unlock();
            TakeFever(job);
            guard.lock();
            continue;
        }
        const bool live = options_.snapshotIntervalS > 0 && online_;
        if (live && (liveDue_ || Clock::now() >= nextLive)) {
            liveDue_ = false;
            // Paced from the start of each fetch, so a slow camera does not stretch the interval.
            nextLive = Clock::now() + interval;
            guard.unlock();
            TakeLive();
            guard.lock();
            continue;
        }
        if (live) {
            wake_.wait_until(guard, nextLive);
        } else {
            wake_.wait_for(guard, std::chrono::seconds(1));
        }
    }
}

}  // namespace gateway
