/* Discovery: searches the LAN for cameras (a broadcast from UDP port 7496 to ports 9985 and 9981)
 * and prints each one found. Run it only on a network you may search.
 * Usage: discover [--quiet-ms N] */
#include "example_common.h"

#define MAX_CAMERAS 64

int main(int argc, char** argv) {
    const unsigned quietMs = (unsigned)atoi(ExampleOption(argc, argv, "--quiet-ms", "1000"));
    static ZOVRA_LanSearchRecord records[MAX_CAMERAS]; /* zeroed: identity all zero means "none" */
    if (!ZOVRA_Init()) return ExampleFailed("ZOVRA_Init");
    if (!ZOVRA_Lan_Search(records, MAX_CAMERAS, quietMs)) {
        ZOVRA_Cleanup();
        return ExampleFailed("ZOVRA_Lan_Search");
    }
    int found = 0;
    for (; found < MAX_CAMERAS; ++found) {
        const ZOVRA_LanSearchRecord* r = &records[found];
        static const uint8_t none[6] = {0};
        if (memcmp(r->identity, none, sizeof none) == 0) break;
        printf("%02x:%02x:%02x:%02x:%02x:%02x at %u.%u.%u.%u (class %u)\n", r->identity[0], r->identity[1],
               r->identity[2], r->identity[3], r->identity[4], r->identity[5], r->address[0], r->address[1],
               r->address[2], r->address[3], r->deviceClass);
    }
    printf("%d cameras found\n", found);
    ZOVRA_Cleanup();
    return 0;
}
