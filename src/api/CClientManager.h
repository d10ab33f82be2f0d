// The client manager: owner of every object the application refers to by handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "api/HandleTable.h"
#include "events/CAlarmOutput.h"
#include "zovra.h"

namespace zovra {

class CDeviceSession;
class CThreadAlarmListen;
class CThreadIceRecListen;
class CThreadVLPRListen;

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
    // The same, setting ZOVRA_ERR_INVALID_HANDLE when there is none.
    std::shared_ptr<CDeviceSession> FindSessionOrFail(int32_t loginHandle) const;

    // Device sessions
    int32_t Login(const char* address, uint32_t port, const char* user, const char* password, uint8_t flag);
    bool Logout(int32_t loginHandle);

    // Live streams
    int32_t StartRealData(int32_t loginHandle, const ZOVRA_ClientInfo* clientInfo, ZOVRA_RealDataCallback callback,
                          void* user);
    int32_t StartRawData(int32_t loginHandle, const ZOVRA_ClientInfo* clientInfo, ZOVRA_RawDataCallback callback,
                         void* user);
    bool StopRealData(int32_t streamHandle);
    bool StopRawData(int32_t streamHandle);

    // PTZ
    bool PTZControl(int32_t loginHandle, uint32_t channel, uint32_t command, int32_t param1, uint32_t param2,
                    uint8_t stop);
    bool PTZSelZoomIn(int32_t loginHandle, uint32_t channel, const ZOVRA_PtzRect* first, const ZOVRA_PtzRect* second,
                      const ZOVRA_PtzZoomParam* param);
    bool PTZVectorControl(int32_t loginHandle, uint32_t channel, const ZOVRA_PtzPoint* from, const ZOVRA_PtzPoint* to,
                          const ZOVRA_PtzRect* area);

    // Transparent serial channel
    bool OpenTransparantSerialControl(int32_t loginHandle, uint32_t serialPort, ZOVRA_SerialDataCallback callback,
                                      void* user);
    bool SendTransparantSerialControl(int32_t loginHandle, int32_t kind, uint32_t value, uint8_t byte1, uint8_t byte2,
                                      uint8_t byte3, const uint8_t* data, uint32_t length);
    bool CloseTransparantSerialControl(int32_t loginHandle);

    // Talk and audio send
    bool SetTalkParam(const ZOVRA_TalkParam* param);
    int32_t StartTalk(int32_t loginHandle, uint32_t coderMode);
    int32_t TalkSendPCM(int32_t talkHandle, const void* pcm, uint32_t bytes);
    bool StopTalk(int32_t talkHandle);
    int32_t StartAudioSend(int32_t loginHandle);
    int32_t AudioSend(int32_t handle, const uint8_t* data, uint32_t length);
    int32_t StopAudioSend(int32_t handle);

    // Face-and-temperature pushes
    int32_t StartFaceAndTemperaturePush(int32_t loginHandle, const ZOVRA_FaceTempConfig* config,
                                        ZOVRA_FaceTempCallback resultCallback, ZOVRA_MaskStreamCallback maskCallback,
                                        void* user);
    bool StopFaceAndTemperaturePush(int32_t pushHandle);
    int32_t GetThermalFrame(int32_t pushHandle, uint16_t* buffer, uint32_t capacity, int32_t* width, int32_t* height,
                            float* verticalOffset);

    // Face database, import and face events: -999 with code 9 for an unknown login handle.
    int32_t AddOneFDInfo(int32_t loginHandle, const ZOVRA_FDInfo* info);
    int32_t DelOneFDInfo(int32_t loginHandle, uint32_t faceId);
    int32_t DelAllFDInfo(int32_t loginHandle);
    int32_t UpdateFDInfo(int32_t loginHandle, const ZOVRA_FDInfo* info);
    int32_t UpdateFDInfoAndJpg(int32_t loginHandle, const ZOVRA_FDInfo* info, const uint8_t* jpeg, int32_t jpegLength);
    int32_t GetFDInfoCount(int32_t loginHandle);
    int32_t GetFDInfo(int32_t loginHandle, uint32_t start, uint32_t count, uint32_t* recordCount, uint8_t* buffer,
                      uint32_t bufferSize);
    int32_t GetFDJpg(int32_t loginHandle, uint32_t faceId, uint8_t* buffer, int32_t bufferSize);
    int32_t GetCurFDInfoAndJpg(int32_t loginHandle, ZOVRA_FDSnapInfo* snap, uint8_t* buffer, int32_t bufferSize);
    int32_t SetFDRecInfo(int32_t loginHandle, const ZOVRA_FDRecInfo* info);
    int32_t GetFDSnapAndRecInfo(int32_t loginHandle, ZOVRA_FDSnapAndRecInfo* info);
    int32_t GetFDLogInfo(int32_t loginHandle, uint32_t queryA, uint32_t queryB, uint8_t* buffer, uint32_t bufferSize);
    int32_t GetFDJpgLogInfo(int32_t loginHandle, uint32_t queryA, uint32_t queryB, uint8_t* buffer,
                            uint32_t bufferSize);
    int32_t GetFDJpgLogInfoJpg(int32_t loginHandle, const char* name, uint8_t* buffer, uint32_t* size);
    int32_t StartImportFDInfoAndJpg(int32_t loginHandle);
    int32_t ImportFDInfoAndJpg(int32_t loginHandle, const ZOVRA_FDInfo* info, const uint8_t* jpeg, int32_t jpegLength);
    int32_t StopImportFDInfoAndJpg(int32_t loginHandle);
    int32_t StartFDServer(int32_t loginHandle, ZOVRA_FDEventCallback callback, void* user);
    int32_t StopFDServer(int32_t loginHandle);

    // Playback channels and JPEG views
    int32_t StartPlaybackData(int32_t loginHandle, const char* path, ZOVRA_PlaybackDataCallback callback, void* user,
                              uint32_t rtspPort);
    int32_t StartPlaybackRawData(int32_t loginHandle, const char* path, ZOVRA_PlaybackDataCallback callback,
                                 void* user, uint32_t rtspPort);
    bool StopPlaybackData(int32_t playbackHandle);
    bool StopPlaybackRawData(int32_t playbackHandle);
    int32_t StartJpegData(int32_t loginHandle, uint32_t port, void* window);
    bool StopJpegData(int32_t jpegHandle);

    // Record search and picture capture (on the caller's thread)
    int32_t FindFile(int32_t loginHandle, const ZOVRA_RecordSearchCond* condition);
    int32_t FindNextFile(int32_t findHandle, ZOVRA_VideoClipInfo* out);
    bool FindClose(int32_t findHandle);
    int32_t CapturePicture(int32_t loginHandle, uint8_t* buffer, uint32_t bufferSize, int32_t timeoutMs, uint32_t port);

    // Alarms and camera events: the three process-wide listeners, alarm output, alarm pushes
    bool StartAlarmListen(ZOVRA_AlarmCallback callback, void* user);
    bool StopAlarmListen();
    // Opens the alarm-output sender on local port 6792; the result is only informative.
    bool OpenAlarmOutput();
    bool AlarmOutputControl(const char* address, uint32_t output, uint8_t state);
    int32_t StartIceAlarmPush(int32_t loginHandle, uint32_t mode, ZOVRA_AlarmPushCallback callback, void* user);
    bool StopIceAlarmPush(int32_t pushHandle);
    bool StartIceRecListen(ZOVRA_RecordEventCallback callback, void* user);
    bool StopIceRecListen();
    bool StartVLPRListen(ZOVRA_PlateCallback callback, void* user);
    bool StopVLPRListen();

    // Heartbeats and LAN search
    int32_t StartHeartbeat(const char* address, uint32_t intervalMs, ZOVRA_HeartbeatCallback callback, void* user);
    bool StopHeartbeat(int32_t heartbeatHandle);
    bool LanSearch(void* records, int32_t maxDevices, uint32_t quietMs);

    // Decoder sessions and device configuration
    int32_t LoginDec(const char* address, uint32_t port, const char* user, const char* password, void* extra);
    bool LogoutDec(int32_t decoderHandle);
    bool GetDeviceConfig(int32_t decoderHandle, uint32_t command, uint32_t third, void* buffer, uint32_t bufferSize,
                         uint32_t* returnedLength);
    bool SetDeviceConfig(int32_t decoderHandle, uint32_t command, uint32_t third, const void* buffer,
                         uint32_t bufferSize);

    // File downloads
    int32_t GetFileByName(int32_t loginHandle, const char* remotePath, const char* localName, int32_t port);
    int32_t GetDownloadPos(int32_t downloadHandle);
    bool StopGetFile(int32_t downloadHandle);

    void SetNetworkStarted(bool started) { networkStarted_ = started; }
    // The teardown's first step: every library socket is shut down, so workers and exports
    // blocked in a network call return at once. Once only; the destructor runs it too.
    void ShutdownNetwork();

private:
    std::unique_ptr<HandleTable> tables_[kTableCount];
    // Single slots, destroyed between the decoder sessions and the talks.
    std::unique_ptr<CThreadAlarmListen> alarmListener_;
    std::unique_ptr<CThreadIceRecListen> recordListener_;
    std::unique_ptr<CThreadVLPRListen> plateListener_;
    CAlarmOutput alarmOutput_;
    bool networkStarted_ = false;
};

// The process-wide manager, null while not initialised.
CClientManager* Manager();
void SetManager(CClientManager* manager);

// Exports in flight. ForwardToManager counts itself in before it reads the manager; ZOVRA_Cleanup
// takes the manager away first (later exports fail with code 7), then waits for the exports that
// still had it before it destroys the manager.
class ExportInFlight {
public:
    ExportInFlight();
    ~ExportInFlight();
    ExportInFlight(const ExportInFlight&) = delete;
    ExportInFlight& operator=(const ExportInFlight&) = delete;
};
// Clears the manager pointer and returns what it held (null when another teardown took it).
CClientManager* TakeManager();
// Waits until no export is in flight.
void WaitForExportsInFlight();

}  // namespace zovra
