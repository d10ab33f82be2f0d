// Transparent serial worker: receiving, and the sends it carries out for the callers.
#include "serial/CThreadTransparantSerial.h"

#include <chrono>
#include <functional>

#include "serial/SerialPacket.h"

namespace zovra {

namespace {

constexpr int kWaitSliceMs = 2000;
// Longer than the worst send: two sends of 1000 ms each with a reconnect (500 ms connect, 5000 ms
// login reply, 1000 ms reply read) between them; beyond it the worker is stuck in the callback.
constexpr int kSendWaitMs = 15000;

// Reads from the connection with its receive time-out, giving up when the worker is told to stop.
class SocketSource final : public ByteSource {
public:
    SocketSource(platform::Socket& socket, std::function<bool()> stopRequested)
        : socket_(socket), stopRequested_(std::move(stopRequested)) {}
    bool Read(uint8_t* out, size_t size) override {
        size_t have = 0;
        while (have < size) {
            if (stopRequested_()) return false;
            int got = socket_.Recv(out + have, size - have);
            if (got < 1) return false;
            have += static_cast<size_t>(got);
        }
        return true;
    }

private:
    platform::Socket& socket_;
    std::function<bool()> stopRequested_;
};

}  // namespace

CThreadTransparantSerial::~CThreadTransparantSerial() {
    Stop();
    control_.reset();
}

void CThreadTransparantSerial::SetCallback(ZOVRA_SerialDataCallback callback, void* user) {
    std::lock_guard<std::mutex> guard(callbackLock_);
    callback_ = callback;
    user_ = user;
}

bool CThreadTransparantSerial::AttachControl(std::unique_ptr<CTransparantSerialControl> control) {
    control_ = std::move(control);
    return control_->Connect(nullptr);
}

void CThreadTransparantSerial::StartWorker() {
    if (control_ == nullptr || !HasThread()) return;
    workerOwnsIo_ = true;
    Start();
}

bool CThreadTransparantSerial::SendNow(const std::vector<uint8_t>& packet, platform::Event* stop) {
    if (control_ == nullptr) return false;
    return control_->SendOrReconnect(packet.data(), packet.size(), stop);
}

bool CThreadTransparantSerial::Send(const std::vector<uint8_t>& packet) {
    // Without a running worker, or from the callback on the worker itself, nobody else touches
    // the connection.
    if (!workerOwnsIo_.load() || workerId_.load() == std::this_thread::get_id()) return SendNow(packet, nullptr);
    std::unique_lock<std::mutex> lock(requestLock_);
    const uint64_t seq = ++requestSeq_;
    requestPacket_ = packet;
    requestEvent_.Set();
    if (!requestDone_.wait_for(lock, std::chrono::milliseconds(kSendWaitMs), [&] { return doneSeq_ >= seq; })) {
        if (takenSeq_ < seq) takenSeq_ = seq;
        return false;
    }
    return requestResult_;
}

void CThreadTransparantSerial::ServeRequest() {
    std::vector<uint8_t> packet;
    uint64_t seq = 0;
    {
        std::lock_guard<std::mutex> guard(requestLock_);
        if (takenSeq_ >= requestSeq_) return;
        seq = takenSeq_ = requestSeq_;
        packet.swap(requestPacket_);
    }
    const bool sent = SendNow(packet, &StopEvent());
    {
        std::lock_guard<std::mutex> guard(requestLock_);
        doneSeq_ = seq;
        requestResult_ = sent;
    }
    requestDone_.notify_all();
}

void CThreadTransparantSerial::ReceiveMessage() {
    SocketSource source(control_->Socket(), [this] { return StopRequested(); });
    SerialMessage message;
    const SerialReadResult result = ReadSerialMessage(source, &message);
    if (result == SerialReadResult::Broken) {
        // Part of a message is gone, so what follows cannot be framed: drop the connection and let
        // the next send make a new one.
        control_->Disconnect();
        return;
    }
    if (result != SerialReadResult::Message) return;
    ZOVRA_SerialDataCallback callback;
    void* user;
    {
        std::lock_guard<std::mutex> guard(callbackLock_);
        callback = callback_;
        user = user_;
    }
    if (callback != nullptr) callback(message.value, message.data, message.length, user);
}

void CThreadTransparantSerial::HandleNetEvent() {
    const platform::NetEvents events = control_->NetEvent().Enumerate();
    if ((events.events & platform::kNetRead) != 0) {
        ReceiveMessage();
    } else if ((events.events & platform::kNetClose) != 0) {
        // The camera dropped the connection; the next send reconnects.
        control_->Disconnect();
    }
}

void CThreadTransparantSerial::Run() {
    workerId_ = std::this_thread::get_id();
    while (!StopRequested()) {
        platform::Waitable* objects[3];
        int count = 0;
        objects[count++] = &StopEvent();
        const bool watching = control_->NetEvent().Valid();
        if (watching) objects[count++] = &control_->NetEvent();
        objects[count++] = &requestEvent_;
        const int woke = platform::WaitAny(objects, count, kWaitSliceMs);
        if (woke == 0) break;
        if (woke == platform::kWaitTimeout) continue;
        if (woke == platform::kWaitFailed) {
            StopEvent().Wait(100);  // no busy loop on a broken wait; the flag is checked above
            continue;
        }
        // Incoming data goes first, so a close the camera already sent is seen before a send;
        // a pending send is still served after every message.
        if (watching && woke == 1) HandleNetEvent();
        ServeRequest();
    }
}

}  // namespace zovra
