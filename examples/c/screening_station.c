/* Screening station: runs the face-and-temperature push, prints every face at or above the fever
 * threshold and switches one of the camera's alarm outputs on at the first fever.
 * Usage: screening_station --camera ADDR [--port N] --user U --password P [--seconds N]
 *        [--threshold DEG_C] [--alarm-output N] */
#include <stdatomic.h>
#include <time.h>

#include "example_common.h"

typedef struct Station {
    float threshold;
    const char* address;
    uint32_t alarmOutput;
    atomic_int frames;
    atomic_int fevers;
} Station;

/* Runs on the push's reader thread: print and return quickly. */
static void OnResult(int32_t handle, const ZOVRA_FaceTempResult* result, void* user) {
    Station* station = (Station*)user;
    atomic_fetch_add(&station->frames, 1);
    for (int32_t i = 0; i < result->Count && i < ZOVRA_FACE_TEMP_MAX_FACES; ++i) {
        const ZOVRA_FaceTempEntry* face = &result->Entries[i];
        if (face->Temperature >= station->threshold) {
            const int first = atomic_fetch_add(&station->fevers, 1) == 0;
            printf("FEVER push %d track %llu %.1f C\n", handle, (unsigned long long)face->FaceId, face->Temperature);
            if (first) { /* one datagram, no reply awaited: quick enough for the callback */
                if (ZOVRA_AlarmOutputControl(station->address, station->alarmOutput, 1)) {
                    printf("alarm output %u switched on\n", station->alarmOutput);
                } else {
                    printf("alarm output %u: failed, last-error code %u\n", station->alarmOutput, ZOVRA_GetLastError());
                }
            }
            fflush(stdout);
        }
    }
}

int main(int argc, char** argv) {
    ExampleCamera cam = ExampleCameraOptions(argc, argv);
    const int seconds = atoi(ExampleOption(argc, argv, "--seconds", "3"));
    Station station;
    station.threshold = (float)atof(ExampleOption(argc, argv, "--threshold", "37.3"));
    station.address = cam.address;
    station.alarmOutput = (uint32_t)atoi(ExampleOption(argc, argv, "--alarm-output", "1"));
    atomic_init(&station.frames, 0);
    atomic_init(&station.fevers, 0);

    if (!ZOVRA_Init()) return ExampleFailed("ZOVRA_Init");
    const int32_t login = ZOVRA_Login(cam.address, cam.port, cam.user, cam.password, 0);
    if (login < 0) {
        ZOVRA_Cleanup();
        return ExampleFailed("ZOVRA_Login");
    }
    ZOVRA_FaceTempConfig config;
    memset(&config, 0, sizeof config);
    config.Mode = 2; /* raw measurement */
    const int32_t push = ZOVRA_StartFaceAndTemperaturePush(login, &config, OnResult, NULL, &station);
    if (push < 0) {
        ZOVRA_Cleanup();
        return ExampleFailed("ZOVRA_StartFaceAndTemperaturePush");
    }
    struct timespec wait = {seconds, 0};
    nanosleep(&wait, NULL);
    ZOVRA_StopFaceAndTemperaturePush(push);
    printf("%d frames, %d fever readings\n", atomic_load(&station.frames), atomic_load(&station.fevers));
    ZOVRA_Logout(login);
    ZOVRA_Cleanup();
    return 0;
}
