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
    bool PTZControl(int32_t loginHandle, uint32_t channel, uint32_t command, int32_t param1, uint32_t param2,
                    uint8_t stop);
    bool PTZSelZoomIn(int32_t loginHandle, uint32_t channel, const ZOVRA_PtzRect* first, const ZOVRA_PtzRect* second,
                      const ZOVRA_PtzZoomParam* param);
    bool PTZVectorControl(int32_t loginHandle, uint32_t channel, const ZOVRA_PtzPoint* from, const ZOVRA_PtzPoint* to,
                          const ZOVRA_PtzRect* area);

    // @@MANAGER_SECTION_SERIAL@@
    bool OpenTransparantSerialControl(int32_t loginHandle, uint32_t serialPort, ZOVRA_SerialDataCallback callback,
                                      void* user);
    bool SendTransparantSerialControl(int32_t loginHandle, int32_t kind, uint32_t value, uint8_t byte1, uint8_t byte2,
                                      uint8_t byte3, const uint8_t* data, uint32_t length);
    bool CloseTransparantSerialControl(int32_t loginHandle);

    // @@MANAGER_SECTION_FACE_PUSH@@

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
