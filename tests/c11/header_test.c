/* The public header compiles as strict C11 and the shared library links and runs from C. */
#include "zovra.h"

#include <stdio.h>

int main(void) {
    if (ZOVRA_Init() != true) return 1;
    if (ZOVRA_Login("", 8091, "u", "p", 0) != -1 || ZOVRA_GetLastError() != ZOVRA_ERR_INVALID_PARAM) return 2;
    if (!ZOVRA_Cleanup()) return 3;
    if (ZOVRA_Cleanup() || ZOVRA_GetLastError() != ZOVRA_ERR_NOT_INIT) return 4;
    puts("ok");
    return 0;
}
