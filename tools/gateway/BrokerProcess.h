// A private mosquitto broker on a free loopback port, for the gateway's demo and its tests: an
// optional password file, an optional bridge to another broker, optional TLS.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"

namespace gateway {

struct BrokerOptions {
    std::string user;      // with password: only this account may connect
    std::string password;
    std::string bridgeHost;  // bridge every "PREFIX/#" topic both ways to this broker
    int bridgePort = 0;
    std::string bridgePrefix = "zovra";
    int port = 0;  // 0: a free port is picked
    std::string persistenceFolder;  // sessions and queued messages kept here across restarts
    // TLS on the listener: the CA clients' certificates chain to, the broker's certificate and key;
    // with requireCertificate a client must show a certificate of that CA.
    std::string tlsCa, tlsCert, tlsKey;
    bool requireCertificate = false;
};

class BrokerProcess {
public:
    BrokerProcess() = default;
    ~BrokerProcess() { Stop(); }
    // Starts mosquitto and waits until it accepts connections; false and *error when it cannot.
    bool Start(const BrokerOptions& options, std::string* error);
    void Stop();
    bool Running() { return process_.Running(); }
    int Port() const { return port_; }
    const std::string& Folder() const { return folder_; }
    static bool Available();

private:
    zovra::platform::ChildProcess process_;
    int port_ = 0;
    std::string folder_;
};

// A free TCP port on 127.0.0.1 (bound, read and released).
int FreeLoopbackPort();

}  // namespace gateway
