// What the small route files answer with: a JSON body, or an error in the API's shape
// ({"error": CODE, "message": TEXT}).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "console/ApiRoutes.h"

namespace console {

inline HttpResponse JsonReply(int status, const nlohmann::json& body) {
    HttpResponse r;
    r.status = status;
    r.body = body.dump();
    return r;
}

inline HttpResponse ErrorReply(int status, const char* code, const std::string& message) {
    return JsonReply(status, {{"error", code}, {"message", message}});
}

}  // namespace console
