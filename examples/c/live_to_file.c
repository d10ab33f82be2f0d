/* Live stream to a file: writes the camera's video frames (the raw-data stream, without frame
 * headers) to a file for a number of seconds.
 * Usage: live_to_file --camera ADDR [--port N] --user U --password P --output FILE [--seconds N] */
#include <stdatomic.h>
#include <time.h>

#include "example_common.h"

typedef struct Output {
    FILE* file;
    atomic_long bytes;
    atomic_int frames;
    atomic_bool failed;
} Output;

/* Runs on the stream's worker thread. */
static void OnFrame(int32_t stream, const ZOVRA_FrameInfo* info, const uint8_t* data, int32_t length, void* user) {
    (void)stream;
    Output* out = (Output*)user;
    if (info->mediaType != 1 || length <= 0) return; /* video only */
    if (fwrite(data, 1, (size_t)length, out->file) != (size_t)length) atomic_store(&out->failed, true);
    atomic_fetch_add(&out->bytes, length);
    atomic_fetch_add(&out->frames, 1);
}

int main(int argc, char** argv) {
    ExampleCamera cam = ExampleCameraOptions(argc, argv);
    const char* path = ExampleOption(argc, argv, "--output", NULL);
    const int seconds = atoi(ExampleOption(argc, argv, "--seconds", "2"));
    if (path == NULL) {
        fprintf(stderr, "usage: live_to_file --camera ADDR --user U --password P --output FILE [--seconds N]\n");
        return 2;
    }
    Output out;
    out.file = fopen(path, "wb");
    if (out.file == NULL) {
        perror(path);
        return 1;
    }
    atomic_init(&out.bytes, 0);
    atomic_init(&out.frames, 0);
    atomic_init(&out.failed, false);
    if (!ZOVRA_Init()) return ExampleFailed("ZOVRA_Init");
    const int32_t login = ZOVRA_Login(cam.address, cam.port, cam.user, cam.password, 0);
    if (login < 0) {
        ZOVRA_Cleanup();
        return ExampleFailed("ZOVRA_Login");
    }
    ZOVRA_ClientInfo request = {0, 0, 1};
    const int32_t stream = ZOVRA_StartRawData(login, &request, OnFrame, &out);
    if (stream < 0) {
        ZOVRA_Cleanup();
        return ExampleFailed("ZOVRA_StartRawData");
    }
    struct timespec wait = {seconds, 0};
    nanosleep(&wait, NULL);
    ZOVRA_StopRawData(stream); /* no callback runs after this returns */
    ZOVRA_Logout(login);
    ZOVRA_Cleanup();
    const int ok = fclose(out.file) == 0 && !atomic_load(&out.failed);
    printf("%d video frames, %ld bytes written to %s\n", atomic_load(&out.frames), atomic_load(&out.bytes), path);
    return ok ? 0 : 1;
}
