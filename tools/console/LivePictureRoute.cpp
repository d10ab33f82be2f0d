// GET /api/cameras/ID/live.jpg.
#include "console/LivePictureRoute.h"

#include <algorithm>

#include "console/RouteReply.h"
#include "gateway/Payloads.h"

namespace console {

HttpResponse LivePictureResponse(const LivePictures* pictures, const std::string& camera, int64_t nowMs) {
    std::optional<LivePicture> p = pictures != nullptr ? pictures->Find(camera) : std::nullopt;
    HttpResponse r = p ? HttpResponse() : ErrorReply(404, "not_found", "no live picture from this camera");
    // A new picture replaces this one within seconds: never from a cache.
    r.headers.push_back({"Cache-Control", "no-store"});
    if (!p) return r;
    r.contentType = "image/jpeg";
    r.body = *p->jpeg;
    r.headers.push_back({"X-Captured-At", gateway::IsoTime(p->capturedMs)});
    r.headers.push_back({"X-Picture-Version", std::to_string(p->version)});
    // On the console's clock, so a page need not trust its own.
    r.headers.push_back({"X-Picture-Age-Ms", std::to_string(std::max<int64_t>(0, nowMs - p->capturedMs))});
    return r;
}

}  // namespace console
