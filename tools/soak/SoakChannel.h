// A channel of the soak: opened on a logged-in session, used for a while, then closed, again and
// again at random. To soak a new channel, write a class like the ones in SoakChannels.cpp and add
// one line to the table at its end; the driver times Close and counts the callbacks it reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace soak {

// Figures of one channel kind, shared by its instances.
struct ChannelStats {
    std::atomic<uint64_t> opened{0};
    std::atomic<uint64_t> openFailed{0};
    std::atomic<uint64_t> callbacks{0};
    std::atomic<uint64_t> calls{0};         // exercise calls (commands, queries, sends)
    std::atomic<int64_t> longestCloseUs{0};  // timed by the driver
    std::atomic<int64_t> longestCallUs{0};   // the slowest exercise call
    void NoteCall(int64_t us) {
        calls.fetch_add(1, std::memory_order_relaxed);
        int64_t seen = longestCallUs.load();
        while (us > seen && !longestCallUs.compare_exchange_weak(seen, us)) {
        }
    }
};

class SoakChannel {
public:
    virtual ~SoakChannel() = default;
    // Opens the channel on the session; false when the library refused (counted, not an error:
    // the camera may be refusing or dripping right now).
    virtual bool Open(int32_t login) = 0;
    // One round of use while open (a command, a query); may do nothing.
    virtual void Exercise(std::mt19937&) {}
    // Closes what Open opened. Also called after a failed Open, so it must cope with that.
    virtual void Close() = 0;
};

struct ChannelKind {
    std::string name;
    std::function<std::unique_ptr<SoakChannel>(ChannelStats&)> make;
};

// Every channel the soak runs, in a table.
const std::vector<ChannelKind>& ChannelKinds();

// Runs a call and notes its duration.
template <class F>
auto TimedCall(ChannelStats& stats, F&& call) {
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    stats.NoteCall(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    return result;
}

}  // namespace soak
