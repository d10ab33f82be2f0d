/* Face enrolment: imports the JPEGs listed in a CSV file (lines "file,face_id,name", a header
 * line allowed) into the camera's face database over one import connection.
 * Usage: enrol_faces --camera ADDR [--port N] --user U --password P --folder DIR --csv FILE */
#include "example_common.h"

/* Finds the length by seeking to the end, then reads the file in one go. Returns a buffer the
   caller must free, or NULL if any step fails; an empty file also gives NULL. The size is
   meaningful only with a non-NULL result. */
static unsigned char* ReadFile(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    unsigned char* data = NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = malloc((size_t)*size);
        if (data != NULL && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    return data;
}

int main(int argc, char** argv) {
    ExampleCamera cam = ExampleCameraOptions(argc, argv);
    const char* folder = ExampleOption(argc, argv, "--folder", ".");
    const char* csvPath = ExampleOption(argc, argv, "--csv", NULL);
    if (csvPath == NULL) {
        fprintf(stderr, "usage: enrol_faces --camera ADDR --user U --password P --folder DIR --csv FILE\n");
        return 2;
    }
    FILE* csv = fopen(csvPath, "r");
    if (csv == NULL) {
        perror(csvPath);
        return 1;
    }
    if (!ZOVRA_Init()) return ExampleFailed("ZOVRA_Init");
    const int32_t login = ZOVRA_Login(cam.address, cam.port, cam.user, cam.password, 0);
    if (login < 0) {
        ZOVRA_Cleanup();
        return ExampleFailed("ZOVRA_Login");
    }
    /* Opened once and used for every record in the loop, then closed after the last one. */
    int32_t rc = ZOVRA_StartImportFDInfoAndJpg(login);
    if (rc != 0) {
        fprintf(stderr, "opening the import failed: %d\n", rc);
        ZOVRA_Cleanup();
        return 1;
    }
    char line[512];
    int imported = 0, failed = 0;
    while (fgets(line, sizeof line, csv) != NULL) {
        char file[256], name[160];
        unsigned long faceId;
        /* The line "a.jpg,17,Front desk" yields a.jpg, 17 and "Front desk"; the name takes the
           rest of the line, further commas included. A header stops at the number, so fewer than
           three fields match. The widths 255 and 159 leave one byte for the terminator. */
        if (sscanf(line, "%255[^,],%lu,%159[^\r\n]", file, &faceId, name) != 3) continue; /* header, blank */
        char path[1024];
        snprintf(path, sizeof path, "%s/%s", folder, file);
        long size = 0;
        /* An unreadable picture counts as failed, but the remaining lines are still tried. */
        unsigned char* jpeg = ReadFile(path, &size);
        if (jpeg == NULL) {
            fprintf(stderr, "%s: cannot read\n", path);
            ++failed;
            continue;
        }
        ZOVRA_FDInfo info;
        memset(&info, 0, sizeof info);
        info.faceId = (uint32_t)faceId;
        /* Cuts a long name to one byte less than the field. The memset above has already zeroed
           the rest, so the text stays terminated. */
        memcpy(info.details, name, strlen(name) < sizeof info.details ? strlen(name) : sizeof info.details - 1);
        rc = ZOVRA_ImportFDInfoAndJpg(login, &info, jpeg, (int32_t)size);
        free(jpeg);
        if (rc == 0) {
            printf("imported %s as %lu (%s)\n", file, faceId, name);
            ++imported;
        } else {
            printf("refused %s: %d\n", file, rc);
            ++failed;
        }
    }
    fclose(csv);
    ZOVRA_StopImportFDInfoAndJpg(login);
    /* The record count is asked for here because it needs the login, which ends on the next line. */
    printf("%d imported, %d failed, %d records on the camera\n", imported, failed, ZOVRA_GetFDInfoCount(login));
    ZOVRA_Logout(login);
    ZOVRA_Cleanup();
    /* A single failed record makes the exit status 1, even if others were imported. */
    return failed == 0 ? 0 : 1;
}
