// POST /api/users/NAME/role.
#include "console/UserRoleRoute.h"

#include <nlohmann/json.hpp>

#include "console/RouteReply.h"
#include "gateway/Payloads.h"

namespace console {

// Checks run cheapest first: the body's shape, the role's spelling, then the caller against the
// target, so the store sees only one of three exact role names. Its answer picks the status, and
// an audit entry is written only after Done.
HttpResponse ChangeUserRole(Store& store, const std::string& actor, const std::string& name, const std::string& body) {
    // With exceptions off, malformed JSON comes back as a discarded value, tested next. The object
    // and key tests must precede doc["role"], since indexing a const object by an absent key is
    // undefined.
    const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("role") || !doc["role"].is_string()) {
        return ErrorReply(400, "bad_request", "send {\"role\": \"viewer\", \"operator\" or \"admin\"} as application/json");
    }
    const std::string role = doc["role"].get<std::string>();
    if (role != "viewer" && role != "operator" && role != "admin") return ErrorReply(400, "bad_request", "role: viewer, operator or admin");
    // The last admin could otherwise lock everyone out of user management.
    if (name == actor) return ErrorReply(409, "conflict", "an admin cannot change their own role");
    SqlError error;
    // The empty hash asks for a role change only, so an unknown name gives NotFound instead of a
    // new user.
    switch (store.UpdateUser({name, role, "", 0}, &error)) {
    case UserStateResult::Done: break;
    case UserStateResult::NotFound: return ErrorReply(404, "not_found", "no such user");
    case UserStateResult::LastAdmin: return ErrorReply(409, "last_admin", "the last enabled admin must stay an admin");
    default: return ErrorReply(503, "store_unavailable", "the store cannot answer now; try again");
    }
    store.Audit(actor, "user.update", name + " as " + role, gateway::NowUnixMs(), &error);
    return JsonReply(200, {{"name", name}, {"role", role}});
}

}  // namespace console
