/* Shared option parsing of the C examples: --camera ADDR --port N --user U --password P. */
#ifndef EXAMPLE_COMMON_H
#define EXAMPLE_COMMON_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zovra.h"

typedef struct ExampleCamera {
    const char* address;
    unsigned port;
    const char* user;
    const char* password;
} ExampleCamera;

/* Returns the value after option name, or fallback. */
static inline const char* ExampleOption(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], name) == 0) return argv[i + 1];
    }
    return fallback;
}

static inline ExampleCamera ExampleCameraOptions(int argc, char** argv) {
    ExampleCamera c;
    c.address = ExampleOption(argc, argv, "--camera", "127.0.0.1");
    c.port = (unsigned)atoi(ExampleOption(argc, argv, "--port", "8091"));
    c.user = ExampleOption(argc, argv, "--user", "admin");
    c.password = ExampleOption(argc, argv, "--password", "");
    return c;
}

/* Prints what failed with the last-error code and returns 1 (the exit status). */
static inline int ExampleFailed(const char* what) {
    fprintf(stderr, "%s failed: last-error code %u\n", what, ZOVRA_GetLastError());
    return 1;
}

#endif
