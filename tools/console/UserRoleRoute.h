// POST /api/users/NAME/role {"role": ...} (admin): changes a user's role and keeps their password,
// so an admin need not learn or reset it; sessions and tokens act with the new role at once.
#pragma once

#include <string>

#include "console/ApiRoutes.h"
#include "console/Store.h"

namespace console {

HttpResponse ChangeUserRole(Store& store, const std::string& actor, const std::string& name, const std::string& body);

}  // namespace console
