// GET /api/availability: the availability changes of cameras and gateways since a time (the
// operator's 24-hour timelines and reconnect counts).
#pragma once

#include <map>
#include <string>

#include "console/ApiRoutes.h"
#include "console/Store.h"

namespace console {

// q: "from" (ISO 8601 UTC or milliseconds since 1970; default 24 hours ago). Any authenticated role.
HttpResponse AvailabilityHistory(Store& store, const std::map<std::string, std::string>& q);

}  // namespace console
