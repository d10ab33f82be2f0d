// camsim device answer service.
#include "camsim/DeviceAnswerService.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "core/ByteOrder.h"
#include "platform/Thread.h"

using zovra::platform::Socket;
using zovra::platform::SocketScope;

namespace camsim {

namespace {
// Cutting here keeps the id at bytes 72 to 77 and drops the fields from byte 84 on.
constexpr size_t kTypeAnswerSize = 80;
}

// Stops any earlier run first, so it can be called again to change address or ports. All sockets
// are bound before the first thread starts; a failed bind therefore only has to drop the sockets,
// with no thread to end. Recorded requests and the answer count carry over between runs.
bool DeviceAnswerService::Start(uint32_t address, const std::vector<uint16_t>& ports) {
    Stop();
    stopping_ = false;
    ports_.clear();
    for (uint16_t port : ports) {
        Socket socket = Socket::CreateUdp(SocketScope::Unmanaged);
        // Several simulated cameras of one host may listen on the port of every interface.
        socket.SetReuseAddress(true);
        if (!socket.IsOpen() || !socket.Bind(address, port)) {
            ports_.clear();
            return false;
        }
        ports_.push_back(Port{port, std::move(socket)});
    }
    // Each thread keeps a reference to its list element, so ports_ must not change until the
    // threads are joined.
    for (Port& port : ports_) threads_.emplace_back([this, &port] { Serve(port); });
    return true;
}

// Joins before clearing ports_, because the threads still use those sockets. It can take one 50 ms
// poll plus any answer delay in progress. Calling it twice is harmless, but calling it from the
// observer would make a serving thread join itself.
void DeviceAnswerService::Stop() {
    stopping_ = true;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    ports_.clear();
}

void DeviceAnswerService::SetIdentity(const DeviceIdentity& identity) {
    std::lock_guard<std::mutex> guard(lock_);
    identity_ = identity;
}

DeviceIdentity DeviceAnswerService::Identity() const {
    std::lock_guard<std::mutex> guard(lock_);
    return identity_;
}

// The observer runs on the serving threads, so with several ports it may be called concurrently.
// An empty function turns it off.
void DeviceAnswerService::SetAnswerObserver(std::function<void(uint64_t)> observer) {
    std::lock_guard<std::mutex> guard(lock_);
    observer_ = std::move(observer);
}

// Works on one copy of the identity, so its fields belong together even if SetIdentity runs
// meanwhile. Identity() takes lock_, so the caller must not hold it.
std::vector<uint8_t> DeviceAnswerService::Answer() const {
    DeviceIdentity identity = Identity();
    std::vector<uint8_t> answer(100, 0);
    answer[0] = 0xFD;
    answer[1] = 0xBA;
    answer[2] = mode_.load() == Mode::WrongMagic ? 0xC1 : 0xC0;
    answer[3] = mode_.load() == Mode::ForeignStatus ? foreignStatus_.load() : 0;
    answer[17] = static_cast<uint8_t>(identity.deviceType >> 16);
    answer[18] = static_cast<uint8_t>(identity.deviceType >> 8);
    answer[19] = static_cast<uint8_t>(identity.deviceType);
    // Must follow the type bytes, as it replaces the first of them: type 0x010001 gives 01 00 01,
    // and with class 5 it gives 05 00 01.
    if (identity.deviceClass >= 0 && identity.deviceClass <= 255) answer[17] = static_cast<uint8_t>(identity.deviceClass);
    zovra::store_be32(answer.data() + 28, identity.field28);
    zovra::store_be32(answer.data() + 68, identity.field68);
    for (size_t i = 0; i < identity.id.size(); ++i) answer[72 + i] = identity.id[i];
    zovra::store_be32(answer.data() + 84, identity.field84);
    zovra::store_be32(answer.data() + 88, identity.value88);
    zovra::store_be32(answer.data() + 92, identity.value92);
    zovra::store_be32(answer.data() + 96, identity.value96);
    // The length can shorten the answer, down to nothing at 0, but a value above 100 adds no
    // padding.
    answer.resize(std::min(answer.size(), answerLength_.load()));
    return answer;
}

// Runs on one thread per port. The 50 ms wait bounds how long an idle port takes to notice
// stopping_.
void DeviceAnswerService::Serve(Port& port) {
    while (!stopping_.load()) {
        if (zovra::platform::WaitReadable(port.socket, 50) <= 0) continue;
        DeviceRequestSeen seen;
        seen.bytes.resize(2048);
        seen.localPort = port.port;
        int got = port.socket.RecvFrom(seen.bytes.data(), seen.bytes.size(), &seen.fromIp, &seen.fromPort);
        // Only a failed receive is skipped; an empty datagram counts as a request and is answered
        // at the sender's port.
        if (got < 0) continue;
        seen.bytes.resize(static_cast<size_t>(got));
        // The observer is copied so it can be called without lock_; it may then call Requests or
        // SetAnswerObserver without deadlock.
        std::function<void(uint64_t)> observer;
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(seen);
            observer = observer_;
        }
        changed_.notify_all();
        const Mode mode = mode_.load();
        // Checked after recording, so WaitForRequests works in silent mode too.
        if (mode == Mode::Silent) continue;
        // The sleep occupies this port's thread, so further requests to the port queue behind it;
        // other ports go on answering. The answer is built afterwards and reflects identity
        // changes made during the delay.
        if (int delay = delayMs_.load(); delay > 0) zovra::platform::SleepMs(delay);
        // The answer goes to the reply port the request names, the sender's own port without one.
        uint16_t replyPort = seen.bytes.size() >= 14 ? zovra::load_le16(seen.bytes.data() + 12) : 0;
        if (replyPort == 0) replyPort = seen.fromPort;
        std::vector<uint8_t> answer = Answer();
        // A device-type query (command 0) is answered in the 80 bytes its asker reads.
        if (seen.bytes.size() >= 17 && seen.bytes[16] == 0 && answer.size() > kTypeAnswerSize) {
            answer.resize(kTypeAnswerSize);
        }
        for (int i = 0; i < (mode == Mode::Twice ? 2 : 1); ++i) {
            if (port.socket.SendTo(answer.data(), answer.size(), seen.fromIp, replyPort) >= 0) ++answersSent_;
            if (observer) observer(zovra::platform::MonotonicMs());
        }
    }
}

std::vector<DeviceRequestSeen> DeviceAnswerService::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

// Counts all requests on all ports since construction, including earlier runs, and returns false
// on timeout.
bool DeviceAnswerService::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

// Matches the exact lower-case words. An unknown word clears ok and still returns Answer, so ok is
// what tells it from a real "answer"; it must not be null.
DeviceAnswerService::Mode DeviceAnswerService::ParseMode(const std::string& text, bool* ok) {
    *ok = true;
    if (text == "answer") return Mode::Answer;
    if (text == "silent") return Mode::Silent;
    if (text == "twice") return Mode::Twice;
    if (text == "status") return Mode::ForeignStatus;
    if (text == "magic") return Mode::WrongMagic;
    *ok = false;
    return Mode::Answer;
}

bool ParseDeviceId(const std::string& text, std::array<uint8_t, 6>* id) {
    std::string hex;
    for (char c : text) {
        if (c == ':' || c == '-') continue;
        // The cast matters because isxdigit is undefined for negative char values other than EOF.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        hex += c;
    }
    // Separators are already gone, so both written forms come down to twelve digits. id is written
    // only past this check and stays untouched on failure.
    if (hex.size() != 12) return false;
    // Each pair of digits makes one byte: for "001A2B3C4D5E", i = 1 takes "1A" and stores 0x1A.
    for (size_t i = 0; i < 6; ++i) (*id)[i] = static_cast<uint8_t>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    return true;
}

}  // namespace camsim
