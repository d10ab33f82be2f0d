// Manager operations of the PTZ exports: find the session, then queue on its PTZ worker. A queue
// that fails for any other reason than a bad argument could not copy the command: code 3.
#include "api/CClientManager.h"
#include "api/CDeviceSession.h"
#include "core/CThreadPtz.h"
#include "core/LastError.h"

namespace zovra {

namespace {

// Places camera movement commands on a worker's queue, so true means accepted for sending rather
// than carried out. The worker is reached only inside the lambda handed to the session's
// PtzCommand, which answers with a single bool. Where that bool could also mean a bad argument,
// the lambda records this in a local flag that is tested first. Refuse sets the code and returns
// false, so it can end a return expression.
bool Refuse(uint32_t code) {
    SetLastError(code);
    return false;
}

}  // namespace

bool CClientManager::PTZControl(int32_t loginHandle, uint32_t channel, uint32_t command, int32_t param1,
                                uint32_t param2, uint8_t stop) {
    auto session = FindSession(loginHandle);
    if (session == nullptr) return Refuse(ZOVRA_ERR_INVALID_HANDLE);
    bool badCommand = false;
    bool queued = session->PtzCommand(channel, [&](CThreadPtz& worker) {
        // The range is tested inside the lambda, so the flag is set only if PtzCommand runs it.
        // The highest accepted command is kPtzLastCommand itself.
        if (command > kPtzLastCommand) {
            badCommand = true;
            return false;
        }
        return worker.QueueControl(command, param1, param2, stop);
    });
    if (badCommand) return Refuse(ZOVRA_ERR_INVALID_PARAM);
    // When queued is true the right side is not evaluated, so the last error stays untouched.
    return queued || Refuse(ZOVRA_ERR_NO_MEMORY);
}

bool CClientManager::PTZSelZoomIn(int32_t loginHandle, uint32_t channel, const ZOVRA_PtzRect* first,
                                  const ZOVRA_PtzRect* second, const ZOVRA_PtzZoomParam* param) {
    auto session = FindSession(loginHandle);
    if (session == nullptr) return Refuse(ZOVRA_ERR_INVALID_HANDLE);
    // The login is checked before the pointers: an unknown login with a null rectangle reports
    // ZOVRA_ERR_INVALID_HANDLE.
    if (first == nullptr || second == nullptr || param == nullptr) return Refuse(ZOVRA_ERR_INVALID_PARAM);
    // The corners are flattened in the order x1, y1, x2, y2; both rectangles must use the same
    // order.
    const int32_t r1[4] = {first->x1, first->y1, first->x2, first->y2};
    const int32_t r2[4] = {second->x1, second->y1, second->x2, second->y2};
    const PtzZoomParams params{param->a, param->b, param->c};
    return session->PtzCommand(channel, [&](CThreadPtz& worker) { return worker.QueueAreaZoom(r1, r2, params); }) ||
           Refuse(ZOVRA_ERR_NO_MEMORY);
}

bool CClientManager::PTZVectorControl(int32_t loginHandle, uint32_t channel, const ZOVRA_PtzPoint* from,
                                      const ZOVRA_PtzPoint* to, const ZOVRA_PtzRect* area) {
    auto session = FindSession(loginHandle);
    if (session == nullptr) return Refuse(ZOVRA_ERR_INVALID_HANDLE);
    if (from == nullptr || to == nullptr || area == nullptr) return Refuse(ZOVRA_ERR_INVALID_PARAM);
    const int32_t extent[4] = {area->x1, area->y1, area->x2, area->y2};
    bool zeroArea = false;
    bool queued = session->PtzCommand(channel, [&](CThreadPtz& worker) {
        // A false from QueueVector is reported as a bad argument, unlike a false from QueueControl
        // or QueueAreaZoom, which ends as ZOVRA_ERR_NO_MEMORY.
        if (!worker.QueueVector(from->x, from->y, to->x, to->y, extent)) {
            zeroArea = true;
            return false;
        }
        return true;
    });
    if (zeroArea) return Refuse(ZOVRA_ERR_INVALID_PARAM);
    return queued || Refuse(ZOVRA_ERR_NO_MEMORY);
}

}  // namespace zovra
