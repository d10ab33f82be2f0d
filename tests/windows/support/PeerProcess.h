// Test helper, Windows build: the peer programs (the RTSP server, zovra-cli playback) are started
// only by tests that need an RTSP source, which skip here; these stand-ins never start anything.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class PeerProcess {
public:
    bool Start(const std::vector<std::string>&) { return false; }
    std::string ReadLine(int) { return {}; }
    bool Running() const { return false; }
    void Stop() {}
};

class RtspServerPeer {
public:
    bool Start(const std::string&, int, const std::string&, const std::string&, const std::vector<std::string>&) {
        return false;
    }
    void Stop() {}
    int Port() const { return 0; }
};

}  // namespace testsupport
