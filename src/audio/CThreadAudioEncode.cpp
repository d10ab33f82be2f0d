// Talk channel worker.
#include "audio/CThreadAudioEncode.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/AudioChannel.h"
#include "core/InfPacket.h"
#include "core/LastError.h"

namespace zovra {

namespace {

constexpr int kTickMs = 2;
constexpr std::chrono::milliseconds kRestartAfter{100};
// Two seconds of audio at the highest rate the input grows for (16 MiB).
constexpr uint64_t kMaxGrowthRate = 1u << 22;
const uint8_t kAlawFrameHeader[4] = {0x00, 0x01, 0xA0, 0x00};
std::unique_ptr<uint8_t[]> Buffer() {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[CThreadAudioEncode::kBufferSize]());
}

}  // namespace

CThreadAudioEncode::CThreadAudioEncode(std::string address, uint32_t port, std::string user, std::string password)
    : address_(std::move(address)),
      port_(port),
      user_(std::move(user)),
      password_(std::move(password)),
      frame_(Buffer()),
      packet_(Buffer()) {
    try {
        input_.resize(kBufferSize);
    } catch (const std::bad_alloc&) {
        input_.clear();
    }
}

CThreadAudioEncode::~CThreadAudioEncode() {
    {
        std::lock_guard<std::mutex> guard(socketLock_);
        if (socket_.IsOpen()) socket_.Shutdown();
    }
    Stop();
    CloseSocket();
}

bool CThreadAudioEncode::Open(uint32_t frameSize, uint16_t coderMode) {
    if (frameSize == kAlawFrameSize) {
        alaw_.reset(new (std::nothrow) CG711EncoAndDeco());
        framePcmBytes_ = kAlawFrameSize;
    } else {
        audioCode_.reset(new (std::nothrow) CAudioCode());
        if (audioCode_ != nullptr) audioCode_->SetMode(static_cast<int16_t>(coderMode));
        framePcmBytes_ = kDefaultFrameSize;
    }
    if (alaw_ == nullptr && audioCode_ == nullptr) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return false;
    }
    framePcm_.assign(framePcmBytes_ / 2, 0);
    platform::Socket socket;
    if (!OpenAudioChannel(socket, address_, port_, user_, password_, input_.data())) return false;
    std::lock_guard<std::mutex> guard(socketLock_);
    socket_ = std::move(socket);
    return true;
}

size_t CThreadAudioEncode::InputCapacity() const {
    const uint64_t rate = std::min<uint64_t>(TalkSampleRate(), kMaxGrowthRate);
    return std::max<size_t>(kBufferSize, static_cast<size_t>(rate * 4));
}

uint32_t CThreadAudioEncode::AppendPcm(const uint8_t* pcm, uint32_t bytes) {
    std::lock_guard<std::mutex> guard(inputLock_);
    const size_t capacity = InputCapacity();
    if (capacity > input_.size()) {
        // Unwrap into a larger ring; on failure the input keeps what it has and its size.
        try {
            std::vector<uint8_t> larger(capacity);
            const size_t first = std::min(inputSize_, input_.size() - inputHead_);
            std::memcpy(larger.data(), input_.data() + inputHead_, first);
            std::memcpy(larger.data() + first, input_.data(), inputSize_ - first);
            input_.swap(larger);
            inputHead_ = 0;
        } catch (const std::bad_alloc&) {
        }
    }
    const size_t room = std::min(capacity, input_.size()) > inputSize_ ? std::min(capacity, input_.size()) - inputSize_ : 0;
    const size_t take = std::min<size_t>(bytes, room);
    size_t tail = (inputHead_ + inputSize_) % input_.size();
    const size_t first = std::min(take, input_.size() - tail);
    std::memcpy(input_.data() + tail, pcm, first);
    std::memcpy(input_.data(), pcm + first, take - first);
    inputSize_ += take;
    return static_cast<uint32_t>(take);
}

int CThreadAudioEncode::Tick() {
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> guard(inputLock_);
        if (inputSize_ < framePcmBytes_) return kTickMs;
        uint32_t rate = TalkSampleRate();
        if (rate == 0) rate = kDefaultSampleRate;
        const double frameSeconds = static_cast<double>(framePcmBytes_ / 2) / rate;
        if (scheduled_ && rate != anchorRate_) {
            // A new rate applies from the next frame on.
            anchor_ = due_;
            anchorRate_ = rate;
            framesSinceAnchor_ = 0;
        }
        // Late frames go out back to back until the schedule is met again. Far behind it (the
        // input ran dry, or the machine stalled) the schedule starts again now instead of bursting.
        const auto restartAfter = std::max<Clock::duration>(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frameSeconds)), kRestartAfter);
        if (!scheduled_ || now - due_ > restartAfter) {
            anchor_ = now;
            anchorRate_ = rate;
            framesSinceAnchor_ = 0;
            due_ = now;
            scheduled_ = true;
        }
        if (now < due_) {
            // Wake up at the due time rather than up to a tick after it.
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(due_ - now).count();
            return static_cast<int>(std::min<int64_t>(kTickMs, (left + 999) / 1000));
        }
        // Each due time is counted from the anchor, so rounding does not add up over the frames.
        ++framesSinceAnchor_;
        due_ = anchor_ + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(frameSeconds * static_cast<double>(framesSinceAnchor_)));
        auto* samples = reinterpret_cast<uint8_t*>(framePcm_.data());
        const size_t first = std::min<size_t>(framePcmBytes_, input_.size() - inputHead_);
        std::memcpy(samples, input_.data() + inputHead_, first);
        std::memcpy(samples + first, input_.data(), framePcmBytes_ - first);
        inputHead_ = (inputHead_ + framePcmBytes_) % input_.size();
        inputSize_ -= framePcmBytes_;
    }
    SendFrame(framePcm_.data());
    return 0;  // the next frame may be due already (catching up after a late tick)
}

void CThreadAudioEncode::SendFrame(const int16_t* pcm) {
    std::lock_guard<std::mutex> guard(sendLock_);
    if (alaw_ != nullptr) {
        std::memcpy(frame_.get(), kAlawFrameHeader, sizeof kAlawFrameHeader);
        uint32_t written = 0;
        if (alaw_->Encode(pcm, static_cast<int32_t>(framePcmBytes_), frame_.get() + 4, &written) == 0) {
            SendPacket(frame_.get(), 4 + written);
        }
    } else if (audioCode_ != nullptr) {
        uint32_t length = framePcmBytes_;
        audioCode_->Encode(pcm, frame_.get(), &length);
        SendPacket(frame_.get(), length / 2);
    }
}

void CThreadAudioEncode::SendPacket(const uint8_t* audio, uint32_t bytes) {
    const auto rate = static_cast<uint16_t>(TalkSampleRate() & 0xFFFF);
    WriteAudioPacketHead(packet_.get(), rate, sequence_++, bytes, AudioTimeStamp(platform::NowUtc()));
    std::memcpy(packet_.get() + kAudioPacketHeadSize, audio, bytes);
    // A failed send is not retried: the next frame goes out on its own time.
    socket_.Send(packet_.get(), kAudioPacketHeadSize + bytes);
}

void CThreadAudioEncode::CloseSocket() {
    std::lock_guard<std::mutex> guard(socketLock_);
    socket_.Close();
}

void CThreadAudioEncode::Run() {
    int waitMs = kTickMs;
    while (!StopRequested()) {
        if (StopEvent().Wait(waitMs)) break;
        if (StopRequested()) break;
        waitMs = Tick();
    }
    alaw_.reset();
    audioCode_.reset();
    CloseSocket();
}

}  // namespace zovra
