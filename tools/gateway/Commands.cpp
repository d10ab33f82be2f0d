// MQTT commands through the library's exports.
#include "gateway/Commands.h"

#include <cstring>
#include <map>

#include "common/ErrorNames.h"
#include "zovra.h"

namespace gateway {

namespace {

// Runs one MQTT command against a camera and builds its JSON answer. RunCommand parses the body,
// checks the name and the login, and hands over to Ptz, Faces or AlarmOut, which read their
// arguments through the field helpers and then call the library. A bad argument or a failed
// library call throws CommandError from wherever it is found, and RunCommand turns it into the
// "error" and "message" of the answer. Arguments are checked before the library is called, so a
// refused request does not reach the camera.
struct CommandError {
    std::string error;
    std::string message;
};

// Being noreturn lets callers such as Field and Faces end on it without a return value.
[[noreturn]] void Refuse(const std::string& message) { throw CommandError{"bad_request", message}; }

// The reference points into request, which must outlive it.
const nlohmann::json& Field(const nlohmann::json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end()) Refuse(std::string("missing \"") + key + "\"");
    return *it;
}

// Checks the range before callers cast to narrower types. 5.0 and "5" are refused, as neither is a
// JSON integer. A value from 2^63 up turns negative in get, so 18446744073709551615 becomes -1 and
// fails a low bound of 0.
int64_t IntField(const nlohmann::json& request, const char* key, int64_t low, int64_t high) {
    const nlohmann::json& v = Field(request, key);
    if (!v.is_number_integer()) Refuse(std::string("\"") + key + "\" must be an integer");
    int64_t n = v.get<int64_t>();
    if (n < low || n > high) Refuse(std::string("\"") + key + "\" must be " + std::to_string(low) + ".." + std::to_string(high));
    return n;
}

// The fallback is used only when the key is absent and is not checked against the range; a null
// value is refused.
int64_t IntOr(const nlohmann::json& request, const char* key, int64_t fallback, int64_t low, int64_t high) {
    return request.contains(key) ? IntField(request, key, low, high) : fallback;
}

// The limit counts UTF-8 bytes, not characters, because the text may be copied into fixed-size
// fields.
std::string TextField(const nlohmann::json& request, const char* key, size_t maxBytes) {
    const nlohmann::json& v = Field(request, key);
    if (!v.is_string()) Refuse(std::string("\"") + key + "\" must be a string");
    std::string text = v.get<std::string>();
    if (text.size() > maxBytes) Refuse(std::string("\"") + key + "\" is longer than " + std::to_string(maxBytes) + " bytes");
    return text;
}

// Call this straight after the failed call, before another library call can replace the last
// error.
[[noreturn]] void LibraryFailed() {
    uint32_t code = ZOVRA_GetLastError();
    throw CommandError{tools::ErrorName(code), "the camera refused or could not be reached"};
}

// The face calls return their error as a negative result, so the code is taken from there and not
// from ZOVRA_GetLastError. Zero and positive results pass.
void CheckFaceResult(int32_t result) {
    if (result < 0) throw CommandError{tools::FaceDbResultName(result), "face database operation failed"};
}

// PTZ: {"action": "up", "speed": 5} or {"command": 6, "param": 5}; "stop": true ends a movement.
nlohmann::json Ptz(const nlohmann::json& request, int32_t login) {
    // Maps each action to its command code and whether it is a stop.
    static const std::map<std::string, std::pair<uint32_t, bool>> kActions = {
        {"zoom-in", {0, false}},   {"zoom-out", {1, false}}, {"focus-near", {2, false}}, {"focus-far", {3, false}},
        {"iris-open", {4, false}}, {"iris-close", {5, false}}, {"up", {6, false}},       {"down", {7, false}},
        {"left", {8, false}},      {"right", {9, false}},     {"stop", {6, true}}};
    uint32_t command = 0;
    bool stop = false;
    // If a request has both "action" and "command", the action wins and "command" is not read.
    if (request.contains("action")) {
        std::string action = TextField(request, "action", 32);
        auto it = kActions.find(action);
        if (it == kActions.end()) Refuse("unknown PTZ action \"" + action + "\"");
        command = it->second.first;
        stop = it->second.second;
    } else {
        command = static_cast<uint32_t>(IntField(request, "command", 0, 255));
    }
    if (request.contains("stop")) {
        if (!request["stop"].is_boolean()) Refuse("\"stop\" must be true or false");
        // Either source can ask for a stop, and "stop": false does not undo the action "stop".
        // {"action": "left", "stop": true} gives command 8 with stop set.
        stop = stop || request["stop"].get<bool>();
    }
    const int32_t speed = static_cast<int32_t>(IntOr(request, "speed", 5, 0, 255));
    const uint32_t param2 = static_cast<uint32_t>(IntOr(request, "param2", 0, 0, 0xFFFFFFFFLL));
    const uint32_t channel = static_cast<uint32_t>(IntOr(request, "channel", 1, 0, 255));
    if (!ZOVRA_PTZControl(login, channel, command, speed, param2, stop ? 1 : 0)) LibraryFailed();
    return {{"command_code", command}, {"stop", stop}};
}

// Faces: {"action": "count"}, {"action": "delete", "face_id": 7},
// {"action": "add", "face_id": 7, "details": "Jane Doe", "extra": ""}.
nlohmann::json Faces(const nlohmann::json& request, int32_t login) {
    std::string action = TextField(request, "action", 32);
    if (action == "count") {
        int32_t count = ZOVRA_GetFDInfoCount(login);
        // A negative count is an error code, so it must be caught before it is reported as a
        // number of faces.
        CheckFaceResult(count);
        return {{"count", count}};
    }
    if (action == "delete") {
        uint32_t id = static_cast<uint32_t>(IntField(request, "face_id", 0, 0xFFFFFFFFLL));
        CheckFaceResult(ZOVRA_DelOneFDInfo(login, id));
        return {{"face_id", id}};
    }
    if (action == "add") {
        // Zeroed first, so texts shorter than their fields are followed by zeros.
        ZOVRA_FDInfo info{};
        info.faceId = static_cast<uint32_t>(IntField(request, "face_id", 0, 0xFFFFFFFFLL));
        // The limit is the size of the target field, which keeps the memcpy below inside it.
        std::string details = request.contains("details") ? TextField(request, "details", sizeof info.details) : "";
        std::string extra = request.contains("extra") ? TextField(request, "extra", sizeof info.extra) : "";
        std::memcpy(info.details, details.data(), details.size());
        std::memcpy(info.extra, extra.data(), extra.size());
        info.param1 = static_cast<uint32_t>(IntOr(request, "param1", 0, 0, 0xFFFFFFFFLL));
        info.param2 = static_cast<uint32_t>(IntOr(request, "param2", 0, 0, 0xFFFFFFFFLL));
        info.param3 = static_cast<uint32_t>(IntOr(request, "param3", 0, 0, 0xFFFFFFFFLL));
        CheckFaceResult(ZOVRA_AddOneFDInfo(login, &info));
        return {{"face_id", info.faceId}};
    }
    // Reached for any other action; nothing is returned because Refuse throws.
    Refuse("unknown faces action \"" + action + "\" (count, add, delete)");
}

// Alarm output: {"output": 1, "state": 1}; one datagram to the camera, no reply awaited.
nlohmann::json AlarmOut(const nlohmann::json& request, const std::string& address) {
    const uint32_t output = static_cast<uint32_t>(IntField(request, "output", 0, 255));
    const uint8_t state = static_cast<uint8_t>(IntField(request, "state", 0, 1));
    if (!ZOVRA_AlarmOutputControl(address.c_str(), output, state)) LibraryFailed();
    return {{"output", output}, {"state", state}};
}

}  // namespace

nlohmann::json RunCommand(const std::string& name, const std::string& request, int32_t loginHandle,
                          const std::string& cameraAddress) {
    nlohmann::json result{{"command", name}};
    // With exceptions turned off, bad JSON gives a discarded value, which is refused inside the
    // try like other bad input.
    nlohmann::json body = nlohmann::json::parse(request, nullptr, false);
    try {
        if (body.is_discarded() || !body.is_object()) Refuse("the payload is not a JSON object");
        // Copied before the remaining checks, so error answers carry the caller's id too.
        if (body.contains("id")) result["id"] = body["id"];
        if (name != "ptz" && name != "faces" && name != "alarm-out") Refuse("unknown command \"" + name + "\"");
        // alarm-out is let through without a login because it is sent to the camera's address. An
        // unknown name is reported first, even for a camera that is away.
        if (loginHandle < 0 && name != "alarm-out") throw CommandError{"offline", "the camera is not logged in"};
        nlohmann::json answer;
        if (name == "ptz") {
            answer = Ptz(body, loginHandle);
        } else if (name == "faces") {
            answer = Faces(body, loginHandle);
        } else {
            answer = AlarmOut(body, cameraAddress);
        }
        // Set only once the handler has returned, so a failed command has no "result".
        result["ok"] = true;
        result["result"] = answer;
    } catch (const CommandError& e) {
        result["ok"] = false;
        result["error"] = e.error;
        result["message"] = e.message;
    } catch (const nlohmann::json::exception& e) {
        result["ok"] = false;
        result["error"] = "bad_request";
        result["message"] = e.what();
    }
    return result;
}

}  // namespace gateway
