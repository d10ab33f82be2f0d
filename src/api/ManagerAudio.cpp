// Manager operations of talk and audio-send channels.
#include <memory>
#include <new>

#include "api/CClientManager.h"
#include "api/CDeviceSession.h"
#include "audio/AudioChannel.h"
#include "audio/CAudioSender.h"
#include "audio/CThreadAudioEncode.h"
#include "core/LastError.h"

namespace zovra {

// Runs two kinds of outgoing audio channel, talk and audio send. A start looks up the login
// session, builds a channel from its address, port and credentials, opens it and stores it in a
// handle table. Sends find the channel by handle, and stops remove it from the table, which waits
// for sends in progress.
bool CClientManager::SetTalkParam(const ZOVRA_TalkParam* param) {
    if (param == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return false;
    }
    SetTalkParams(param->sampleRate, param->frameSize);
    return true;
}

int32_t CClientManager::StartTalk(int32_t loginHandle, uint32_t coderMode) {
    std::shared_ptr<CDeviceSession> session = FindSessionOrFail(loginHandle);
    if (session == nullptr) return -1;
    std::unique_ptr<CThreadAudioEncode> channel(new (std::nothrow) CThreadAudioEncode(
        session->Address(), session->Port(), session->User(), session->Password()));
    if (channel == nullptr || !channel->Valid() || !channel->HasThread()) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return -1;
    }
    session.reset();
    if (!channel->Open(TalkFrameSize(), static_cast<uint16_t>(coderMode & 0xFFFF))) return -1;
    channel->Start();
    return Table(TableId::Talks).Add(std::move(channel));
}

int32_t CClientManager::TalkSendPCM(int32_t talkHandle, const void* pcm, uint32_t bytes) {
    if (pcm == nullptr && bytes > 0) {
        SetLastError(ZOVRA_ERR_INVALID_PARAM);
        return -1;
    }
    auto channel = Table(TableId::Talks).Find<CThreadAudioEncode>(talkHandle);
    if (channel == nullptr) {
        SetLastError(ZOVRA_ERR_INVALID_HANDLE);
        return -1;
    }
    // Comes after the lookup, so an empty send on a bad handle still fails; with a live handle,
    // null and 0 bytes give 0.
    if (bytes == 0) return 0;
    // Whatever the channel takes is counted in a 32-bit result, so one call takes at most 2 GiB.
    const uint32_t offered = bytes > 0x7FFFFFFFu ? 0x7FFFFFFFu : bytes;
    return static_cast<int32_t>(channel->AppendPcm(static_cast<const uint8_t*>(pcm), offered));
}

bool CClientManager::StopTalk(int32_t talkHandle) { return Table(TableId::Talks).Remove(talkHandle); }

int32_t CClientManager::StartAudioSend(int32_t loginHandle) {
    std::shared_ptr<CDeviceSession> session = FindSessionOrFail(loginHandle);
    if (session == nullptr) return -1;
    std::unique_ptr<CAudioSender> sender(new (std::nothrow) CAudioSender(session->Address(), session->Port(),
                                                                          session->User(), session->Password()));
    if (sender == nullptr || !sender->Valid()) {
        SetLastError(ZOVRA_ERR_NO_MEMORY);
        return -1;
    }
    session.reset();
    if (!sender->Open()) return -1;
    return Table(TableId::AudioSends).Add(std::move(sender));
}

int32_t CClientManager::AudioSend(int32_t handle, const uint8_t* data, uint32_t length) {
    auto sender = Table(TableId::AudioSends).Find<CAudioSender>(handle);
    if (sender == nullptr) return -1;
    return sender->Send(data, length);
}

int32_t CClientManager::StopAudioSend(int32_t handle) {
    HandleTable& table = Table(TableId::AudioSends);
    // A send still running on another thread is woken first; the table then waits for it to return.
    if (auto sender = table.Find<CAudioSender>(handle)) sender->Abort();
    // The reference taken for Abort ended with the if statement; if it were still held here,
    // Remove would wait for its own caller. A second stop returns 0 again because the key stays in
    // the table.
    return table.Remove(handle) ? 0 : -1;
}

}  // namespace zovra
