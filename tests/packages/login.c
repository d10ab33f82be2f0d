/* Logs in to a camera and out again with the installed library: zovra-login ADDR PORT. */
#include <stdio.h>
#include <stdlib.h>

#include <zovra.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: zovra-login ADDR PORT\n");
        return 2;
    }
    if (!ZOVRA_Init()) {
        fprintf(stderr, "ZOVRA_Init failed: %u\n", ZOVRA_GetLastError());
        return 1;
    }
    int32_t session = ZOVRA_Login(argv[1], (uint32_t)atoi(argv[2]), "admin", "", 0);
    if (session < 0) {
        fprintf(stderr, "ZOVRA_Login failed: %u\n", ZOVRA_GetLastError());
        ZOVRA_Cleanup();
        return 1;
    }
    printf("logged in: session %d\n", (int)session);
    ZOVRA_Logout(session);
    ZOVRA_Cleanup();
    return 0;
}
