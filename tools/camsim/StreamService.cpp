// camsim stream service: scripted and generated packets on one INF stream.
#include "camsim/StreamService.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "camsim/CameraSim.h"
#include "core/InfPacket.h"
#include "platform/Socket.h"

namespace camsim {

namespace {

// Plays a queue of sends, pauses and closes, and the output of an optional generator, onto stream
// connections. The public methods change State under its lock; Attach registers a handler that
// runs Serve, which takes one action at a time and carries it out with the lock released. Script
// actions go before generator ticks, and two streams open at once share one script, so an action
// goes to whichever takes it first. Actions may be queued before a stream opens; they wait in
// State until one does.
struct Action {
    enum Kind { Bytes, Close, Stall } kind;
    std::vector<uint8_t> bytes;
    int ms = 0;
};

using Clock = std::chrono::steady_clock;

}  // namespace

// Owned jointly by the StreamService and the handler from Attach. The lock guards the fields that
// change after construction; requestType is set once in the constructor and read without it.
struct StreamService::State {
    uint8_t requestType = 0;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::deque<Action> script;
    // queued counts actions ever pushed and done those carried out or dropped, so the script is
    // finished when done has caught up. An empty script alone does not show that, as the last
    // action may still be running.
    uint64_t queued = 0;
    uint64_t done = 0;
    StreamService::Generator generator;
    std::chrono::microseconds interval{100000};
    bool silent = false;
    bool refuse = false;
    bool noDelay = false;
    int streams = 0;
    int open = 0;
    uint64_t sent = 0;
    std::vector<std::vector<uint8_t>> requests;

    // The action and its count change under one lock, so a waiter can't see one without the other.
    // The notify comes after the release, so a woken thread need not wait for this one.
    void Push(Action action) {
        {
            std::lock_guard<std::mutex> guard(lock);
            script.push_back(std::move(action));
            ++queued;
        }
        changed.notify_all();
    }
};

namespace {

// The client never sends anything on a stream after its request; a readable socket that yields
// no byte means it went away.
bool PeerGone(Connection& connection) {
    zovra::platform::Socket& socket = connection.RawSocket();
    if (zovra::platform::WaitReadable(socket, 0) != 1) return false;
    uint8_t scratch[256];
    // Stray bytes, up to 256 per call, are read and thrown away, and the peer then counts as
    // present.
    return socket.Recv(scratch, sizeof scratch) <= 0;
}

// Runs for the whole life of the stream and returns when it ends, so the handler is occupied until
// then.
void Serve(StreamService::State& state, Connection& connection, const Packet& request) {
    bool noDelay = false;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        ++state.streams;
        // Counted and recorded before the refuse check, so refused requests show up in Streams()
        // and Requests() too.
        state.requests.emplace_back(request.payload(), request.payload() + request.payloadSize());
        if (state.refuse) {
            state.changed.notify_all();
            connection.Close();
            // Leaves before open is raised, so the decrement at the end has no part in a refusal.
            return;
        }
        ++state.open;
        noDelay = state.noDelay;
    }
    state.changed.notify_all();
    if (noDelay) connection.RawSocket().SetNoDelay(true);
    // Starting at the current time makes the first generator packet due at once instead of one
    // interval later.
    Clock::time_point nextTick = Clock::now();
    // The client going away is checked after each wait rather than between a send and the next
    // wait: the reader of a packet just sent often runs on this thread's processor once it sleeps.
    while (connection.Alive()) {
        {
            std::unique_lock<std::mutex> guard(state.lock);
            // Wake at least every 50 ms to notice a client that went away.
            Clock::time_point wakeAt = Clock::now() + std::chrono::milliseconds(50);
            if (state.generator && state.script.empty() && nextTick < wakeAt) wakeAt = nextTick;
            // The predicate looks at the script alone; a generator tick is reached by letting the
            // wait time out at wakeAt.
            state.changed.wait_until(guard, wakeAt, [&] { return !state.silent && !state.script.empty(); });
        }
        if (!connection.Alive() || PeerGone(connection)) break;
        Action action{Action::Bytes, {}, 0};
        bool haveAction = false;
        StreamService::Generator generator;
        {
            std::lock_guard<std::mutex> guard(state.lock);
            if (state.silent) continue;
            if (!state.script.empty()) {
                // The action is moved out here and run after the lock is released, so a blocking
                // send or a long stall does not hold up callers of the service.
                action = std::move(state.script.front());
                state.script.pop_front();
                haveAction = true;
            } else if (state.generator && Clock::now() >= nextTick) {
                generator = state.generator;
                // Counted from now, not from the missed tick, so late ticks are not made up: with
                // a 100 ms interval, a tick due at 100 but taken at 130 puts the next at 230.
                nextTick = Clock::now() + state.interval;
            }
        }
        bool ok = true;
        if (haveAction) {
            if (action.kind == Action::Bytes) {
                ok = connection.Send(action.bytes);
            } else if (action.kind == Action::Stall) {
                std::this_thread::sleep_for(std::chrono::milliseconds(action.ms));
            } else {
                connection.Close();
                ok = false;
            }
            {
                std::lock_guard<std::mutex> guard(state.lock);
                // A failed send and a close count as done as well, or WaitScriptDone would wait
                // for them until its timeout; sent goes up for successful sends alone.
                ++state.done;
                if (action.kind == Action::Bytes && ok) ++state.sent;
            }
            state.changed.notify_all();
        } else if (generator) {
            // Called on a copy and without the lock, so SetGenerator can replace the original
            // meanwhile and the generator may itself call the service.
            std::vector<uint8_t> bytes = generator();
            if (!bytes.empty()) {
                ok = connection.Send(bytes);
                std::lock_guard<std::mutex> guard(state.lock);
                if (ok) ++state.sent;
            }
        }
        if (!ok) break;
    }
    {
        std::lock_guard<std::mutex> guard(state.lock);
        --state.open;
    }
    state.changed.notify_all();
}

}  // namespace

StreamService::StreamService(uint8_t requestType) : state_(std::make_shared<State>()) {
    state_->requestType = requestType;
}

StreamService::~StreamService() = default;

void StreamService::Attach(CameraSim& sim) {
    // The handler captures the shared state and not this, which keeps State alive after the
    // StreamService is gone.
    std::shared_ptr<State> state = state_;
    sim.OnInf(state_->requestType, [state](Connection& connection, const Packet& packet) {
        Serve(*state, connection, packet);
        // The stream is over: nothing more is served on this connection.
        connection.Close();
    });
}

void StreamService::Send(std::vector<uint8_t> bytes) { state_->Push(Action{Action::Bytes, std::move(bytes), 0}); }

void StreamService::SendPacket(uint8_t type, const std::vector<uint8_t>& payload) {
    Send(zovra::BuildInfPacket(type, payload.data(), payload.size()));
}

void StreamService::CloseStream() { state_->Push(Action{Action::Close, {}, 0}); }

void StreamService::Stall(int ms) { state_->Push(Action{Action::Stall, {}, ms}); }

void StreamService::ClearScript() {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Dropped actions count as done to keep the totals level: with 3 queued and 1 done, dropping 2
    // gives 3 of 3. An action the stream has already taken is not in the script and adds itself
    // later.
    state_->done += state_->script.size();
    state_->script.clear();
}

void StreamService::SetGenerator(Generator generator, int intervalMs) {
    SetGenerator(std::move(generator), std::chrono::milliseconds(intervalMs > 0 ? intervalMs : 1));
}

void StreamService::SetGenerator(Generator generator, std::chrono::microseconds interval) {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->generator = std::move(generator);
        // Zero or negative becomes 1 microsecond, so nextTick moves forward with each tick.
        state_->interval = interval.count() > 0 ? interval : std::chrono::microseconds(1);
    }
    state_->changed.notify_all();
}

void StreamService::SetSilent(bool silent) {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->silent = silent;
    }
    state_->changed.notify_all();
}

void StreamService::SetNoDelay(bool noDelay) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->noDelay = noDelay;
}

void StreamService::SetRefuse(bool refuse) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->refuse = refuse;
}

int StreamService::Streams() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->streams;
}

bool StreamService::WaitForStreams(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(state_->lock);
    // Returns the predicate's value at the end, so a timeout gives false unless the count was
    // reached just then.
    return state_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [&] { return state_->streams >= count; });
}

std::vector<std::vector<uint8_t>> StreamService::Requests() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->requests;
}

int StreamService::OpenStreams() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->open;
}

bool StreamService::WaitScriptDone(int timeoutMs) const {
    std::unique_lock<std::mutex> guard(state_->lock);
    // True at once when nothing was ever queued. queued is read afresh at each check, so actions
    // pushed during the wait extend it.
    return state_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [&] { return state_->done >= state_->queued; });
}

uint64_t StreamService::PacketsSent() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->sent;
}

}  // namespace camsim
