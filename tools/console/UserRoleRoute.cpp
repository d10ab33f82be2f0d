// POST /api/users/NAME/role.
#include "console/UserRoleRoute.h"

#include <nlohmann/json.hpp>

#include "gateway/Payloads.h"

namespace console {

namespace {

HttpResponse Answer(int status, const nlohmann::json& body) {
    HttpResponse r;
    r.status = status;
    r.body = body.dump();
    return r;
}

HttpResponse Refuse(int status, const char* code, const std::string& message) {
    return Answer(status, {{"error", code}, {"message", message}});
}

}  // namespace

HttpResponse ChangeUserRole(Store& store, const std::string& actor, const std::string& name, const std::string& body) {
    const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("role") || !doc["role"].is_string()) {
        return Refuse(400, "bad_request", "send {\"role\": \"viewer\", \"operator\" or \"admin\"} as application/json");
    }
    const std::string role = doc["role"].get<std::string>();
    if (role != "viewer" && role != "operator" && role != "admin") return Refuse(400, "bad_request", "role: viewer, operator or admin");
    // The last admin could otherwise lock everyone out of user management.
    if (name == actor) return Refuse(409, "conflict", "an admin cannot change their own role");
    SqlError error;
    std::optional<User> user = store.FindUser(name, &error);
    if (!user) {
        return error.fault != SqlFault::None ? Refuse(503, "store_unavailable", "the store cannot answer now; try again")
                                             : Refuse(404, "not_found", "no such user");
    }
    user->role = role;
    if (!store.PutUser(*user, &error)) return Refuse(503, "store_unavailable", "the store cannot answer now; try again");
    store.Audit(actor, "user.update", name + " as " + role, gateway::NowUnixMs(), &error);
    return Answer(200, {{"name", name}, {"role", role}});
}

}  // namespace console
