// The live stream's fan-out.
#include "console/LiveFanout.h"

#include <chrono>

namespace console {

// Hands published items to waiting clients through one queue per client. Publish copies an item
// into each queue under the fan-out's lock and then the client's, while Next takes only its own
// client's lock, so a waiting reader holds nobody up. Join must come before the items a client
// wants to see, since nothing earlier is queued for it.
bool LiveFanout::Client::Next(LiveItem* item, int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!ready_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return dropped_ || !queue_.empty(); })) return false;
    if (queue_.empty()) return false;
    *item = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

bool LiveFanout::Client::Dropped() const {
    std::lock_guard<std::mutex> guard(lock_);
    return dropped_;
}

std::shared_ptr<LiveFanout::Client> LiveFanout::Join() {
    auto client = std::make_shared<Client>();
    std::lock_guard<std::mutex> guard(lock_);
    clients_.insert(client);
    return client;
}

void LiveFanout::Leave(const std::shared_ptr<Client>& client) {
    std::lock_guard<std::mutex> guard(lock_);
    clients_.erase(client);
}

void LiveFanout::Publish(const LiveItem& item) {
    std::lock_guard<std::mutex> guard(lock_);
    // Items with id 0 leave lastId_ alone, as does an id lower than one already seen.
    if (item.id > lastId_) lastId_ = item.id;
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client& c = **it;
        bool drop = false;
        {
            std::lock_guard<std::mutex> cg(c.lock_);
            // With the default limit of 1000, an item that finds 1000 waiting drops the client and
            // its whole queue.
            if (c.queue_.size() >= limit_) {
                c.dropped_ = true;
                c.queue_.clear();
                drop = true;
            } else {
                c.queue_.push_back(item);
            }
        }
        c.ready_.notify_one();
        // The set gives up its reference here; the reader's shared_ptr keeps the client alive
        // until it sees Dropped.
        it = drop ? clients_.erase(it) : std::next(it);
    }
}

void LiveFanout::CloseAll() {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& c : clients_) {
        {
            std::lock_guard<std::mutex> cg(c->lock_);
            c->dropped_ = true;
        }
        c->ready_.notify_one();
    }
    clients_.clear();
}

size_t LiveFanout::Clients() {
    std::lock_guard<std::mutex> guard(lock_);
    return clients_.size();
}

int64_t LiveFanout::LastId() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastId_;
}

}  // namespace console
