// GET /api/cameras/ID/live.jpg: a camera's latest live picture, from memory (any authenticated role).
#pragma once

#include <string>

#include "console/ApiRoutes.h"
#include "console/LivePictures.h"

namespace console {

// pictures: nullptr on a console that takes no live pictures in (it answers 404).
HttpResponse LivePictureResponse(const LivePictures* pictures, const std::string& camera, int64_t nowMs);

}  // namespace console
