// Transparent serial worker: receiving, and the sends it carries out for the callers.
#include "serial/CThreadTransparantSerial.h"

#include <chrono>

#include "core/InfPacket.h"
#include "serial/SerialPacket.h"

namespace zovra {

namespace {

constexpr int kWaitSliceMs = 2000;
constexpr int kReadTimeoutMs = 1000;
// Longer than the worst send: two sends of 1000 ms each with a reconnect (500 ms connect, 5000 ms
// login reply, 1000 ms reply read) between them; beyond it the worker is stuck in the callback.
constexpr int kSendWaitMs = 15000;

// Reads from the connection within the read deadlines, giving up as soon as the worker is told
// to stop.
class SocketSource final : public ByteSource {
public:
    SocketSource(platform::Socket& socket, const platform::Event& stop) : socket_(socket), stop_(stop) {}
    bool Read(uint8_t* out, size_t size) override { return RecvExactly(socket_, out, size, kReadTimeoutMs, &stop_); }

private:
    platform::Socket& socket_;
    const platform::Event& stop_;
};

}  // namespace

CThreadTransparantSerial::~CThreadTransparantSerial() {
    Close();
    control_.reset();
}

void CThreadTransparantSerial::SetCallback(ZOVRA_SerialDataCallback callback, void* user) {
    std::lock_guard<std::mutex> guard(callbackLock_);
    callback_ = callback;
    user_ = user;
}

void CThreadTransparantSerial::Attach(std::unique_ptr<CTransparantSerialControl> control) {
    if (control == nullptr || control_ != nullptr) return;
    serialPort_ = control->SerialPort();
    control_ = std::move(control);
    {
        std::lock_guard<std::mutex> guard(requestLock_);
        workerOwnsIo_ = HasThread();
    }
    ready_ = true;
    Start();
}

bool CThreadTransparantSerial::SendNow(const std::vector<uint8_t>& packet, platform::Event* stop) {
    if (control_ == nullptr) return false;
    return control_->SendOrReconnect(packet.data(), packet.size(), stop);
}

bool CThreadTransparantSerial::Send(const std::vector<uint8_t>& packet) {
    if (!ready_.load()) return false;
    // The callback runs on the worker, which then owns the connection: no queue behind itself.
    if (IsWorkerThread()) return SendNow(packet, &StopEvent());
    std::unique_lock<std::mutex> lock(requestLock_);
    if (closing_ || workerEnded_) return false;
    ++sendsInFlight_;
    bool sent = false;
    if (!workerOwnsIo_) {
        lock.unlock();
        {
            std::lock_guard<std::mutex> direct(directLock_);
            sent = SendNow(packet, nullptr);
        }
        lock.lock();
    } else {
        auto request = std::make_shared<Request>();
        request->packet = packet;
        requests_.push_back(request);
        requestEvent_.Set();
        requestDone_.wait_for(lock, std::chrono::milliseconds(kSendWaitMs),
                              [&] { return request->done || closing_ || workerEnded_; });
        if (!request->done) requests_.remove(request);  // a late worker must not send it
        sent = request->done && request->result;
    }
    --sendsInFlight_;
    lock.unlock();
    requestDone_.notify_all();
    return sent;
}

void CThreadTransparantSerial::Close() {
    {
        std::lock_guard<std::mutex> guard(requestLock_);
        if (closing_) return;
        closing_ = true;
    }
    requestDone_.notify_all();  // queued senders give up now
    Stop();
    std::unique_lock<std::mutex> lock(requestLock_);
    requestDone_.wait(lock, [&] { return sendsInFlight_ == 0; });
    lock.unlock();
    if (control_ != nullptr) control_->Disconnect();
}

void CThreadTransparantSerial::ServeRequests() {
    for (;;) {
        std::shared_ptr<Request> request;
        {
            std::lock_guard<std::mutex> guard(requestLock_);
            if (requests_.empty() || StopRequested()) return;
            request = requests_.front();
            requests_.pop_front();
        }
        const bool sent = SendNow(request->packet, &StopEvent());
        {
            std::lock_guard<std::mutex> guard(requestLock_);
            request->done = true;
            request->result = sent;
        }
        requestDone_.notify_all();
    }
}

void CThreadTransparantSerial::ReceiveMessage() {
    SocketSource source(control_->Socket(), StopEvent());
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
    while (!StopRequested() && control_ != nullptr) {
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
        // the pending sends are still served after every message.
        if (watching && woke == 1) HandleNetEvent();
        ServeRequests();
    }
    {
        // Whatever is still queued will not be sent: its senders return now.
        std::lock_guard<std::mutex> guard(requestLock_);
        workerEnded_ = true;
    }
    requestDone_.notify_all();
}

}  // namespace zovra
