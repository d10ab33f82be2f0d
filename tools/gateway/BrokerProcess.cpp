// Private mosquitto brokers.
#include "gateway/BrokerProcess.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/Socket.h"

namespace gateway {

namespace {

// A completed TCP connect within 200 ms is the whole test; no MQTT is exchanged.
bool Accepts(int port) {
    uint32_t ip = 0;
    zovra::platform::ParseIpv4("127.0.0.1", &ip);
    zovra::platform::Socket s =
        zovra::platform::ConnectTcp(ip, static_cast<uint16_t>(port), 200, zovra::platform::SocketScope::Unmanaged);
    return s.IsOpen();
}

// In a user namespace that maps only a few users (a test's private network, made by an ordinary
// user) mosquitto started as its root cannot drop to its own account: it must stay as it is.
bool InNarrowUserNamespace() {
    std::ifstream map("/proc/self/uid_map");
    unsigned long long inside = 0, outside = 0, count = 0;
    // Without a readable map, as on a system that has no /proc, the answer is false and the
    // configuration gets no user line.
    if (!(map >> inside >> outside >> count)) return false;
    // The map's fields are first id inside, first id outside and count. The full map "0 0
    // 4294967295" gives false, a single mapped user such as "0 1000 1" gives true.
    return !(inside == 0 && outside == 0 && count == 4294967295ull);
}

}  // namespace

// Binding to port 0 makes the system pick a free port, whose number is returned; 0 means failure.
// The port is not reserved for the caller, which is why Start tries again with another one.
int FreeLoopbackPort() {
    uint32_t ip = 0;
    zovra::platform::ParseIpv4("127.0.0.1", &ip);
    zovra::platform::Socket s = zovra::platform::Socket::CreateTcp(zovra::platform::SocketScope::Unmanaged);
    if (!s.IsOpen() || !s.Bind(ip, 0)) return 0;
    return s.LocalPort();
}

bool BrokerProcess::Available() { return !zovra::platform::FindProgram("mosquitto").empty(); }

// Writes a configuration, launches mosquitto and returns true only once the port accepts
// connections. *error is set only on failure. The folder then stays until Stop, so the log named
// in the last message can be read.
bool BrokerProcess::Start(const BrokerOptions& options, std::string* error) {
    if (!Available()) {
        *error = "mosquitto is not installed (Debian package 'mosquitto')";
        return false;
    }
    std::random_device rd;
    // The random number keeps the folders of brokers running side by side apart.
    folder_ = (std::filesystem::temp_directory_path() / ("zovra-broker-" + std::to_string(rd()))).string();
    std::filesystem::create_directories(folder_);
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = options.port != 0 ? options.port : FreeLoopbackPort();
        std::ofstream conf(folder_ + "/mosquitto.conf", std::ios::trunc);
        conf << "listener " << port_ << " 127.0.0.1\nset_tcp_nodelay true\n";
        if (!options.tlsCert.empty()) {
            conf << "cafile " << options.tlsCa << "\ncertfile " << options.tlsCert << "\nkeyfile " << options.tlsKey
                 << "\nrequire_certificate " << (options.requireCertificate ? "true" : "false") << "\n";
        }
        // Stop deletes only folder_, so messages persisted in a folder elsewhere remain for a
        // later Start.
        if (options.persistenceFolder.empty()) {
            conf << "persistence false\n";
        } else {
            conf << "persistence true\npersistence_location " << options.persistenceFolder << "/\n";
        }
        conf << "log_dest file " << folder_ << "/mosquitto.log\n";
        if (InNarrowUserNamespace()) conf << "user root\n";
        if (!options.user.empty()) {
            // mosquitto reads plain "user:password" lines only after hashing; the test account is
            // hashed with mosquitto_passwd -b so the broker accepts the file.
            std::string passwd = folder_ + "/passwd";
            // mosquitto_passwd -b updates an existing file, so an empty one must be there first;
            // truncating also drops the entry of an earlier attempt.
            std::ofstream(passwd, std::ios::trunc).close();
            zovra::platform::ChildProcess hash;
            if (!hash.Start({"mosquitto_passwd", "-b", passwd, options.user, options.password})) {
                *error = "mosquitto_passwd is not installed";
                return false;
            }
            // Waits up to about 2 seconds (200 times 10 ms) for the hash, since the broker reads
            // the password file as it starts.
            for (int i = 0; i < 200 && hash.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            conf << "allow_anonymous false\npassword_file " << passwd << "\n";
        } else {
            conf << "allow_anonymous true\n";
        }
        if (!options.bridgeHost.empty()) {
            // The port in the connection name tells several bridges to the same host apart. "both
            // 1" forwards in both directions at QoS 1.
            conf << "connection bridge-" << port_ << "\n"
                 << "address " << options.bridgeHost << ":" << options.bridgePort << "\n"
                 << "topic " << options.bridgePrefix << "/# both 1\n"
                 << "topic homeassistant/# both 1\n"
                 << "restart_timeout 1\n"
                 << "cleansession true\n";
        }
        // Flushes the buffered text to disk before the child process reads it.
        conf.close();
        if (!process_.Start({"mosquitto", "-c", folder_ + "/mosquitto.conf"}, folder_ + "/stdout.log")) {
            *error = "mosquitto could not be started";
            return false;
        }
        // Allows at least 3 seconds (300 times 10 ms) but ends early when the process has exited,
        // for example because its port was taken.
        for (int i = 0; i < 300; ++i) {
            if (Accepts(port_)) return true;
            if (!process_.Running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        process_.Stop(500);
        // A port the caller fixed gets a single attempt, as another round would only use the same
        // one.
        if (options.port != 0) break;
    }
    *error = "mosquitto did not start listening (see " + folder_ + "/mosquitto.log)";
    return false;
}

// The process goes first because its log and configuration live in the folder. The error_code
// overload keeps a failed removal from throwing, and the cleared name makes a second call skip the
// removal.
void BrokerProcess::Stop() {
    process_.Stop(1000);
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        folder_.clear();
    }
}

}  // namespace gateway
