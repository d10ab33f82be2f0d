/*
 * Initializes and cleans up the library, with a distinct exit code for each failure.
 */
#include <zovra.h>

int main(void) {
    if (!ZOVRA_Init()) return 1;
    return ZOVRA_Cleanup() ? 0 : 2;
}
