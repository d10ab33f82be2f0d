// The soak's hostile proxy: one thread per direction of each connection.
#include "soak/HostileProxy.h"

#include <algorithm>
#include <chrono>

namespace soak {

using zovra::platform::Socket;
using zovra::platform::SocketScope;

namespace {

// The longest single wait on a socket, and so about how long a thread takes to notice that its
// link was closed or the proxy is stopping.
constexpr int kSliceMs = 200;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::None: return "none";
        case Fault::MidPacketClose: return "mid-packet close";
        case Fault::Drip: return "slow drip";
        case Fault::OversizedLength: return "oversized length";
        case Fault::Garbage: return "garbage";
        case Fault::Stall: return "stall";
        default: return "?";
    }
}

// State of one proxied connection, shared by its two forwarding threads and the worker list.
// closed asks the threads to end; done says the worker has finished, so joining it hardly waits.
struct HostileProxy::Link {
    Socket client;
    Socket camera;
    Fault fault = Fault::None;
    uint32_t seed = 0;
    std::atomic<bool> closed{false};
    std::atomic<bool> done{false};
    void Close() {
        // Either thread or Stop may get here first; the exchange lets only one of them shut the
        // sockets down. They are shut down but not destroyed, as the other thread may still be
        // using them.
        if (!closed.exchange(true)) {
            client.Shutdown();
            camera.Shutdown();
        }
    }
};

HostileProxy::HostileProxy(uint32_t cameraAddress, std::vector<uint16_t> ports, uint32_t seed)
    : camera_(cameraAddress), ports_(std::move(ports)), rng_(seed) {}

HostileProxy::~HostileProxy() { Stop(); }

// Looks for a loopback address on which all the camera's ports are free, so clients can use the
// usual port numbers and change only the address. The second and fourth parts run from 2 to 251,
// the third from 0 to 255. Gives up after 200 tries.
bool HostileProxy::Start() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const uint32_t candidate = (127u << 24) | (static_cast<uint32_t>(rng_() % 250 + 2) << 16) |
                                   (static_cast<uint32_t>(rng_() % 256) << 8) | static_cast<uint32_t>(rng_() % 250 + 2);
        std::vector<Socket> bound;
        for (uint16_t port : ports_) {
            Socket s = Socket::CreateTcp(SocketScope::Unmanaged);
            s.SetReuseAddress(true);
            // One port that cannot be taken spoils the address. The sockets bound so far are
            // released with the vector before the next try.
            if (!s.Bind(candidate, port) || !s.Listen(64)) break;
            s.SetRecvTimeout(kSliceMs);
            bound.push_back(std::move(s));
        }
        if (bound.size() != ports_.size()) continue;
        address_ = candidate;
        // The list must be complete before the first thread starts, because the accept loops index
        // it without a lock.
        listeners_ = std::move(bound);
        for (size_t i = 0; i < listeners_.size(); ++i) acceptors_.emplace_back([this, i] { AcceptLoop(i); });
        return true;
    }
    return false;
}

void HostileProxy::Stop() {
    // Lets the destructor call Stop again after an explicit Stop.
    if (stopping_.exchange(true)) return;
    for (Socket& l : listeners_) l.Shutdown();
    // The acceptors are joined first, so no worker can be added once the list is taken below.
    for (std::thread& t : acceptors_) t.join();
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // All links are closed before any worker is joined, so the workers wind down together
        // instead of one after another.
        for (Worker& w : workers_) w.link->Close();
        workers.swap(workers_);
    }
    for (Worker& w : workers) w.thread.join();
}

std::string HostileProxy::Address() const {
    char text[16];
    zovra::platform::FormatIpv4(address_, text);
    return text;
}

// Call with lock_ held, since the accept loops share rng_. Rolls 45 to 99 are spread in turn over
// the values from 1 to kCount - 1: 45 gives 1, 46 gives 2, and so on, wrapping round.
Fault HostileProxy::Draw() {
    // About half the connections are healthy, so channels also get to run for a while.
    const uint32_t r = rng_() % 100;
    if (r < 45) return Fault::None;
    return static_cast<Fault>(1 + (r - 45) % (static_cast<int>(Fault::kCount) - 1));
}

void HostileProxy::AcceptLoop(size_t index) {
    while (!stopping_.load()) {
        Socket client = listeners_[index].Accept();
        // Accept also returns without a connection on a time-out or a shutdown; going round again
        // tests stopping_.
        if (!client.IsOpen()) continue;
        Socket camera = zovra::platform::ConnectTcp(camera_, ports_[index], 2000, SocketScope::Unmanaged);
        if (!camera.IsOpen()) continue;  // the client sees a close at once
        auto link = std::make_shared<Link>();
        link->client = std::move(client);
        link->camera = std::move(camera);
        std::lock_guard<std::mutex> guard(lock_);
        // Stop may have begun while the camera was being connected; leaving here drops both
        // sockets instead of starting a worker.
        if (stopping_.load()) break;
        link->fault = Draw();
        // Each worker gets a seed for its own generator, so it never touches rng_ without the
        // lock.
        link->seed = rng_();
        counts_[static_cast<int>(link->fault)].fetch_add(1);
        // Finished workers are joined as new ones start, so threads do not pile up.
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->link->done.load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        workers_.push_back(Worker{std::thread([this, link] { Serve(link); }), link});
    }
}

// Runs on the worker thread and forwards camera to client, while a second thread forwards the
// other way. Whichever side ends first closes the link, which ends the other.
void HostileProxy::Serve(const std::shared_ptr<Link>& link) {
    std::mt19937 rng(link->seed);
    // Client to camera: forwarded as it comes (a stall holds this direction too).
    std::atomic<int64_t> stallUntil{0};
    auto nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    std::thread up([&] {
        uint8_t buffer[16384];
        while (!link->closed.load()) {
            // Waits in slices rather than blocking in Recv, so a quiet connection still notices
            // closed.
            if (zovra::platform::WaitReadable(link->client, kSliceMs) != 1) continue;
            const int n = link->client.Recv(buffer, sizeof buffer);
            if (n <= 0) break;
            while (nowMs() < stallUntil.load() && !link->closed.load()) SleepMs(50);
            if (!link->camera.SendAll(buffer, static_cast<size_t>(n))) break;
        }
        link->Close();
    });
    // Camera to client, where the faults are.
    const uint64_t trigger = link->fault == Fault::OversizedLength || link->fault == Fault::Garbage
                                 ? 20  // right after the login reply: the next packet boundary
                                 : rng() % 65536;
    uint64_t forwarded = 0;
    bool fired = false;
    // A drip lasts 4 to 12 s, then the connection closes: long enough to outlast every receive
    // time-out of the library many times over, short enough that a channel stuck on it moves on.
    const int64_t dripEnd = nowMs() + 4000 + static_cast<int64_t>(rng() % 8000);
    uint8_t buffer[65536];
    while (!link->closed.load()) {
        if (zovra::platform::WaitReadable(link->camera, kSliceMs) != 1) continue;
        size_t want = sizeof buffer;
        if (link->fault == Fault::Drip) want = 1;
        if (!fired && link->fault != Fault::None && link->fault != Fault::Drip) {
            // Shortens the read so that forwarding stops exactly at the trigger. With a trigger of
            // 20 and 12 bytes already passed on, at most 8 are read, and the fault falls between
            // bytes 20 and 21. A trigger of 0 would ask for nothing, so one byte is read and the
            // fault follows it.
            want = static_cast<size_t>(std::min<uint64_t>(want, trigger - forwarded));
            if (want == 0) want = 1;
        }
        const int n = link->camera.Recv(buffer, want);
        if (n <= 0) break;
        if (!link->client.SendAll(buffer, static_cast<size_t>(n))) break;
        forwarded += static_cast<uint64_t>(n);
        if (link->fault == Fault::Drip) {
            if (nowMs() >= dripEnd) break;
            // With one byte per read, this passes on a byte every 300 to 899 ms.
            SleepMs(300 + static_cast<int>(rng() % 600));
            continue;
        }
        // A fault strikes once. After an injected header, garbage or a stall, the rest of the
        // connection is forwarded unchanged.
        if (fired || link->fault == Fault::None || forwarded < trigger) continue;
        fired = true;
        if (link->fault == Fault::MidPacketClose) break;
        if (link->fault == Fault::OversizedLength) {
            const uint8_t types[] = {2, 4, 20, 54, 65, 67, 69};
            // Between 0x00400000 (4 MiB) and 0x7FFFFFFF, so the length stays positive even when
            // read as a signed 32-bit number.
            const uint32_t length = 0x00400000u + static_cast<uint32_t>(rng() % 0x7FC00000u);
            // The length goes last, high byte first: 0x00400000 is sent as 00 40 00 00.
            uint8_t header[12] = {'I', 'N', 'F', types[rng() % sizeof types], 0, 1, 0, 1,
                                  static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                                  static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
            if (!link->client.SendAll(header, sizeof header)) break;
        } else if (link->fault == Fault::Garbage) {
            // At least one byte and at most 512, sent between the camera's own bytes, none of
            // which are lost.
            std::vector<uint8_t> garbage(1 + rng() % 512);
            for (uint8_t& b : garbage) b = static_cast<uint8_t>(rng());
            if (!link->client.SendAll(garbage.data(), garbage.size())) break;
        } else if (link->fault == Fault::Stall) {
            // Holds both directions for 2 to 6 s: the other thread checks this time before it
            // sends. Nothing is dropped, only delayed.
            stallUntil = nowMs() + 2000 + static_cast<int64_t>(rng() % 4000);
            while (nowMs() < stallUntil.load() && !link->closed.load()) SleepMs(50);
        }
    }
    // The order matters: Close lets the other thread end, join waits for it because it uses this
    // function's locals, and done comes last because the accept loop joins finished workers while
    // holding lock_.
    link->Close();
    up.join();
    link->done = true;
}

}  // namespace soak
