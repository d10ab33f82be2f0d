// Face-database operations against camsim: the exact request bytes of every operation, the
// success values, and every refusal with its cause.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/ByteOrder.h"
#include "support/FaceDbFixture.h"

using namespace testsupport;
using camsim::FaceDbService;
using camsim::FaceReply;
using camsim::FaceScript;

namespace {

// Runs the face-database calls against a simulated camera and checks both ends: the raw bytes the
// camera received, and the codes, counts and buffers the caller gets back. SampleInfo fills a
// record whose bytes reveal a wrong byte order, while WireInfo and IdOnly build request bodies by
// hand for FdRequest to wrap. Where stray writes matter, buffers are first filled with this guard
// value and AllGuard later looks for changes. The handle, the simulator and its database come from
// the fixture, and simulator state has to be set up before the call that depends on it.
constexpr uint8_t kGuard = 0x5A;

// The numbers are chosen so that a swapped byte order or a swapped field changes the wire image.
// The first and last bytes of extra are marked to expose a shifted or shortened copy. The name is
// copied without a terminator; the zeros after it come from the value-initialised struct.
ZOVRA_FDInfo SampleInfo(uint32_t id) {
    ZOVRA_FDInfo info{};
    info.faceId = id;
    std::memcpy(info.details, "Ada Lovelace", 12);
    info.param1 = 0x01020304;
    info.param2 = 5;
    info.param3 = 0xA0B0C0D0;
    info.extra[0] = 0xEE;
    info.extra[63] = 0xEF;
    return info;
}

// The record as it must travel: the four numbers big-endian, the byte fields unchanged.
std::vector<uint8_t> WireInfo(const ZOVRA_FDInfo& info) {
    // Appends field by field instead of copying the struct, because a little-endian host keeps the
    // numbers in the opposite order. The sizes add up to 4 + 160 + 3 * 4 + 64 = 240 bytes, and
    // param1 0x01020304 must come out as 01 02 03 04.
    std::vector<uint8_t> out;
    PutBe32(out, info.faceId);
    out.insert(out.end(), info.details, info.details + 160);
    PutBe32(out, info.param1);
    PutBe32(out, info.param2);
    PutBe32(out, info.param3);
    out.insert(out.end(), info.extra, info.extra + 64);
    return out;
}

// Written in place: growing a vector by push_back and then resizing it sets off a false
// -Wstringop-overflow in GCC 12 at -O3.
std::vector<uint8_t> IdOnly(uint32_t id) {
    // The body has the full 240-byte record size although it carries just an id: id 7 becomes 00
    // 00 00 07 followed by 236 zero bytes.
    std::vector<uint8_t> out(240, 0);
    zovra::store_be32(out.data(), id);
    return out;
}

// An empty range also counts as untouched, so callers need to pass a slice that really holds
// bytes. A stray write that happens to store 0x5A goes unnoticed.
bool AllGuard(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
        if (b != kGuard) return false;
    }
    return true;
}

}  // namespace

class FaceDbOperations : public FaceDbFixture {};

// Table test of request encoding. Return values are ignored on purpose, since a request for
// something the database lacks, such as picture 9 with three seeded records, must still be encoded
// correctly.
TEST_F(FaceDbOperations, EveryOperationSendsItsExactRequest) {
    db.Seed(3);
    db.SeedLogs(2);
    const ZOVRA_FDInfo info = SampleInfo(0x11223344);
    ZOVRA_FDRecInfo rec{};
    rec.value = 0x00000102;
    rec.data[0] = 9;
    rec.data[83] = 8;
    // The settings body is the big-endian value followed by the 84 data bytes, 88 in all. Marking
    // data[0] and data[83] covers both ends of the copy.
    std::vector<uint8_t> recWire(88);
    zovra::store_be32(recWire.data(), rec.value);
    std::memcpy(recWire.data() + 4, rec.data, 84);
    // Unlike the other numbers here, the log query travels little-endian, so 0x11223344 starts
    // with 44. Two 4-byte numbers and 16 zero bytes make up the 24-byte body.
    std::vector<uint8_t> logQuery = {0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0};  // least significant byte first
    logQuery.resize(24, 0);
    // The name travels in a fixed 64-byte field: 10 characters here, then 54 zeros.
    std::vector<uint8_t> nameField(64, 0);
    std::memcpy(nameField.data(), "snap-1.jpg", 10);
    std::vector<uint8_t> readQuery;
    // Start index and count go big-endian, the reverse of the log query, and zeros pad the body
    // from 8 to 16 bytes.
    PutBe32(readQuery, 2);
    PutBe32(readQuery, 3);
    readQuery.resize(16, 0);

    std::vector<uint8_t> buffer(64 * 1024);
    uint32_t records = 0;
    ZOVRA_FDSnapInfo snap{};
    ZOVRA_FDSnapAndRecInfo snapRec{};
    uint32_t size = static_cast<uint32_t>(buffer.size());
    // The expected bytes are built while the table is initialised, but the lambdas run later in
    // the loop and capture by reference, so the locals above must stay alive until then.
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"add", [&] { return ZOVRA_AddOneFDInfo(handle, &info); }, FdRequest(1, 1, 0, WireInfo(info))},
        {"delete id 7", [&] { return ZOVRA_DelOneFDInfo(handle, 7); }, FdRequest(1, 2, 0, IdOnly(7))},
        {"delete all", [&] { return ZOVRA_DelAllFDInfo(handle); }, FdRequest(1, 3, 0)},
        {"update", [&] { return ZOVRA_UpdateFDInfo(handle, &info); }, FdRequest(1, 4, 0, WireInfo(info))},
        {"count", [&] { return ZOVRA_GetFDInfoCount(handle); }, FdRequest(1, 5, 0)},
        {"read", [&] { return ZOVRA_GetFDInfo(handle, 2, 3, &records, buffer.data(), 4096); }, FdRequest(1, 6, 0, readQuery)},
        {"set settings", [&] { return ZOVRA_SetFDRecInfo(handle, &rec); }, FdRequest(1, 8, 0, recWire)},
        {"read settings", [&] { return ZOVRA_GetFDSnapAndRecInfo(handle, &snapRec); }, FdRequest(1, 9, 0)},
        {"log", [&] { return ZOVRA_GetFDLogInfo(handle, 0x11223344, 5, buffer.data(), 4096); }, FdRequest(1, 10, 0, logQuery)},
        {"jpg log", [&] { return ZOVRA_GetFDJpgLogInfo(handle, 0x11223344, 5, buffer.data(), 4096); }, FdRequest(1, 11, 0, logQuery)},
        {"picture", [&] { return ZOVRA_GetFDJpg(handle, 9, buffer.data(), 4096); }, FdRequest(0, 2, 0, IdOnly(9))},
        {"current", [&] { return ZOVRA_GetCurFDInfoAndJpg(handle, &snap, buffer.data(), 4096); }, FdRequest(0, 3, 0)},
        {"log picture", [&] { return ZOVRA_GetFDJpgLogInfo_JPG(handle, "snap-1.jpg", buffer.data(), &size); }, FdRequest(0, 4, 0, nameField)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous case sent; otherwise the counts of exactly one request and one
        // login below would fail from the second case on.
        sim.ClearReceived();
        c.call();
        auto requests = sim.ReceivedOfType(64);
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(c.expected, requests[0].bytes);
        // Each operation logs in on its own connection with name, password and flag all zero.
        auto logins = sim.ReceivedOfType(1);
        // The login payload starts after the 12-byte packet header and is 68 bytes long. Matching
        // connection ids prove that the request followed the login on the same connection.
        ASSERT_EQ(1u, logins.size());
        EXPECT_EQ(std::vector<uint8_t>(68, 0), std::vector<uint8_t>(logins[0].bytes.begin() + 12, logins[0].bytes.end()));
        EXPECT_EQ(logins[0].connectionId, requests[0].connectionId);
    }
    // 20 bytes of headers plus the 240-byte id body.
    EXPECT_EQ(std::vector<uint8_t>(FdRequest(1, 2, 0, IdOnly(7))).size(), 260u);
}

// Checks a two-step exchange: an opening with no body and a picture length of 0, then the same
// kind and command with the real length, the record and the picture.
TEST_F(FaceDbOperations, UpdateWithPictureSendsOpeningThenMessageOnOneConnection) {
    const ZOVRA_FDInfo info = SampleInfo(42);
    auto jpeg = FaceDbService::MakeJpeg(20000, 1);
    ASSERT_EQ(0, ZOVRA_UpdateFDInfoAndJpg(handle, &info, jpeg.data(), static_cast<int32_t>(jpeg.size())));
    auto requests = sim.ReceivedOfType(64);
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(FdRequest(2, 1, 0), requests[0].bytes);
    std::vector<uint8_t> body = WireInfo(info);
    body.insert(body.end(), jpeg.begin(), jpeg.end());
    EXPECT_EQ(FdRequest(2, 1, 20000, body), requests[1].bytes);
    // 20 header bytes + 240 record bytes + 20,000 picture bytes.
    EXPECT_EQ(20260u, requests[1].bytes.size());
    EXPECT_EQ(requests[0].connectionId, requests[1].connectionId);
    // Reads the simulator's database directly, so the picture is compared as the camera stored it
    // and not as the library reports it.
    camsim::FaceRecord stored;
    ASSERT_TRUE(db.Get(42, &stored));
    EXPECT_EQ(jpeg, stored.picture);
}

// Walks through the successful calls on one database, so the order matters: the counts near the
// end rely on the 300 seeded records and on what was put or added since.
TEST_F(FaceDbOperations, SuccessValuesComeFromTheReply) {
    db.Seed(300);
    // 0x012C is 1 * 256 + 44 = 300, so the count has to be read as more than one byte and in
    // big-endian order.
    EXPECT_EQ(300, ZOVRA_GetFDInfoCount(handle)) << "01 2C from the reply";

    // Records 5..7 (indexes 4..6): payload 16 + 3 * 240.
    std::vector<uint8_t> buffer(720 + 64, kGuard);
    uint32_t records = 0;
    ASSERT_EQ(0, ZOVRA_GetFDInfo(handle, 4, 3, &records, buffer.data(), 720));
    EXPECT_EQ(3u, records);
    camsim::FaceRecord fifth;
    // The start index counts from zero while seeded ids count from one, so index 4 is the record
    // with id 5.
    ASSERT_TRUE(db.Get(5, &fifth));
    EXPECT_EQ(0, std::memcmp(buffer.data(), fifth.info.data(), 240)) << "records come back exactly as sent";
    EXPECT_TRUE(AllGuard({buffer.begin() + 720, buffer.end()}));
    // A smaller buffer takes what fits; the count still tells what the reply held.
    std::vector<uint8_t> small(500 + 64, kGuard);
    ASSERT_EQ(0, ZOVRA_GetFDInfo(handle, 4, 3, &records, small.data(), 500));
    EXPECT_EQ(3u, records);
    EXPECT_TRUE(AllGuard({small.begin() + 500, small.end()}));

    camsim::FaceRecord withPicture = FaceDbService::MakeRecord(7, "seven", FaceDbService::MakeJpeg(12000, 7));
    // Id 7 is already seeded, so this replaces that record. The total stays at 300, which the
    // count of 301 further down depends on.
    db.Put(withPicture);
    std::vector<uint8_t> picture(12000);
    // A buffer of exactly the picture's size must be accepted, and the return value is the picture
    // length rather than 0.
    ASSERT_EQ(12000, ZOVRA_GetFDJpg(handle, 7, picture.data(), 12000));
    EXPECT_EQ(withPicture.picture, picture);

    // Lays out the 24-byte snapshot head by offset: a big-endian id at 0, data from 4, the flag at
    // 21 and a big-endian value at 22, so 01 02 reads as 0x0102. The length bytes at 16 stay zero
    // here, so the 5000 expected below has to come from the picture.
    std::array<uint8_t, 24> head{};
    head[0] = 0;
    head[3] = 77;    // snapId 77
    head[4] = 0xAB;  // passed unchanged
    head[21] = 3;
    head[22] = 0x01;
    head[23] = 0x02;
    db.SetCurrent(head, FaceDbService::MakeJpeg(5000, 3));
    ZOVRA_FDSnapInfo snap{};
    std::vector<uint8_t> current(6000);
    ASSERT_EQ(5000, ZOVRA_GetCurFDInfoAndJpg(handle, &snap, current.data(), 6000));
    EXPECT_EQ(77u, snap.snapId);
    EXPECT_EQ(0xAB, snap.data[0]);
    EXPECT_EQ(5000u, snap.pictureLength);
    EXPECT_EQ(0, snap.result);
    EXPECT_EQ(3, snap.flag);
    EXPECT_EQ(0x0102, snap.value);

    ZOVRA_FDRecInfo rec{};
    rec.value = 0x01020304;
    rec.data[0] = 0x55;
    ASSERT_EQ(0, ZOVRA_SetFDRecInfo(handle, &rec));
    // A separate zeroed struct, so the values checked below can only have arrived through the read
    // call.
    ZOVRA_FDSnapAndRecInfo readBack{};
    ASSERT_EQ(0, ZOVRA_GetFDSnapAndRecInfo(handle, &readBack));
    EXPECT_EQ(0, readBack.result);
    EXPECT_EQ(0x01020304u, readBack.value);
    EXPECT_EQ(0x55, readBack.data[0]);

    db.SeedLogs(4);
    std::vector<uint8_t> logs(168 * 10);
    // With both query arguments zero, all four seeded entries are counted.
    EXPECT_EQ(4, ZOVRA_GetFDLogInfo(handle, 0, 0, logs.data(), static_cast<uint32_t>(logs.size())));
    // The first argument is a zero-based start and the second a count: start 1 skips snap-1.jpg,
    // and two entries come back beginning with snap-2.jpg.
    EXPECT_EQ(2, ZOVRA_GetFDJpgLogInfo(handle, 1, 2, logs.data(), static_cast<uint32_t>(logs.size())));
    EXPECT_EQ(0, std::memcmp(logs.data(), "snap-2.jpg", 10));

    ZOVRA_FDInfo info = SampleInfo(1000);
    EXPECT_EQ(0, ZOVRA_AddOneFDInfo(handle, &info));
    // 300 seeded records plus the new id 1000.
    EXPECT_EQ(301, ZOVRA_GetFDInfoCount(handle));
    EXPECT_EQ(0, ZOVRA_DelOneFDInfo(handle, 1000));
    EXPECT_EQ(0, ZOVRA_DelAllFDInfo(handle));
    EXPECT_EQ(0, ZOVRA_GetFDInfoCount(handle));
    EXPECT_EQ(0u, db.Count());
}

// The size argument works in both directions: it carries the buffer capacity in and, on success,
// the picture length out. This call returns 0 on success, unlike the other picture calls, which
// return the length.
TEST_F(FaceDbOperations, LogPictureFollowsTheCallersSize) {
    std::array<uint8_t, 164> record{};
    auto picture = FaceDbService::MakeJpeg(40000, 9);
    db.AddJpgLog("entry.jpg", record, picture);
    std::vector<uint8_t> buffer(50000 + 64, kGuard);
    uint32_t size = 50000;
    ASSERT_EQ(0, ZOVRA_GetFDJpgLogInfo_JPG(handle, "entry.jpg", buffer.data(), &size));
    EXPECT_EQ(40000u, size);
    EXPECT_EQ(0, std::memcmp(buffer.data(), picture.data(), picture.size()));
    EXPECT_TRUE(AllGuard({buffer.begin() + 40000, buffer.end()}));

    std::vector<uint8_t> small(30000, kGuard);
    size = 30000;
    // 40,000 bytes do not fit into 30,000. The call has its own code for this, leaves size at the
    // caller's value and copies no part of the picture.
    EXPECT_EQ(ZOVRA_FD_LOG_PICTURE_TOO_LARGE, ZOVRA_GetFDJpgLogInfo_JPG(handle, "entry.jpg", small.data(), &size));
    EXPECT_EQ(30000u, size);
    EXPECT_TRUE(AllGuard(small));
}

// Both calls meet a 12,000-byte picture with room for 10,000. The snapshot struct is pre-filled
// with the guard value too, because a refusal must not hand back a head without its picture.
TEST_F(FaceDbOperations, PictureLargerThanTheBufferIsRefusedAndNothingWritten) {
    db.Put(FaceDbService::MakeRecord(7, "seven", FaceDbService::MakeJpeg(12000, 7)));
    db.SetCurrent({}, FaceDbService::MakeJpeg(12000, 8));
    std::vector<uint8_t> buffer(10000, kGuard);
    EXPECT_EQ(ZOVRA_FD_REFUSED, ZOVRA_GetFDJpg(handle, 7, buffer.data(), 10000));
    ZOVRA_FDSnapInfo snap;
    std::memset(&snap, kGuard, sizeof snap);
    EXPECT_EQ(ZOVRA_FD_REFUSED, ZOVRA_GetCurFDInfoAndJpg(handle, &snap, buffer.data(), 10000));
    EXPECT_TRUE(AllGuard(buffer));
    EXPECT_EQ(kGuard, reinterpret_cast<uint8_t*>(&snap)[0]);
}

// Has the camera answer each operation with a nonzero result byte, then checks once after the loop
// that no output was touched. The marker values in records and size serve the same purpose as the
// guard bytes.
TEST_F(FaceDbOperations, NonzeroResultBytesAreRefusalsAndBuffersStayUntouched) {
    db.Seed(2);
    db.SeedLogs(2);
    std::vector<uint8_t> buffer(8192, kGuard);
    uint32_t records = 0xDEAD;
    uint32_t size = 8192;
    ZOVRA_FDSnapInfo snap;
    std::memset(&snap, kGuard, sizeof snap);
    ZOVRA_FDSnapAndRecInfo rec;
    std::memset(&rec, kGuard, sizeof rec);
    const ZOVRA_FDInfo info = SampleInfo(99);
    ZOVRA_FDRecInfo settings{};
    auto jpeg = FaceDbService::MakeJpeg(100, 1);
    struct Case {
        const char* name;
        uint8_t kind, command;
        std::function<int32_t()> call;
    } cases[] = {
        {"add", 1, 1, [&] { return ZOVRA_AddOneFDInfo(handle, &info); }},
        {"delete", 1, 2, [&] { return ZOVRA_DelOneFDInfo(handle, 1); }},
        {"delete all", 1, 3, [&] { return ZOVRA_DelAllFDInfo(handle); }},
        {"update", 1, 4, [&] { return ZOVRA_UpdateFDInfo(handle, &info); }},
        {"count", 1, 5, [&] { return ZOVRA_GetFDInfoCount(handle); }},
        {"read", 1, 6, [&] { return ZOVRA_GetFDInfo(handle, 0, 2, &records, buffer.data(), 4096); }},
        {"set settings", 1, 8, [&] { return ZOVRA_SetFDRecInfo(handle, &settings); }},
        {"read settings", 1, 9, [&] { return ZOVRA_GetFDSnapAndRecInfo(handle, &rec); }},
        {"log", 1, 10, [&] { return ZOVRA_GetFDLogInfo(handle, 0, 0, buffer.data(), 4096); }},
        {"jpg log", 1, 11, [&] { return ZOVRA_GetFDJpgLogInfo(handle, 0, 0, buffer.data(), 4096); }},
        {"picture", 0, 2, [&] { return ZOVRA_GetFDJpg(handle, 1, buffer.data(), 4096); }},
        {"current", 0, 3, [&] { return ZOVRA_GetCurFDInfoAndJpg(handle, &snap, buffer.data(), 4096); }},
        {"log picture", 0, 4, [&] { return ZOVRA_GetFDJpgLogInfo_JPG(handle, "snap-1.jpg", buffer.data(), &size); }},
        {"update with picture", 2, 1, [&] { return ZOVRA_UpdateFDInfoAndJpg(handle, &info, jpeg.data(), 100); }},
    };
    // Gives the "current" case a snapshot to ask for, small enough for the 4096 bytes it offers.
    db.SetCurrent({}, FaceDbService::MakeJpeg(100, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.ClearScripts();
        db.Script(c.kind, c.command, FaceScript{FaceReply::Refuse, 1});
        EXPECT_EQ(ZOVRA_FD_REFUSED, c.call());
        // 0x80 has just the top bit set, so a check for the value 1 or for a positive signed byte
        // would miss this refusal.
        db.Script(c.kind, c.command, FaceScript{FaceReply::Refuse, 0x80});
        EXPECT_EQ(ZOVRA_FD_REFUSED, c.call());
    }
    EXPECT_TRUE(AllGuard(buffer));
    EXPECT_EQ(0xDEADu, records);
    EXPECT_EQ(8192u, size);
    // Looks at bytes well past the start of both structs, which catches a partial fill that the
    // first byte alone would not show.
    EXPECT_EQ(kGuard, reinterpret_cast<uint8_t*>(&snap)[23]);
    EXPECT_EQ(kGuard, reinterpret_cast<uint8_t*>(&rec)[91]);
}

// Goes through refusals in the order of the library's own checks: login, handle, arguments and
// finally initialisation. Cleanup comes last because the handle is unusable after it.
TEST_F(FaceDbOperations, RefusedLoginAndUnknownHandleAndNullPointers) {
    std::vector<uint8_t> buffer(64, kGuard);
    uint32_t records = 0;
    sim.SetLoginMode(camsim::LoginMode::Result1);
    EXPECT_EQ(ZOVRA_FD_LOGIN, ZOVRA_GetFDInfoCount(handle));
    EXPECT_EQ(ZOVRA_FD_LOGIN, ZOVRA_GetFDInfo(handle, 0, 1, &records, buffer.data(), 64));
    EXPECT_EQ(ZOVRA_FD_LOGIN, ZOVRA_StartImportFDInfoAndJpg(handle));
    // Only type 2 with result 0 is an acceptance: any other result or another type is a refusal.
    for (camsim::LoginMode mode : {camsim::LoginMode::ShortReply, camsim::LoginMode::WrongType,
                                   camsim::LoginMode::ResultOther, camsim::LoginMode::Result2}) {
        SCOPED_TRACE(static_cast<int>(mode));
        sim.SetLoginMode(mode);
        EXPECT_EQ(ZOVRA_FD_LOGIN, ZOVRA_DelAllFDInfo(handle));
    }
    sim.SetLoginMode(camsim::LoginMode::Accept);
    EXPECT_TRUE(AllGuard(buffer));
    EXPECT_TRUE(sim.ReceivedOfType(64).empty()) << "no request after a refused login";

    const int32_t unknown = handle + 100;
    ZOVRA_FDInfo info{};
    uint32_t size = 0;
    ZOVRA_FDSnapInfo snap{};
    ZOVRA_FDSnapAndRecInfo rec{};
    ZOVRA_FDRecInfo settings{};
    // Several entries also pass null pointers or zero sizes. The unknown handle must still be what
    // is reported, so the handle has to be checked before the arguments.
    std::function<int32_t(int32_t)> calls[] = {
        [&](int32_t h) { return ZOVRA_AddOneFDInfo(h, &info); },
        [&](int32_t h) { return ZOVRA_DelOneFDInfo(h, 1); },
        [&](int32_t h) { return ZOVRA_DelAllFDInfo(h); },
        [&](int32_t h) { return ZOVRA_UpdateFDInfo(h, &info); },
        [&](int32_t h) { return ZOVRA_UpdateFDInfoAndJpg(h, &info, nullptr, 0); },
        [&](int32_t h) { return ZOVRA_GetFDInfoCount(h); },
        [&](int32_t h) { return ZOVRA_GetFDInfo(h, 0, 1, &records, nullptr, 0); },
        [&](int32_t h) { return ZOVRA_GetFDJpg(h, 1, nullptr, 0); },
        [&](int32_t h) { return ZOVRA_GetCurFDInfoAndJpg(h, &snap, nullptr, 0); },
        [&](int32_t h) { return ZOVRA_SetFDRecInfo(h, &settings); },
        [&](int32_t h) { return ZOVRA_GetFDSnapAndRecInfo(h, &rec); },
        [&](int32_t h) { return ZOVRA_GetFDLogInfo(h, 0, 0, nullptr, 0); },
        [&](int32_t h) { return ZOVRA_GetFDJpgLogInfo(h, 0, 0, nullptr, 0); },
        [&](int32_t h) { return ZOVRA_GetFDJpgLogInfo_JPG(h, "x", nullptr, &size); },
        [&](int32_t h) { return ZOVRA_StartImportFDInfoAndJpg(h); },
        [&](int32_t h) { return ZOVRA_ImportFDInfoAndJpg(h, &info, nullptr, 0); },
        [&](int32_t h) { return ZOVRA_StopImportFDInfoAndJpg(h); },
        [&](int32_t h) { return ZOVRA_StartFDServer(h, nullptr, nullptr); },
        [&](int32_t h) { return ZOVRA_StopFDServer(h); },
    };
    int index = 0;
    for (auto& call : calls) {
        SCOPED_TRACE(index++);
        // Plants a different error code first, so the comparison below proves that the call itself
        // set the code and did not inherit it from the previous round.
        ZOVRA_SetSetting("nonexistent", "x");  // leaves code 2
        EXPECT_EQ(ZOVRA_FD_INVALID_HANDLE, call(unknown));
        EXPECT_EQ(static_cast<uint32_t>(ZOVRA_ERR_INVALID_HANDLE), ZOVRA_GetLastError());
    }
    // The logins and refusals above were recorded as well; clearing them lets the final check
    // cover just the calls with refused arguments.
    sim.ClearReceived();
    EXPECT_EQ(ZOVRA_FD_INVALID_PARAM, ZOVRA_AddOneFDInfo(handle, nullptr));
    EXPECT_EQ(ZOVRA_FD_INVALID_PARAM, ZOVRA_GetFDInfo(handle, 0, 1, nullptr, buffer.data(), 64));
    EXPECT_EQ(ZOVRA_FD_INVALID_PARAM, ZOVRA_GetFDInfo(handle, 0, 1, &records, nullptr, 64));
    EXPECT_EQ(ZOVRA_FD_INVALID_PARAM, ZOVRA_GetFDJpg(handle, 1, buffer.data(), -1));
    EXPECT_EQ(ZOVRA_FD_INVALID_PARAM, ZOVRA_GetCurFDInfoAndJpg(handle, nullptr, buffer.data(), 64));
    EXPECT_EQ(ZOVRA_FD_INVALID_PARAM, ZOVRA_GetFDSnapAndRecInfo(handle, nullptr));
    EXPECT_EQ(ZOVRA_FD_INVALID_PARAM, ZOVRA_GetFDJpgLogInfo_JPG(handle, "x", buffer.data(), nullptr));
    // 64 characters would fill the whole 64-byte name field and leave no room for a closing zero.
    EXPECT_EQ(ZOVRA_FD_INVALID_PARAM, ZOVRA_GetFDJpgLogInfo_JPG(handle, std::string(64, 'n').c_str(), buffer.data(), &size));
    // A null picture is refused here because its length says 10 bytes.
    EXPECT_EQ(ZOVRA_FD_INVALID_PARAM, ZOVRA_UpdateFDInfoAndJpg(handle, &info, nullptr, 10));
    EXPECT_EQ(ZOVRA_FD_INVALID_PARAM, ZOVRA_UpdateFDInfoAndJpg(handle, &info, buffer.data(), -5));
    EXPECT_TRUE(sim.Received().empty()) << "refused arguments send nothing";

    ZOVRA_Cleanup();
    // The handle was valid a moment ago, yet the answer is "not initialised" rather than "invalid
    // handle", so that check comes first.
    EXPECT_EQ(ZOVRA_FD_NOT_INIT, ZOVRA_GetFDInfoCount(handle));
    EXPECT_EQ(static_cast<uint32_t>(ZOVRA_ERR_NOT_INIT), ZOVRA_GetLastError());
    EXPECT_EQ(ZOVRA_FD_NOT_INIT, ZOVRA_StopFDServer(handle));
}

TEST_F(FaceDbOperations, NoConnectionWithinThreeSeconds) {
    sim.Stop();  // nothing listens any more: refused connects still take the whole wait
    std::vector<uint8_t> buffer(64, kGuard);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZOVRA_FD_CONNECT, ZOVRA_GetFDJpg(handle, 1, buffer.data(), 64));
    double seconds = SecondsSince(start);
    // The window brackets the three-second wait. The lower bound fails a call that gives up at the
    // first refused connect; the upper one leaves room for a slow machine.
    EXPECT_GE(seconds, 2.5);
    EXPECT_LE(seconds, 6.0);
    EXPECT_TRUE(AllGuard(buffer));
}
