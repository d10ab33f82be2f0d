// The live stream's fan-out: each SSE client has a bounded queue of its own; a client that falls
// behind is dropped (its stream ends, it reconnects with Last-Event-ID) and never slows the rest.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace console {

struct LiveItem {
    int64_t id = 0;
    std::string kind, payload;
    int64_t receivedUs = 0;  // steady clock when the message arrived (latency figures)
};

class LiveFanout {
public:
    class Client {
    public:
        // Waits up to timeoutMs for the next item; false on time-out, or when dropped or closed.
        bool Next(LiveItem* item, int timeoutMs);
        bool Dropped() const;

    private:
        friend class LiveFanout;
        mutable std::mutex lock_;
        std::condition_variable ready_;
        std::deque<LiveItem> queue_;
        bool dropped_ = false;
    };

    explicit LiveFanout(size_t perClientLimit = 1000) : limit_(perClientLimit) {}
    std::shared_ptr<Client> Join();
    void Leave(const std::shared_ptr<Client>& client);
    void Publish(const LiveItem& item);
    // Wakes every client's wait so its stream can end.
    void CloseAll();
    size_t Clients();
    int64_t LastId() const;

private:
    size_t limit_;
    mutable std::mutex lock_;
    std::set<std::shared_ptr<Client>> clients_;
    int64_t lastId_ = 0;
};

}  // namespace console
