// POST /api/users/NAME/disable and /enable (admin): a disabled user keeps their account, audit
// trail and API tokens but cannot log in, their sessions end and their tokens are refused until
// an admin enables them again.
#pragma once

#include <string>

#include "console/ApiRoutes.h"
#include "console/Store.h"

namespace console {

HttpResponse SetUserState(Store& store, const std::string& actor, const std::string& name, bool disabled);

}  // namespace console
