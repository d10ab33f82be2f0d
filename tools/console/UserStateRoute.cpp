// POST /api/users/NAME/disable, /api/users/NAME/enable.
#include "console/UserStateRoute.h"

#include <nlohmann/json.hpp>

#include "console/RouteReply.h"
#include "gateway/Payloads.h"

namespace console {

// Switches an account off or on through the store, then reads the user back to build the reply. A
// change is audited under the actor's name, while a repeated request skips the audit and still
// gets 200 with the current state.
HttpResponse SetUserState(Store& store, const std::string& actor, const std::string& name, bool disabled) {
    if (disabled && name == actor) return ErrorReply(409, "conflict", "an admin cannot disable their own account");
    SqlError error;
    // Taken once, so the disabling and its audit entry carry the same time.
    const int64_t now = gateway::NowUnixMs();
    switch (store.SetUserDisabled(name, disabled, now, &error)) {
    case UserStateResult::Done:
    case UserStateResult::Created:
        store.Audit(actor, disabled ? "user.disable" : "user.enable", name, now, &error);
        break;
    case UserStateResult::Unchanged: break;  // asked twice: the state is already what was asked for
    case UserStateResult::NotFound: return ErrorReply(404, "not_found", "no such user");
    case UserStateResult::LastAdmin: return ErrorReply(409, "last_admin", "the last enabled admin cannot be disabled");
    case UserStateResult::Failed: return ErrorReply(503, "store_unavailable", "the store cannot answer now; try again");
    }
    // Read back because SetUserDisabled returns only a result code; the role and the disabling
    // time must come from the stored row, which on Unchanged may predate now.
    std::optional<User> user = store.FindUser(name, &error);
    if (!user) return ErrorReply(503, "store_unavailable", "the store cannot answer now; try again");
    // A disabledMs of 0 gives disabled false and a null disabled_at.
    return JsonReply(200, {{"name", user->name},
                        {"role", user->role},
                        {"disabled", user->disabledMs != 0},
                        {"disabled_at", user->disabledMs != 0 ? nlohmann::json(gateway::IsoTime(user->disabledMs)) : nullptr}});
}

}  // namespace console
