// docs/mqtt.md's payload examples have exactly the fields the gateway sends; docs/gateway-config.md
// lists exactly the keys the parser knows, with examples it accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "gateway/Commands.h"
#include "gateway/GatewayConfig.h"
#include "gateway/Payloads.h"

namespace {

using nlohmann::json;

// Holds the documentation to the code in both directions. Examples cut out of the markdown are
// parsed and compared with what the payload builders, the command runner and the configuration
// parser give or accept. The payload test pairs examples with built payloads by their position in
// the document and compares field names through Keys, so values may differ. For the key tables,
// DocumentedKeys reads the rows and FileSetting turns each into a small configuration that is then
// parsed. The last test loads the example configuration from the source tree.
std::vector<json> DocumentedExamples() {
    std::ifstream file(std::string(ZOVRA_DOCS_DIR) + "/mqtt.md");
    std::stringstream text;
    text << file.rdbuf();
    std::vector<json> out;
    std::string doc = text.str();
    // The opening fence with its line break is 8 characters, so an example runs from at + 8 up to
    // the next fence of 3. An unreadable file gives an empty text and no examples, which the count
    // in the test catches; malformed JSON throws and fails the test.
    for (size_t at = 0; (at = doc.find("```json\n", at)) != std::string::npos;) {
        size_t end = doc.find("```", at + 8);
        out.push_back(json::parse(doc.substr(at + 8, end - at - 8)));
        at = end + 3;
    }
    return out;
}

// Goes down into nested objects and joins the names with dots: {"a": {"b": 1}} gives "a" and
// "a.b". An array counts by its own name alone.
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
    // The order in the document matters from here on: examples 0 to 5 pair with sent, 6 and 7 are
    // command results. A shorter list must stop the test here, before it is indexed.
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
    // The documented fever must name the track of the documented update, or a reader could not see
    // how the two belong together.
    EXPECT_EQ(examples[3]["track_id"], examples[1]["track_id"]);
    // The end of a track found open after a crash has the fields of any end.
    EXPECT_EQ(Keys(gateway::CrashEndPayload("id", gateway::TrackPayload("id", "lobby", e, ""), 0)), Keys(sent[2]));
    // The state with its last argument false must keep the same fields, so that subscribers find
    // each name in both forms.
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

namespace {

// One table row: the dotted key and its example as TOML text, both without backticks.
struct DocumentedKey {
    std::string key, example;
};

// The rows of docs/gateway-config.md's key tables: "| `camera.push.mode` | type | default | `example` | ...".
std::vector<DocumentedKey> DocumentedKeys() {
    std::ifstream file(std::string(ZOVRA_DOCS_DIR) + "/gateway-config.md");
    std::vector<DocumentedKey> out;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        // Dropping the leading bar makes cells[0] the key and cells[3] the example. A closing bar
        // adds no cell of its own, so a row needs five columns to count.
        std::stringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
        if (cells.size() < 5) continue;
        // Takes what lies between the first and the last backtick. With none or a single one the
        // result is empty, which drops a key and fails the test for an example.
        auto code = [](const std::string& cell) {
            size_t a = cell.find('`'), b = cell.rfind('`');
            return a == std::string::npos || a == b ? std::string() : cell.substr(a + 1, b - a - 1);
        };
        const std::string key = code(cells[0]);
        if (key.find('.') == std::string::npos || key.find("zovra_") == 0) continue;  // the metrics table
        out.push_back({key, code(cells[3])});
    }
    return out;
}

// A file that sets the key to its example, with what its table needs besides.
std::string FileSetting(const std::string& key, const std::string& value) {
    // The number of parts decides the form. gateway.id becomes "id = value" under [gateway],
    // camera.push.mode becomes "push = { mode = value }" under [[camera]]. The value is pasted
    // unchanged, so an example has to carry its own quotes.
    std::vector<std::string> path;
    std::stringstream parts(key);
    for (std::string part; std::getline(parts, part, '.');) path.push_back(part);
    // A client certificate goes with a CA.
    const std::string also = path.size() == 3 && path[1] == "tls" && path[2] != "ca" ? "ca = \"/dev/null\", " : "";
    std::string assignment =
        path.size() == 2 ? path[1] + " = " + value : path[1] + " = { " + also + path[2] + " = " + value + " }";
    if (path[0] == "camera") {
        std::string text = "[[camera]]\n";
        for (const char* required : {"id = \"c\"", "address = \"127.0.0.1\"", "user = \"u\""}) {
            // Leaves out the required line that the assignment sets itself, since TOML refuses a
            // key defined twice: for camera.user the line with "u" is skipped. The added space
            // makes it a match of the whole name.
            if (std::string(required).rfind(path[1] + " ", 0) != 0) text += std::string(required) + "\n";
        }
        return text + assignment + "\n";
    }
    std::string text = "[" + path[0] + "]\n" + assignment + "\n";
    if (path[0] == "broker" && path[1] != "host") text += "host = \"127.0.0.1\"\n";
    if (key == "broker.password" || key == "broker.password_env") text += "username = \"u\"\n";
    return text;
}

TEST(GatewayDocs, ConfigurationReferenceListsEveryKeyAndItsExamplesAreAccepted) {
    const std::vector<DocumentedKey> documented = DocumentedKeys();
    std::set<std::string> names;
    for (const DocumentedKey& d : documented) names.insert(d.key);
    for (const auto& [table, keys] : gateway::ConfigKeys()) {
        for (const std::string& key : keys) {
            if (table.empty()) continue;  // the tables themselves: their sections
            EXPECT_EQ(names.count(table + "." + key), 1u) << table + "." + key << " is not documented";
        }
    }
    for (const DocumentedKey& d : documented) {
        SCOPED_TRACE(d.key + " = " + d.example);
        // Split at the last dot: camera.push.mode is the leaf mode of the table camera.push. An
        // unknown table must stop the test before at() throws for it.
        std::string table = d.key.substr(0, d.key.rfind('.'));
        const std::string leaf = d.key.substr(d.key.rfind('.') + 1);
        ASSERT_EQ(gateway::ConfigKeys().count(table), 1u) << "no such table";
        EXPECT_EQ(gateway::ConfigKeys().at(table).count(leaf), 1u) << "documented but unknown to the parser";
        ASSERT_FALSE(d.example.empty());
        gateway::ConfigError error;
        // Stands in for the environment, so examples that name a variable resolve whatever is set
        // on the machine.
        const auto any = [](const std::string&) { return std::optional<std::string>("x"); };
        auto config = gateway::ParseConfig(FileSetting(d.key, d.example), "t.toml", any, &error);
        // File examples name files of the target host; that they are checked is enough here.
        if (!config) {
            // Two refusals pass: a file that is not there, and a certificate without its key or
            // the reverse, which a file setting one key cannot avoid.
            EXPECT_TRUE(error.message.find("cannot read") != std::string::npos ||
                        error.message.find("cert and key go together") != std::string::npos)
                << error.message;
        }
    }
}

TEST(GatewayDocs, TheExampleConfigurationIsAccepted) {
    gateway::ConfigError error;
    auto config = gateway::LoadConfig(std::string(ZOVRA_SOURCE_DIR) + "/tools/gateway/gateway.example.toml",
                                      gateway::ProcessEnv, &error);
    ASSERT_TRUE(config) << error.message;
    EXPECT_FALSE(config->cameras.empty());
}

}  // namespace
