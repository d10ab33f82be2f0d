// docs/mqtt.md's payload examples have exactly the fields the gateway sends.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "gateway/Commands.h"
#include "gateway/Payloads.h"

namespace {

using nlohmann::json;

std::vector<json> DocumentedExamples() {
    std::ifstream file(std::string(ZOVRA_DOCS_DIR) + "/mqtt.md");
    std::stringstream text;
    text << file.rdbuf();
    std::vector<json> out;
    std::string doc = text.str();
    for (size_t at = 0; (at = doc.find("```json\n", at)) != std::string::npos;) {
        size_t end = doc.find("```", at + 8);
        out.push_back(json::parse(doc.substr(at + 8, end - at - 8)));
        at = end + 3;
    }
    return out;
}

std::set<std::string> Keys(const json& j) {
    std::set<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) {
        keys.insert(it.key());
        if (it->is_object()) {
            for (const std::string& inner : Keys(*it)) keys.insert(it.key() + "." + inner);
        }
    }
    return keys;
}

TEST(GatewayDocs, ExamplesMatchWhatIsSent) {
    std::vector<json> examples = DocumentedExamples();
    ASSERT_EQ(examples.size(), 8u);
    gateway::TrackEvent e;
    e.kind = gateway::TrackEvent::Kind::Update;
    e.trackId = "lobby-2000-1";
    e.current = 36.6f;
    gateway::TrackEvent end = e;
    end.kind = gateway::TrackEvent::Kind::End;
    end.reason = gateway::kEndOutOfView;
    const json sent[] = {
        gateway::StatePayload("gw-1", "lobby", 0, 2, 36.7f, false, 2),
        gateway::TrackPayload("id", "lobby", e, "mask:1"),
        gateway::TrackPayload("id", "lobby", end, "mask:1"),
        gateway::FeverPayload("id", "lobby", e, 37.3f),
        gateway::FaceEventPayload("id", "lobby", 2, 0, 3200, 0),
        gateway::AlarmPayload("id", "lobby", 2, 258, 1, 0, "192.0.2.10", 40112, 0),
    };
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Keys(examples[i]), Keys(sent[i])) << examples[i].dump();
    EXPECT_EQ(examples[3]["track_id"], examples[1]["track_id"]);
    // The end of a track found open after a crash has the fields of any end.
    EXPECT_EQ(Keys(gateway::CrashEndPayload("id", gateway::TrackPayload("id", "lobby", e, ""), 0)), Keys(sent[2]));
    EXPECT_EQ(Keys(gateway::StatePayload("gw-1", "lobby", 0, 0, 0, false, 0, false)), Keys(sent[0]));
    // Command results: the gateway adds camera and time to what RunCommand answers.
    json ok = gateway::RunCommand("faces", R"({"id": 3, "action": "count"})", -1, "");
    json bad = gateway::RunCommand("ptz", R"({"id": 6, "action": "somersault"})", 7, "");
    EXPECT_EQ(bad["error"], "bad_request");
    bad["camera"] = "lobby";
    bad["time"] = "";
    EXPECT_EQ(Keys(examples[7]), Keys(bad));
    EXPECT_EQ(examples[6]["ok"], true);
    EXPECT_EQ(ok["error"], "offline");  // login -1: the camera is away
}

}  // namespace
