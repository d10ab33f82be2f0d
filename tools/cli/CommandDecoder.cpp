// zovra-cli decoder: reads or sets the configuration of a decoder device over its login connection.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/DecoderService.h"
#include "camsim/DeviceAnswerService.h"
#include "cli/Cli.h"
#include "core/ByteOrder.h"
#include "platform/Socket.h"
#include "zovra.h"

namespace {

// Reads a decoder's configuration and prints it, or builds a payload from the options and sends
// it. RunDecoder checks and encodes the payload first, so bad input ends before a camera or the
// library is started. The camera step then picks the built-in decoder or the given address and
// initialises the library, and one login carries the single read or write. Logout and cleanup
// follow on success and failure alike.
const char kUsage[] =
    "get|set CAMERA [--json]\n"
    "           set: --command 0 --hex BYTES (a 136-byte record as sent) | --command 1 --value N |\n"
    "                --command 2 --network ADDR/MASK/GATEWAY | --command 3 (the fixed command)\n"
    "           CAMERA: --camera ADDR [--port N] --user U --password P, or --sim for a built-in decoder";

// Also passed to PrepareCameraAndInit as its usage callback, so bad camera options end with exit
// code 2 like the errors found here.
int Usage(const char* error) {
    std::fprintf(stderr, "zovra-cli decoder: %s\nusage: zovra-cli decoder %s\n", error, kUsage);
    return 2;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
    std::string digits;
    for (char c : text) {
        // The cast matters because isxdigit is undefined for negative values, which a plain char
        // can hold.
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (c != ' ' && c != ':') {
            return false;
        }
    }
    // Separators are dropped before pairing, so "01:ff" and "0 1ff" both give the bytes 1 and 255,
    // while "01:f" is refused. Empty text succeeds with no bytes; the caller's size check catches
    // that.
    if (digits.size() % 2 != 0) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        out->push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

// "a.b.c.d/m.m.m.m/g.g.g.g" into the 20-byte settings (the last 8 bytes zero).
bool ParseNetwork(const std::string& text, std::vector<uint8_t>* out) {
    out->assign(20, 0);
    size_t start = 0;
    for (int part = 0; part < 3; ++part) {
        size_t end = text.find('/', start);
        // A slash must follow the first two parts and must not follow the third, so both "a/b" and
        // "a/b/c/d" are refused.
        if ((part < 2) != (end != std::string::npos)) return false;
        uint32_t ip = 0;
        if (!zovra::platform::ParseIpv4(text.substr(start, end - start).c_str(), &ip)) return false;
        // The address lands at offset 0, the mask at 4 and the gateway at 8.
        zovra::store_be32(out->data() + 4 * part, ip);
        // After the third part end is npos and this wraps to 0, but the loop ends there and start
        // is not used again.
        start = end + 1;
    }
    return true;
}

// The built-in decoder: a camera with the configuration channel, answering the type query.
struct SimDecoder {
    // Must stay the first member: decoder is constructed from it and has to be destroyed before
    // it.
    camsim::CameraSim sim;
    camsim::DecoderService decoder{sim};
    camsim::DeviceAnswerService device;
    bool Start(cli::CameraOptions* camera) {
        decoder.SetConfigPayload(camsim::DecoderService::ConfigPayload(2, 3, 0));
        camsim::DeviceIdentity identity;
        identity.deviceType = 0x20009;
        device.SetIdentity(identity);
        // The camera starts first because the device service is started on its address; if the
        // camera fails, the service is not started.
        return cli::StartSimulatedCamera(sim, camera) && device.Start(sim.AddressValue());
    }
};

void PrintConfig(const uint8_t* buffer, uint32_t length, bool json) {
    // Byte 1 counts the 4-byte items that start at offset 72, and byte 2 counts the 136-byte
    // records right behind them. With 2 items and 3 records, the items are at 72 and 76 and the
    // records at 80, 216 and 352.
    const unsigned items = buffer[1];
    const unsigned records = buffer[2];
    if (json) {
        std::printf("{\"length\": %u, \"status\": %u, \"items\": [", length, buffer[3]);
        for (unsigned i = 0; i < items; ++i) std::printf("%s%u", i ? ", " : "", zovra::load_be32(buffer + 72 + 4 * i));
        std::printf("], \"records\": [");
        for (unsigned i = 0; i < records; ++i) {
            uint32_t first = 0;
            // Copied in host order, unlike the big-endian items, which matches the host order used
            // for a record's first number when setting. memcpy avoids an unaligned read.
            std::memcpy(&first, buffer + 72 + 4 * items + 136 * i, sizeof first);
            std::printf("%s%u", i ? ", " : "", first);
        }
        std::printf("]}\n");
        return;
    }
    std::printf("configuration: %u bytes, status %u, %u items, %u records\n", length, buffer[3], items, records);
    for (unsigned i = 0; i < items; ++i) std::printf("  item %u: %u\n", i, zovra::load_be32(buffer + 72 + 4 * i));
    for (unsigned i = 0; i < records; ++i) {
        uint32_t first = 0;
        std::memcpy(&first, buffer + 72 + 4 * items + 136 * i, sizeof first);
        std::printf("  record %u: first number 0x%08x\n", i, first);
    }
}

int RunDecoder(const cli::Args& args) {
    if (args.positional.size() != 1 || (args.positional[0] != "get" && args.positional[0] != "set")) {
        return Usage("get or set is required");
    }
    const bool get = args.positional[0] == "get";
    // For set, a missing --command becomes -1 and falls through to the "0 to 3" error; get
    // defaults to 0.
    const long long command = args.GetInt("command", get ? 0 : -1);
    std::vector<uint8_t> payload;
    if (!get) {
        if (command == 0) {
            if (!ParseHex(args.Get("hex"), &payload) || payload.size() != 136) {
                return Usage("--command 0 takes --hex with 136 bytes");
            }
            // The record's first number goes on the wire big-endian; the library takes it in host order.
            const uint32_t first = zovra::load_be32(payload.data());
            // With input starting 00 00 00 05, first is 5, and a little-endian host stores it back
            // as 05 00 00 00. The other 132 bytes stay as given.
            std::memcpy(payload.data(), &first, sizeof first);
        } else if (command == 1) {
            if (!args.Has("value")) return Usage("--command 1 takes --value N");
            const uint32_t value = static_cast<uint32_t>(args.GetInt("value", 0));
            payload.resize(4);
            std::memcpy(payload.data(), &value, sizeof value);
        } else if (command == 2) {
            if (!ParseNetwork(args.Get("network"), &payload)) return Usage("--command 2 takes --network ADDR/MASK/GATEWAY");
        } else if (command != 3) {
            return Usage("--command takes 0 to 3");
        }
    }
    // Declared out here so the built-in decoder, created only for --sim, outlives the lambda and
    // is destroyed on return, after logout and cleanup.
    std::unique_ptr<SimDecoder> simulated;
    cli::CameraOptions camera;
    auto startSim = [&](cli::CameraOptions* out) {
        simulated = std::make_unique<SimDecoder>();
        return simulated->Start(out);
    };
    if (int rc = cli::PrepareCameraAndInit(args, "decoder", startSim, Usage, &camera); rc != 0) return rc;
    int rc = 1;
    int32_t handle = ZOVRA_LoginDec(camera.address.c_str(), camera.port, camera.user.c_str(), camera.password.c_str(),
                                    nullptr);
    if (handle < 0) {
        cli::PrintFailure("the decoder login");
    } else if (get) {
        std::vector<uint8_t> buffer(4096);
        uint32_t length = 0;
        if (ZOVRA_GetDeviceConfig(handle, static_cast<uint32_t>(command), 0, buffer.data(),
                                  static_cast<uint32_t>(buffer.size()), &length)) {
            PrintConfig(buffer.data(), length, args.Has("json"));
            rc = 0;
        } else {
            cli::PrintFailure("the configuration read");
        }
    } else if (ZOVRA_SetDeviceConfig(handle, static_cast<uint32_t>(command), 0, payload.empty() ? nullptr : payload.data(),
                                     static_cast<uint32_t>(payload.size()))) {
        if (args.Has("json")) {
            std::printf("{\"command\": %lld, \"result\": \"ok\"}\n", command);
        } else {
            std::printf("command %lld accepted by the decoder\n", command);
        }
        rc = 0;
    } else {
        cli::PrintFailure("the configuration command");
    }
    // A failed login leaves nothing to log out of, but the library was initialised and still needs
    // its cleanup.
    if (handle >= 0) ZOVRA_LogoutDec(handle);
    ZOVRA_Cleanup();
    return rc;
}

cli::CommandRegistrar registrar({"decoder", kUsage, "read or set a decoder device's configuration", RunDecoder,
                                 {"sim", "json"}});

}  // namespace
