// Hostile face-database replies: short payloads, lengths pointing past the packet, packets that
// do not fit the reply buffer, bad framing. Each is refused with its code and nothing is written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "support/FaceDbFixture.h"

using namespace testsupport;
using camsim::FaceDbService;
using camsim::FaceReply;
using camsim::FaceScript;

namespace {

// Makes the simulated face database answer one request wrongly, issues the matching library call
// and compares the returned code. The fixture fills the output areas with this guard byte, and
// Untouched checks after a refusal that they still hold it. Since refused calls must leave them
// alone, one filling serves the whole table of cases. Two further tests cover the caller's own
// buffer limit and the time a silent camera may take.
constexpr uint8_t kGuard = 0x5A;

class FaceDbHostileReplies : public FaceDbFixture {
protected:
    void SetUp() override {
        FaceDbFixture::SetUp();
        db.Seed(4);
        db.SeedLogs(4);
        // The current picture has 3000 bytes and fits the 4096 the calls offer, so a refusal comes
        // from the scripted reply and not from lack of room.
        db.SetCurrent({}, FaceDbService::MakeJpeg(3000, 5));
        // Filling by memset also sets padding bytes, which lets Untouched compare the structures
        // byte by byte.
        std::memset(&snap, kGuard, sizeof snap);
        std::memset(&rec, kGuard, sizeof rec);
    }
    // Scans the full 1 MiB although the calls are told of 4096 bytes at most, so a write beyond
    // the stated capacity is noticed too.
    bool Untouched() const {
        for (uint8_t b : buffer) {
            if (b != kGuard) return false;
        }
        const auto* s = reinterpret_cast<const uint8_t*>(&snap);
        const auto* r = reinterpret_cast<const uint8_t*>(&rec);
        for (size_t i = 0; i < sizeof snap; ++i) {
            if (s[i] != kGuard) return false;
        }
        for (size_t i = 0; i < sizeof rec; ++i) {
            if (r[i] != kGuard) return false;
        }
        return records == 0xDEAD && size == 4096;
    }
    // The parentheses matter: they give 1048576 guard bytes, where braces would be read as a list
    // of two elements.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 20, kGuard);
    uint32_t records = 0xDEAD;
    // Passed by address to the log-picture call with the capacity in it; a refused call must leave
    // it at 4096.
    uint32_t size = 4096;
    ZOVRA_FDSnapInfo snap;
    ZOVRA_FDSnapAndRecInfo rec;
    // This and the settings below are inputs to the calls, so they are zeroed and not guarded.
    ZOVRA_FDInfo info{};
    ZOVRA_FDRecInfo settings{};
};

}  // namespace

TEST_F(FaceDbHostileReplies, RefusedWithTheirCodeAndNothingWritten) {
    auto jpeg = FaceDbService::MakeJpeg(100, 1);
    // The lambdas bring calls with different arguments to one shape, returning the library's code,
    // so that the table can hold them. They capture by reference, so the local picture must
    // outlive their use.
    auto add = [&] { return ZOVRA_AddOneFDInfo(handle, &info); };
    auto count = [&] { return ZOVRA_GetFDInfoCount(handle); };
    auto read = [&] { return ZOVRA_GetFDInfo(handle, 0, 4, &records, buffer.data(), 4096); };
    auto setRec = [&] { return ZOVRA_SetFDRecInfo(handle, &settings); };
    auto getRec = [&] { return ZOVRA_GetFDSnapAndRecInfo(handle, &rec); };
    auto log = [&] { return ZOVRA_GetFDLogInfo(handle, 0, 0, buffer.data(), 4096); };
    auto picture = [&] { return ZOVRA_GetFDJpg(handle, 1, buffer.data(), 4096); };
    auto current = [&] { return ZOVRA_GetCurFDInfoAndJpg(handle, &snap, buffer.data(), 4096); };
    auto logPicture = [&] { return ZOVRA_GetFDJpgLogInfo_JPG(handle, "snap-1.jpg", buffer.data(), &size); };
    auto withPicture = [&] { return ZOVRA_UpdateFDInfoAndJpg(handle, &info, jpeg.data(), 100); };
    struct Case {
        const char* name;
        // Together these select the request whose reply is spoiled; 1 and 5, for example, stand
        // for the count.
        uint8_t kind, command;
        // For a short payload the third value is the number of bytes sent, often one below what is
        // needed, such as 91 of 92. The picture cut at 500 bytes expects a different code from the
        // one cut at 23: its head is complete, but the picture length in it runs past the data.
        FaceScript script;
        std::function<int32_t()> call;
        int32_t expected;
    } cases[] = {
        {"add: ends before its result byte", 1, 1, {FaceReply::ShortPayload, 0, 20}, add, ZOVRA_FD_SHORT_REPLY},
        {"count: ends before its result byte", 1, 5, {FaceReply::ShortPayload, 0, 2}, count, ZOVRA_FD_SHORT_REPLY},
        {"count: empty payload", 1, 5, {FaceReply::ShortPayload, 0, 0}, count, ZOVRA_FD_SHORT_REPLY},
        {"read: ends before its result byte", 1, 6, {FaceReply::ShortPayload, 0, 8}, read, ZOVRA_FD_SHORT_REPLY},
        {"read: ends inside its 16-byte head", 1, 6, {FaceReply::ShortPayload, 0, 12}, read, ZOVRA_FD_SHORT_REPLY},
        {"set settings: empty payload", 1, 8, {FaceReply::ShortPayload, 0, 0}, setRec, ZOVRA_FD_SHORT_REPLY},
        {"read settings: 91 of 92 bytes", 1, 9, {FaceReply::ShortPayload, 0, 91}, getRec, ZOVRA_FD_SHORT_REPLY},
        {"log: ends inside its 8-byte head", 1, 10, {FaceReply::ShortPayload, 0, 7}, log, ZOVRA_FD_SHORT_REPLY},
        {"picture: ends inside the snapshot head", 0, 2, {FaceReply::ShortPayload, 0, 23}, picture, ZOVRA_FD_SHORT_REPLY},
        {"picture: cut inside the picture", 0, 2, {FaceReply::ShortPayload, 0, 500}, picture, ZOVRA_FD_BAD_LENGTH},
        {"current: ends inside the snapshot head", 0, 3, {FaceReply::ShortPayload, 0, 21}, current, ZOVRA_FD_SHORT_REPLY},
        {"log picture: ends inside its head", 0, 4, {FaceReply::ShortPayload, 0, 6}, logPicture, ZOVRA_FD_SHORT_REPLY},
        {"update with picture: short opening reply", 2, 1, {FaceReply::ShortPayload, 0, 10}, withPicture, ZOVRA_FD_SHORT_REPLY},
        {"picture: length past the packet", 0, 2, {FaceReply::LengthPastPacket}, picture, ZOVRA_FD_BAD_LENGTH},
        {"current: length past the packet", 0, 3, {FaceReply::LengthPastPacket}, current, ZOVRA_FD_BAD_LENGTH},
        {"log picture: length past the packet", 0, 4, {FaceReply::LengthPastPacket}, logPicture, ZOVRA_FD_BAD_LENGTH},
        {"count: 256 MiB declared", 1, 5, {FaceReply::Oversized}, count, ZOVRA_FD_REPLY_TOO_LARGE},
        {"read: 256 MiB declared", 1, 6, {FaceReply::Oversized}, read, ZOVRA_FD_REPLY_TOO_LARGE},
        {"picture: 256 MiB declared", 0, 2, {FaceReply::Oversized}, picture, ZOVRA_FD_REPLY_TOO_LARGE},
        {"log picture: 256 MiB declared", 0, 4, {FaceReply::Oversized}, logPicture, ZOVRA_FD_REPLY_TOO_LARGE},
        {"read settings: bad magic", 1, 9, {FaceReply::BadMagic}, getRec, ZOVRA_FD_BAD_MAGIC},
        {"current: wrong type", 0, 3, {FaceReply::WrongType}, current, ZOVRA_FD_WRONG_TYPE},
        {"log: closed without an answer", 1, 10, {FaceReply::Close}, log, ZOVRA_FD_RECV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case scripted, so that it cannot answer this case's call.
        db.ClearScripts();
        db.Script(c.kind, c.command, c.script);
        EXPECT_EQ(c.expected, c.call());
        // Stops at the first stray write, because the guard bytes are not refilled and every later
        // case would fail with it.
        ASSERT_TRUE(Untouched());
    }
}

TEST_F(FaceDbHostileReplies, LogReplyLargerThanTheCallersBufferIsRefused) {
    // Four 168-byte records do not fit a reply buffer sized for 100 bytes of records.
    EXPECT_EQ(ZOVRA_FD_REPLY_TOO_LARGE, ZOVRA_GetFDLogInfo(handle, 0, 0, buffer.data(), 100));
    // A reply that is too large must be refused whole, without copying the part that would fit.
    EXPECT_TRUE(Untouched());
    // Exactly four records fit exactly.
    std::vector<uint8_t> exact(4 * 168);
    // Success returns the number of records. The four take 4 * 168 = 672 bytes, and the caller's
    // buffer needs no room for the reply's 8-byte head. A separate vector is used because this
    // call does write.
    EXPECT_EQ(4, ZOVRA_GetFDLogInfo(handle, 0, 0, exact.data(), static_cast<uint32_t>(exact.size())));
}

TEST_F(FaceDbHostileReplies, SilentCameraEndsWithTheReceiveTimeout) {
    db.Script(1, 5, FaceScript{FaceReply::Silent});
    auto start = std::chrono::steady_clock::now();
    // A connection closed without an answer gives the same code, so the elapsed time is what shows
    // that the call really waited.
    EXPECT_EQ(ZOVRA_FD_RECV, ZOVRA_GetFDInfoCount(handle));
    double seconds = SecondsSince(start);
    // The lower bound rules out an immediate failure; the upper one keeps a silent camera from
    // holding the caller for long.
    EXPECT_GE(seconds, 1.5);
    EXPECT_LE(seconds, 5.0);
}
