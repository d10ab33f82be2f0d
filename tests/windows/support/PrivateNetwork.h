// Test helper, Windows build: there are no network namespaces to enter, so tests that must bind the
// host's fixed ports skip, unless the whole Windows suite already runs inside a private network
// namespace of its own (ZOVRA_PRIVATE_NETWORK=1, set by the runner that made it).
#pragma once

#include <cstdlib>
#include <string>

// Windows has no root: tests that ask take the unprivileged path.
inline unsigned geteuid() { return 1000; }

namespace testsupport {

inline std::string EnterPrivateNetwork() {
    const char* ready = std::getenv("ZOVRA_PRIVATE_NETWORK");
    if (ready != nullptr && std::string(ready) == "1") return {};
    return "needs a private network namespace for the fixed ports: none on Windows";
}

}  // namespace testsupport
