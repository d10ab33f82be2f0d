// zovra-cli events: the record-event (TCP 7791) and plate (TCP 7795) listeners of this host,
// printing every message and, on request, saving its payload picture to a folder.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/EventSender.h"
#include "cli/Cli.h"
#include "cli/Json.h"
#include "zovra.h"

namespace {

// Listens on two ports and prints what arrives until the time is up. RunEvents stores the output
// settings, starts both listeners and then merely sleeps; the printing happens in the two
// callbacks, which number, optionally save and print each message. The callbacks share g_state,
// whose lock keeps counters and output lines whole when messages come together. With --sim, a
// local camera sends its messages only after both listeners are up.
const char kUsage[] =
    "[--seconds N] [--json] [--save-dir DIR] [--sim]\n"
    "           listens on TCP ports 7791 (record events) and 7795 (plates) of this host.\n"
    "           --save-dir: each payload is written to DIR as record-N.jpg or plate-N.jpg.\n"
    "           --sim: a built-in camera on loopback sends one record event and one plate";

// The callbacks hold the lock while they change the counters, write a file and print. RunEvents
// sets json and saveDir before any listener exists, so the callbacks see fixed values.
struct State {
    std::mutex lock;
    bool json = false;
    std::string saveDir;
    int records = 0;
    int plates = 0;
};
State g_state;

// The file name comes from a counter of our own, never from the camera's data.
std::string Save(const char* kind, int number, const uint8_t* payload, int32_t length) {
    if (g_state.saveDir.empty() || length <= 0) return "";
    const std::string path = g_state.saveDir + "/" + kind + "-" + std::to_string(number) + ".jpg";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return "";
    const bool ok = std::fwrite(payload, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
    // The file is closed first whatever fwrite returned. Both results count, since buffered data
    // may only fail to reach the disk at the close.
    return std::fclose(file) == 0 && ok ? path : "";
}

void OnRecord(const ZOVRA_AlarmSource* source, const ZOVRA_RecordEventInfo* info, const uint8_t* payload,
              int32_t length, void*) {
    std::lock_guard<std::mutex> guard(g_state.lock);
    // The number goes up for each message, saved or not, so record-3.jpg belongs to the third
    // record event even if the second had no payload.
    const int number = ++g_state.records;
    const std::string saved = Save("record", number, payload, length);
    // One object per line, so a reader can parse the stream as it arrives. The temporary strings
    // from JsonQuote live until the printf call has ended, so their c_str pointers stay valid.
    if (g_state.json) {
        std::printf("{\"event\":\"record\",\"ip\":%s,\"port\":%u,\"word0\":%u,\"word4\":%u,\"length\":%d,"
                    "\"entries\":[[%u,%u,%u],[%u,%u,%u],[%u,%u,%u]],\"saved\":%s}\n",
                    cli::JsonQuote(source->ip).c_str(), source->port, info->word0, info->word4, length,
                    info->entries[0].word0, info->entries[0].word28, info->entries[0].word32, info->entries[1].word0,
                    info->entries[1].word28, info->entries[1].word32, info->entries[2].word0, info->entries[2].word28,
                    info->entries[2].word32, saved.empty() ? "null" : cli::JsonQuote(saved).c_str());
    } else {
        std::printf("record event from %s:%u  %u %u  payload %d bytes%s%s\n", source->ip, source->port, info->word0,
                    info->word4, length, saved.empty() ? "" : "  saved to ", saved.c_str());
    }
    // Without the flush, output sent to a pipe or file could sit in the buffer while the command
    // waits for the next message.
    std::fflush(stdout);
}

void OnPlate(const ZOVRA_PlateInfo* info, const uint8_t* payload, int32_t length, void*) {
    std::lock_guard<std::mutex> guard(g_state.lock);
    // Plates have their own counter, so their file numbers run independently of the record events.
    const int number = ++g_state.plates;
    const std::string saved = Save("plate", number, payload, length);
    if (g_state.json) {
        std::printf("{\"event\":\"plate\",\"word0\":%u,\"word8\":%u,\"length\":%d,\"words16\":[%u,%u,%u],"
                    "\"saved\":%s}\n",
                    info->word0, info->word8, length, info->words16[0], info->words16[1], info->words16[2],
                    saved.empty() ? "null" : cli::JsonQuote(saved).c_str());
    } else {
        std::printf("plate result  %u %u  payload %d bytes%s%s\n", info->word0, info->word8, length,
                    saved.empty() ? "" : "  saved to ", saved.c_str());
    }
    std::fflush(stdout);
}

void SendSimulatedEvents(const camsim::CameraSim& sim) {
    camsim::EventSender camera(sim.AddressValue());
    // A tiny stand-in for a JPEG picture: start and end markers around some bytes.
    std::vector<uint8_t> picture = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 0xFF, 0xD9};
    const auto size = static_cast<uint32_t>(picture.size());
    // The record event goes first, and the || skips the plate message if that one fails. A failure
    // is only reported; it does not change the exit code of the command.
    if (!camera.SendMessage(camsim::EventSender::kRecordEventPort,
                            camsim::EventSender::RecordEventMessage(1, size, picture)) ||
        !camera.SendMessage(camsim::EventSender::kPlatePort, camsim::EventSender::PlateMessage(2, size, picture))) {
        std::fprintf(stderr, "zovra-cli events: the simulated camera could not connect\n");
    }
}

int RunEvents(const cli::Args& args) {
    g_state.json = args.Has("json");
    g_state.saveDir = args.Get("save-dir");
    long long seconds = args.GetInt("seconds", 0);
    if (seconds < 0) {
        std::fprintf(stderr, "usage: zovra-cli events %s\n", kUsage);
        return 2;
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    // Besides being the exit code, this gates the later steps: after a listener failure nothing is
    // simulated and the wait loop ends at once, yet the cleanup still runs.
    int rc = 0;
    if (!ZOVRA_StartIceRecListen(OnRecord, nullptr)) {
        cli::PrintFailure("the record-event listener (TCP port 7791)");
        rc = 1;
    } else if (!ZOVRA_StartVLPRListen(OnPlate, nullptr)) {
        cli::PrintFailure("the plate listener (TCP port 7795)");
        rc = 1;
    }
    // Created even without --sim, so the single Stop call below covers each path.
    camsim::CameraSim sim;
    if (rc == 0 && args.Has("sim")) {
        if (sim.Start()) {
            SendSimulatedEvents(sim);
        } else {
            std::fprintf(stderr, "zovra-cli events: cannot start the simulated camera on loopback\n");
        }
        // A simulated run without --seconds would otherwise wait forever, so it gets one second
        // for the messages to arrive.
        if (seconds == 0) seconds = 1;
    }
    const auto start = std::chrono::steady_clock::now();
    // Zero seconds means no time limit, and the process then runs until it is ended from outside.
    // The clock starts after the simulated messages have been sent, so sending does not use up the
    // time.
    while (rc == 0 && (seconds == 0 || std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ZOVRA_Cleanup();
    sim.Stop();
    return rc;
}

cli::CommandRegistrar registrar({"events", kUsage, "print the record events and plate results cameras send to this host",
                                 RunEvents, {"json", "sim"}});

}  // namespace
