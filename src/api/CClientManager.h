// The client manager: owner of every object the application refers to by handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "api/HandleTable.h"
#include "zovra.h"

namespace zovra {

class CDeviceSession;

// The handle tables, in the order ZOVRA_Cleanup destroys them.
enum class TableId {
    Downloads,
    RecordSearches,
    Playbacks,
    RawPlaybacks,
    RealData,
    RawData,
    JpegStreams,
    DeviceSessions,
    DecoderSessions,
    Talks,
    AudioSends,
    Heartbeats,
    AlarmPushes,
    FaceTempPushes,
    Count
};
constexpr int kTableCount = static_cast<int>(TableId::Count);

class CClientManager {
public:
    CClientManager();
    ~CClientManager();  // the teardown
    CClientManager(const CClientManager&) = delete;
    CClientManager& operator=(const CClientManager&) = delete;

    HandleTable& Table(TableId id) { return *tables_[static_cast<int>(id)]; }
    // The live session under a login handle, or null (sets no code).
    std::shared_ptr<CDeviceSession> FindSession(int32_t loginHandle) const;

    // Device sessions
    int32_t Login(const char* address, uint32_t port, const char* user, const char* password, uint8_t flag);
    bool Logout(int32_t loginHandle);

    // @@MANAGER_SECTION_LIVE@@

    // @@MANAGER_SECTION_PTZ@@

    // @@MANAGER_SECTION_SERIAL@@

    // @@MANAGER_SECTION_FACE_PUSH@@
    int32_t StartFaceAndTemperaturePush(int32_t loginHandle, const ZOVRA_FaceTempConfig* config,
                                        ZOVRA_FaceTempCallback resultCallback, ZOVRA_MaskStreamCallback maskCallback,
                                        void* user);
    bool StopFaceAndTemperaturePush(int32_t pushHandle);

    // @@MANAGER_SECTION_FACE_DB@@

    void SetNetworkStarted(bool started) { networkStarted_ = started; }

private:
    std::unique_ptr<HandleTable> tables_[kTableCount];
    bool networkStarted_ = false;
};

// The process-wide manager, null while not initialised.
CClientManager* Manager();
void SetManager(CClientManager* manager);

}  // namespace zovra
