// The channels the soak opens and closes: one small class per channel over the public exports.
#include <chrono>
#include <cstring>
#include <vector>

#include "soak/SoakChannel.h"
#include "zovra.h"

namespace soak {

namespace {

// Adapts the library's exports to one interface, so the driver can open, use and close a channel
// without knowing its kind. The classes that receive data hand the library a static callback with
// the shared stats as its user pointer; a callback therefore never touches the channel object,
// which the driver may destroy without Close after a clean-up. The query and command classes open
// nothing and work in Exercise, timed through TimedCall. Make turns a class into a factory, and
// ChannelKinds lists the factories under the names shown in the report.
class LiveStream final : public SoakChannel {
public:
    LiveStream(ChannelStats& stats, bool raw) : stats_(stats), raw_(raw) {}
    bool Open(int32_t login) override {
        ZOVRA_ClientInfo info{0, 0, 1};
        // Either export yields a handle, and a negative one means refusal. The stats are passed
        // instead of this because they outlive the channel.
        handle_ = raw_ ? ZOVRA_StartRawData(login, &info, &Raw, &stats_) : ZOVRA_StartRealData(login, &info, &Real, &stats_);
        return handle_ >= 0;
    }
    void Close() override {
        // raw_ must pick the stop call that matches the start call in Open. A failed Open leaves
        // the handle negative, so nothing is stopped then, and the reset below makes a second
        // Close do nothing.
        if (handle_ >= 0) raw_ ? ZOVRA_StopRawData(handle_) : ZOVRA_StopRealData(handle_);
        handle_ = -1;
    }

private:
    static void Real(int32_t, int32_t, const uint8_t*, int32_t, void* user) {
        // Relaxed order is enough: the counter is a plain tally and no other data is published
        // through it.
        static_cast<ChannelStats*>(user)->callbacks.fetch_add(1, std::memory_order_relaxed);
    }
    static void Raw(int32_t, const ZOVRA_FrameInfo*, const uint8_t*, int32_t, void* user) {
        static_cast<ChannelStats*>(user)->callbacks.fetch_add(1, std::memory_order_relaxed);
    }
    ChannelStats& stats_;
    bool raw_;
    int32_t handle_ = -1;
};

// One push handle serves two callbacks, and both add to the same counter, so the report shows
// results and masks as one total.
class FacePush final : public SoakChannel {
public:
    explicit FacePush(ChannelStats& stats) : stats_(stats) {}
    bool Open(int32_t login) override {
        ZOVRA_FaceTempConfig config{};
        config.Mode = 0;
        config.RawThreshold = 37.5f;
        handle_ = ZOVRA_StartFaceAndTemperaturePush(login, &config, &Result, &Mask, &stats_);
        return handle_ >= 0;
    }
    void Close() override {
        if (handle_ >= 0) ZOVRA_StopFaceAndTemperaturePush(handle_);
        handle_ = -1;
    }

private:
    static void Result(int32_t, const ZOVRA_FaceTempResult*, void* user) {
        static_cast<ChannelStats*>(user)->callbacks.fetch_add(1, std::memory_order_relaxed);
    }
    static void Mask(int32_t, int32_t, const char*, int32_t, void* user) {
        static_cast<ChannelStats*>(user)->callbacks.fetch_add(1, std::memory_order_relaxed);
    }
    ChannelStats& stats_;
    int32_t handle_ = -1;
};

// Face-database queries: nothing to open, each exercise is one call on its own connection.
class FaceDatabase final : public SoakChannel {
public:
    // The 64 KiB buffer is allocated once per channel and reused by the queries, so the exercise
    // itself adds no large allocations to the memory being measured.
    explicit FaceDatabase(ChannelStats& stats) : stats_(stats), buffer_(64 * 1024) {}
    // Makes no library call and cannot fail, so this kind never adds to the refused count.
    bool Open(int32_t login) override {
        login_ = login;
        return true;
    }
    void Exercise(std::mt19937& rng) override {
        // Draws one of four queries with roughly equal chance. Their results are dropped: a query
        // that fails behind a fault still counts as a call, and only its duration is noted.
        switch (rng() % 4) {
            case 0: TimedCall(stats_, [&] { return ZOVRA_GetFDInfoCount(login_); }); break;
            case 1: {
                uint32_t records = 0;
                TimedCall(stats_, [&] {
                    return ZOVRA_GetFDInfo(login_, 0, 10, &records, buffer_.data(), static_cast<uint32_t>(buffer_.size()));
                });
                break;
            }
            case 2:
                TimedCall(stats_, [&] {
                    return ZOVRA_GetFDLogInfo(login_, 0, 0, buffer_.data(), static_cast<uint32_t>(buffer_.size()));
                });
                break;
            default: {
                ZOVRA_FDSnapInfo snap{};
                TimedCall(stats_, [&] {
                    return ZOVRA_GetCurFDInfoAndJpg(login_, &snap, buffer_.data(), static_cast<int32_t>(buffer_.size()));
                });
                break;
            }
        }
    }
    void Close() override {}

private:
    ChannelStats& stats_;
    std::vector<uint8_t> buffer_;
    int32_t login_ = -1;
};

// Unlike the streams, this channel is stopped by its login and not by a handle, so it keeps the
// login and a flag that says whether the start succeeded.
class FaceEvents final : public SoakChannel {
public:
    explicit FaceEvents(ChannelStats& stats) : stats_(stats) {}
    bool Open(int32_t login) override {
        login_ = login;
        open_ = ZOVRA_StartFDServer(login, &Event, &stats_) >= 0;
        return open_;
    }
    void Close() override {
        if (open_) ZOVRA_StopFDServer(login_);
        open_ = false;
    }

private:
    static void Event(const ZOVRA_FDSnapInfo*, const uint8_t*, uint32_t, uint32_t, void* user) {
        static_cast<ChannelStats*>(user)->callbacks.fetch_add(1, std::memory_order_relaxed);
    }
    ChannelStats& stats_;
    int32_t login_ = -1;
    bool open_ = false;
};

class Ptz final : public SoakChannel {
public:
    explicit Ptz(ChannelStats& stats) : stats_(stats) {}
    bool Open(int32_t login) override {
        login_ = login;
        return true;
    }
    void Exercise(std::mt19937& rng) override {
        // Gives commands 1 to 20: a draw of 45 leaves 5 and becomes command 6.
        const uint32_t command = 1 + rng() % 20;
        TimedCall(stats_, [&] { return ZOVRA_PTZControl(login_, 1, command, 3, 0, static_cast<uint8_t>(rng() % 2)); });
    }
    void Close() override {}

private:
    ChannelStats& stats_;
    int32_t login_ = -1;
};

class Serial final : public SoakChannel {
public:
    explicit Serial(ChannelStats& stats) : stats_(stats) {}
    bool Open(int32_t login) override {
        login_ = login;
        open_ = ZOVRA_OpenTransparantSerialControl(login, 0, &Data, &stats_);
        return open_;
    }
    void Exercise(std::mt19937& rng) override {
        // The driver exercises a channel even when Open failed, so without this check data would
        // be sent on a channel that was never opened.
        if (!open_) return;
        uint8_t data[16];
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        TimedCall(stats_, [&] {
            // Sends 1 to 16 bytes, never zero and never past the array: a draw of 35 leaves 3
            // after division by 16, so 4 bytes go out.
            return ZOVRA_SendTransparantSerialControl(login_, 3, 9600, 8, 0, 1, data, 1 + rng() % sizeof data);
        });
    }
    void Close() override {
        if (open_) ZOVRA_CloseTransparantSerialControl(login_);
        open_ = false;
    }

private:
    static void Data(uint32_t, const uint8_t*, uint32_t, void* user) {
        static_cast<ChannelStats*>(user)->callbacks.fetch_add(1, std::memory_order_relaxed);
    }
    ChannelStats& stats_;
    int32_t login_ = -1;
    bool open_ = false;
};

template <class T, class... Args>
std::function<std::unique_ptr<SoakChannel>(ChannelStats&)> Make(Args... args) {
    // The arguments are captured by value because the factory sits in a static table and runs long
    // after Make has returned. The stats come first, so a channel's constructor must take them as
    // its first parameter.
    return [=](ChannelStats& stats) { return std::make_unique<T>(stats, args...); };
}

}  // namespace

// The table is built once, on the first call, and is not changed afterwards. Workers keep
// references to its entries for the whole run, so the entries must stay where they are.
const std::vector<ChannelKind>& ChannelKinds() {
    static const std::vector<ChannelKind> kinds = {
        {"live-real", Make<LiveStream>(false)},
        {"live-raw", Make<LiveStream>(true)},
        {"push", Make<FacePush>()},
        {"face-db", Make<FaceDatabase>()},
        {"face-events", Make<FaceEvents>()},
        {"ptz", Make<Ptz>()},
        {"serial", Make<Serial>()},
        // New channels go here: {"name", Make<Class>(constructor arguments after the stats)}.
    };
    return kinds;
}

}  // namespace soak
