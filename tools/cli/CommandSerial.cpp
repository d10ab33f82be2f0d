// zovra-cli serial: sends bytes (or one settings command) through the camera's transparent
// serial channel and prints what comes back from the serial port.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/CameraSim.h"
#include "camsim/SerialPortService.h"
#include "cli/Cli.h"
#include "zovra.h"

namespace {

// Sends one message through a serial channel and dumps the bytes that come back. RunSerial turns
// the options into a kind and a data buffer, picks the real or the built-in camera, and then goes
// through initialise, log in, open, send, wait, close, log out and clean up in that order. Replies
// do not come back from the send: they arrive in OnData while RunSerial sleeps. Both print to
// standard output, so they share g_printLock.
const char kUsage[] =
    "(--hex \"01 02 ff\" | --text TEXT | --kind 0|1|2 [--value V --byte1 B --byte2 B --byte3 B])\n"
    "           [--serial-port N] [--wait MS] CAMERA\n"
    "           CAMERA: --camera ADDR [--port N] --user U --password P (the channel uses TCP port 90),\n"
    "           or --sim for the built-in camera, which echoes the data (port 90: needs root)";

// Collects the hex digits first and pairs them afterwards, so separators may stand anywhere: "01
// 02 ff" gives 1, 2, 255 and "0 1" gives 1. An odd number of digits is refused. Empty text
// succeeds with no bytes, and results are appended to out.
bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (c != ' ' && c != ':' && c != ',') {
            return false;
        }
    }
    if (digits.size() % 2 != 0) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        out->push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

// Keeps a reply dump and the "sent" line from mixing when the callback runs on a thread other than
// RunSerial's.
std::mutex g_printLock;

// Prints the bytes twice, in hex and then as text with dots for unprintable ones, under one lock
// so that a dump stays in one piece.
void OnData(uint32_t value, const uint8_t* data, uint32_t length, void*) {
    std::lock_guard<std::mutex> guard(g_printLock);
    std::printf("received value %u, %u bytes:", value, length);
    for (uint32_t i = 0; i < length; ++i) std::printf(" %02x", data[i]);
    std::printf("  |");
    for (uint32_t i = 0; i < length; ++i) std::putchar(std::isprint(data[i]) ? data[i] : '.');
    std::printf("|\n");
    std::fflush(stdout);
}

int Usage(const char* error) {
    std::fprintf(stderr, "zovra-cli serial: %s\nusage: zovra-cli serial %s\n", error, kUsage);
    return 2;
}

int RunSerial(const cli::Args& args) {
    // Kind 3 goes with free data from --hex or --text. Kinds 0 to 2 come from --kind and go out
    // with an empty data buffer, their content being in value and the three bytes. If several are
    // given, --hex wins over --text and --text over --kind.
    int32_t kind = 3;
    std::vector<uint8_t> data;
    if (args.Has("hex")) {
        if (!ParseHex(args.Get("hex"), &data)) return Usage("--hex takes pairs of hex digits");
    } else if (args.Has("text")) {
        const std::string text = args.Get("text");
        data.assign(text.begin(), text.end());
    } else if (args.Has("kind")) {
        kind = static_cast<int32_t>(args.GetInt("kind", -1));
        if (kind < 0 || kind > 2) return Usage("--kind takes 0, 1 or 2 (data goes with --hex or --text)");
    } else {
        return Usage("--hex, --text or --kind is required");
    }
    camsim::CameraSim sim;
    camsim::SerialPortService service(sim);
    // Echo is switched on before the camera starts, so with --sim the data sent is what comes
    // back.
    service.SetEcho(true);
    cli::CameraOptions camera;
    std::string error;
    if (args.Has("sim")) {
        if (!cli::StartSimulatedCamera(sim, &camera)) {
            std::fprintf(stderr, "zovra-cli serial: cannot start the simulated camera (port %u needs root)\n",
                         service.Port());
            return 1;
        }
    } else if (!cli::ParseCamera(args, &camera, &error)) {
        return Usage(error.c_str());
    }
    if (!ZOVRA_Init()) {
        cli::PrintFailure("initialisation");
        return 1;
    }
    int rc = 1;
    int32_t handle = cli::LoginOrReport(camera);
    if (handle >= 0) {
        const uint32_t serialPort = static_cast<uint32_t>(args.GetInt("serial-port", 1));
        // A failed open is reported but does not end the command, as the send below makes another
        // attempt.
        if (!ZOVRA_OpenTransparantSerialControl(handle, serialPort, OnData, nullptr)) {
            std::fprintf(stderr, "zovra-cli serial: the camera's serial channel (TCP port 90) did not answer; "
                                 "the send tries once more\n");
        }
        if (ZOVRA_SendTransparantSerialControl(
                handle, kind, static_cast<uint32_t>(args.GetInt("value", 0)),
                static_cast<uint8_t>(args.GetInt("byte1", 0)), static_cast<uint8_t>(args.GetInt("byte2", 0)),
                static_cast<uint8_t>(args.GetInt("byte3", 0)), data.data(), static_cast<uint32_t>(data.size()))) {
            {
                // The inner block releases the lock before the sleep. Held any longer, it would
                // block OnData for the whole wait and no reply could be printed.
                std::lock_guard<std::mutex> guard(g_printLock);
                std::printf("sent kind %d with %zu data bytes to serial port %u\n", kind, data.size(), serialPort);
                std::fflush(stdout);
            }
            // The channel has to stay open here, since this pause is the time in which replies can
            // arrive. Success means the send worked, whether or not anything came back.
            std::this_thread::sleep_for(std::chrono::milliseconds(args.GetInt("wait", 2000)));
            rc = 0;
        } else {
            cli::PrintFailure("the serial send");
        }
        // Reached after a failed open or send too. The channel is closed before the login it was
        // opened on ends.
        ZOVRA_CloseTransparantSerialControl(handle);
        ZOVRA_Logout(handle);
    }
    ZOVRA_Cleanup();
    sim.Stop();
    return rc;
}

// The option list holds just sim, the one option here that is read by presence and has no value.
cli::CommandRegistrar registrar({"serial", kUsage, "send bytes through the camera's serial port and print replies",
                                 RunSerial, {"sim"}});

}  // namespace
