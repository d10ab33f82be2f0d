// camsim program: runs the simulated camera on a loopback address until standard input closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "camsim/CameraSim.h"
#include "camsim/PtzCapture.h"
#include "camsim/SerialPortService.h"

static void Usage() {
    std::fprintf(stderr,
                 "usage: camsim [--address 127.0.0.N] [--port N] [--login accept|result1|result2|wrongtype|short|noreply|close]\n"
                 "              [--serial-port N]  (serial channel service, echoing data; default 90, 0: off)\n"
                 "Runs a simulated camera until standard input is closed (Ctrl-D).\n");
}

int main(int argc, char** argv) {
    uint32_t address = 0;
    uint16_t port = 8091;
    camsim::LoginMode mode = camsim::LoginMode::Accept;
    long serialPort = camsim::SerialPortService::kDefaultPort;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--address" && value) {
            if (!zovra::platform::ParseIpv4(value, &address)) {
                std::fprintf(stderr, "camsim: not a dotted IPv4 address: %s\n", value);
                return 2;
            }
            ++i;
        } else if (arg == "--port" && value) {
            port = static_cast<uint16_t>(std::atoi(value));
            ++i;
        } else if (arg == "--serial-port" && value) {
            serialPort = std::atol(value);
            if (serialPort < 0 || serialPort > 65535) {
                Usage();
                return 2;
            }
            ++i;
        } else if (arg == "--login" && value) {
            std::string m = value;
            ++i;
            if (m == "accept") mode = camsim::LoginMode::Accept;
            else if (m == "result1") mode = camsim::LoginMode::Result1;
            else if (m == "result2") mode = camsim::LoginMode::Result2;
            else if (m == "wrongtype") mode = camsim::LoginMode::WrongType;
            else if (m == "short") mode = camsim::LoginMode::ShortReply;
            else if (m == "noreply") mode = camsim::LoginMode::NoReply;
            else if (m == "close") mode = camsim::LoginMode::CloseAtOnce;
            else { Usage(); return 2; }
        } else {
            Usage();
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }
    const bool serialPortGiven = serialPort != camsim::SerialPortService::kDefaultPort;
    std::unique_ptr<camsim::CameraSim> sim;
    std::unique_ptr<camsim::PtzCapture> ptz;
    std::unique_ptr<camsim::SerialPortService> serial;
    auto start = [&](long servicePort) {
        serial.reset();
        ptz.reset();
        sim = std::make_unique<camsim::CameraSim>();
        sim->SetLoginMode(mode);
        ptz = std::make_unique<camsim::PtzCapture>(*sim, [](const camsim::Packet& packet) {
            std::printf("PTZ packet type %u:", packet.type);
            for (uint8_t b : packet.bytes) std::printf(" %02x", b);
            std::printf("\n");
            std::fflush(stdout);
        });
        if (servicePort != 0) {
            serial = std::make_unique<camsim::SerialPortService>(*sim, static_cast<uint16_t>(servicePort));
            serial->SetEcho(true);
        }
        return sim->Start(address, port);
    };
    bool started = start(serialPort);
    if (!started && serialPort != 0 && !serialPortGiven) {
        // Port 90 needs root; without it, serve everything else.
        std::fprintf(stderr, "camsim: serial channel service off (port %ld needs root; see --serial-port)\n",
                     serialPort);
        started = start(0);
    }
    if (!started) {
        std::fprintf(stderr, "camsim: cannot listen on the requested address and ports\n");
        return 1;
    }
    std::printf("camsim listening on %s:%u (INF)\n", sim->Address().c_str(), sim->InfPort());
    if (serial) std::printf("serial channel service on port %u\n", serial->Port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    sim->Stop();
    return 0;
}
