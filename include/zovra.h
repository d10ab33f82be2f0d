/*
 * zovra: client library for network cameras that screen people for body temperature and
 * recognise faces.
 *
 * Usage: call ZOVRA_Init once, ZOVRA_Login to each camera, open channels with the Start
 * functions, stop them, ZOVRA_Logout, and ZOVRA_Cleanup at the end.
 *
 * Errors: a failing export returns its failure value (false, -1, 0 or a negative face-database
 * code) and sets the process-wide last-error code read by ZOVRA_GetLastError. Successes do not
 * clear the code, and any thread of the library may overwrite it, so read it right after the
 * failure. Before ZOVRA_Init (and after ZOVRA_Cleanup) every export except ZOVRA_GetLastError
 * and ZOVRA_SetSetting fails with ZOVRA_ERR_NOT_INIT.
 *
 * Handles: signed 32-bit, numbered from 1 per kind of object, never reused while the library is
 * loaded (also across ZOVRA_Cleanup). -1 is never a valid handle.
 *
 * Callbacks: run on the library's worker threads, one thread per channel, never on the caller's
 * thread. A callback must not stop its own channel (Stop waits for that thread) and should return
 * quickly: the channel receives nothing while its callback runs.
 *
 * Threads: exports may be called from any thread, but start and stop the objects of one kind from
 * one thread at a time.
 */
#ifndef ZOVRA_H
#define ZOVRA_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define ZOVRA_API __declspec(dllexport)
#else
#define ZOVRA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define ZOVRA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZOVRA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---------------------------------------------------------------------------------------------
 * Last-error codes (ZOVRA_GetLastError)
 * ------------------------------------------------------------------------------------------- */
#define ZOVRA_ERR_INVALID_PARAM 2    /* null pointer or callback, bad address, negative handle, command out of range */
#define ZOVRA_ERR_NO_MEMORY 3        /* an object could not be allocated */
#define ZOVRA_ERR_LOGIN_RESULT_1 5   /* the camera's login reply carried result 1 */
#define ZOVRA_ERR_LOGIN_RESULT_2 6   /* the camera's login reply carried result 2 */
#define ZOVRA_ERR_NOT_INIT 7         /* library not initialised; also a serial send without an open channel */
#define ZOVRA_ERR_INVALID_HANDLE 9   /* no live object under the login, decoder or channel handle */
#define ZOVRA_ERR_SOCKET 10          /* networking could not start, or a socket could not be created or opened */
#define ZOVRA_ERR_SEND 11            /* sending a request or datagram failed */
#define ZOVRA_ERR_RECV 12            /* receiving a login reply failed (including its 2000 ms time-out) */
#define ZOVRA_ERR_CONNECT 13         /* no TCP connection within the connect time-out (also a refused one) */
#define ZOVRA_ERR_AUDIO_REFUSED 14   /* the camera refused an audio channel */
#define ZOVRA_ERR_DEVICE_TYPE 16     /* the device-type query after a decoder login got no usable answer */
#define ZOVRA_ERR_NO_CONFIG 17       /* the decoder session has no configuration channel */
#define ZOVRA_ERR_SOCKET_MODE 20     /* a socket could not be switched to non-blocking mode */
#define ZOVRA_ERR_WAIT 21            /* waiting on a socket ended without it becoming ready */
#define ZOVRA_ERR_SOCKET_STATE 22    /* a socket's state could not be read after the wait */
#define ZOVRA_ERR_SOCKET_RESTORE 23  /* a socket could not be switched back to blocking mode */
#define ZOVRA_DEC_OK 1000            /* a decoder configuration command succeeded */
#define ZOVRA_DEC_FAILED 1004        /* the decoder answered a result without a code of its own */
#define ZOVRA_DEC_NOT_CONNECTED 1009 /* the decoder connection is not open */
#define ZOVRA_DEC_SEND 1010          /* sending a command to the decoder failed */
#define ZOVRA_DEC_RECV 1011          /* nothing could be received from the decoder */
#define ZOVRA_DEC_BAD_NET 1013       /* network settings failed the local check and were not sent */

/* ---------------------------------------------------------------------------------------------
 * Exception events (ZOVRA_ExceptionCallback), raised by live streams and alarm pushes
 * ------------------------------------------------------------------------------------------- */
#define ZOVRA_EXCEPTION_RESUMED 0      /* first packet after a reported exception; once per exception */
#define ZOVRA_EXCEPTION_STATUS_1 1     /* the camera sent stream status 1; the client reconnects */
#define ZOVRA_EXCEPTION_DISCONNECTED 2 /* connect/login send/receive failed, bad framing, status 3, 2 s of silence; reconnects */
#define ZOVRA_EXCEPTION_CLOSED 3       /* the camera closed the connection */
#define ZOVRA_EXCEPTION_LOGIN_FAILED 4 /* the camera refused the login (result 1 or 2); alarm data of the wrong length */

/* Face-database results (negative returns of the ZOVRA_*FD* exports) */
#define ZOVRA_FD_NOT_INIT (-1000)           /* library not initialised */
#define ZOVRA_FD_INVALID_HANDLE (-999)      /* no device session under the login handle */
#define ZOVRA_FD_CONNECT (-998)             /* the connection could not be made within 3 s */
#define ZOVRA_FD_LOGIN (-997)               /* the login on the new connection failed */
#define ZOVRA_FD_SEND (-996)                /* the request could not be sent */
#define ZOVRA_FD_RECV (-995)                /* the reply could not be read */
#define ZOVRA_FD_BAD_MAGIC (-994)           /* the reply did not start with the INF magic */
#define ZOVRA_FD_LOG_PICTURE_TOO_LARGE (-993) /* the log picture is larger than the caller's buffer */
#define ZOVRA_FD_REFUSED (-992)             /* the camera's result byte was not 0, or a picture larger than the buffer */
#define ZOVRA_FD_WRONG_TYPE (-991)          /* the reply had another packet type */
#define ZOVRA_FD_REPLY_TOO_LARGE (-990)     /* the reply's declared length does not fit the reply buffer; nothing copied */

/* ---------------------------------------------------------------------------------------------
 * Lifecycle, errors and settings
 * ------------------------------------------------------------------------------------------- */

/* Exception callback: loginHandle is the stream's login handle (-1 for an alarm push),
 * streamHandle the real-data stream handle (-1 for raw-data streams; the push handle for an alarm
 * push), event one of ZOVRA_EXCEPTION_*. Runs on the stream's worker thread; must not stop that
 * stream. */
typedef void (*ZOVRA_ExceptionCallback)(int32_t loginHandle, int32_t streamHandle, int32_t event, void* user);

/* Initialises the library. Call once before any other export (a second call while initialised is
 * refused: false, code ZOVRA_ERR_INVALID_PARAM). false with ZOVRA_ERR_NO_MEMORY if the manager
 * cannot be created, or with ZOVRA_ERR_SOCKET if networking cannot start (the library then counts
 * as initialised and ZOVRA_Cleanup undoes it). */
ZOVRA_API bool ZOVRA_Init(void);

/* Stops and destroys every stream, listener, push and session (aborting their blocking calls),
 * then the library's state. Returns true; false with ZOVRA_ERR_NOT_INIT when not initialised.
 * Handle counters, the last-error code, the settings and the exception callback survive it.
 * Must not be called from a callback. */
ZOVRA_API bool ZOVRA_Cleanup(void);

/* The last-error code of the most recent failure in the process. Works at any time. */
ZOVRA_API uint32_t ZOVRA_GetLastError(void);

/* Registers the exception callback for all live streams and alarm pushes (also running ones);
 * null switches reports off. user is passed back unchanged. The registration survives
 * ZOVRA_Cleanup. false with ZOVRA_ERR_NOT_INIT when not initialised. */
ZOVRA_API bool ZOVRA_SetNetExceptionCallBack(ZOVRA_ExceptionCallback callback, void* user);

/* Sets one of the library's credential settings (process-wide, kept across ZOVRA_Cleanup, works
 * before ZOVRA_Init). Names, case-sensitive:
 *   "CgiUserName", "CgiPassword"       CGI account of the face-and-temperature push
 *                                      (default for both: "QORTELMAXU_7391")
 *   "ReaderUserName", "ReaderPassword" INF login of the face-position reader (default: empty)
 * Values are never logged or shown. false with ZOVRA_ERR_INVALID_PARAM for an unknown name or a
 * null pointer. Pushes read the settings when they start. */
ZOVRA_API bool ZOVRA_SetSetting(const char* name, const char* value);

/* ---------------------------------------------------------------------------------------------
 * Device sessions
 * ------------------------------------------------------------------------------------------- */

/* Logs in to a camera: one INF login exchange on a connection that is closed again at once.
 * address: dotted IPv4 text (no host names; 255.255.255.255 is refused); port: the camera's INF
 * port; flag: 1 sends login flag 1, any other value 0. Blocks up to about 2 s for the connection
 * plus 2 s each for sending and receiving. Returns the login handle, or -1 with:
 *   ZOVRA_ERR_INVALID_PARAM  null or empty or non-dotted address, null user or password
 *   ZOVRA_ERR_NO_MEMORY      the session could not be allocated
 *   ZOVRA_ERR_SOCKET         no socket
 *   ZOVRA_ERR_CONNECT        no connection within 2 s (a refused connection too)
 *   ZOVRA_ERR_SEND / ZOVRA_ERR_RECV  the request could not be sent / the 20-byte reply received
 *   ZOVRA_ERR_LOGIN_RESULT_1 / _2    the camera refused with result 1 / 2
 *   code unchanged           any other refusal (another reply type or result) */
ZOVRA_API int32_t ZOVRA_Login(const char* address, uint32_t port, const char* user, const char* password, uint8_t flag);

/* Destroys the session: ends its face-database connections and face-event thread, its PTZ worker
 * and serial channel. Channels started with the handle keep running until their own Stop.
 * true also for an already logged-out handle; false (code unchanged) for an unknown handle. */
ZOVRA_API bool ZOVRA_Logout(int32_t loginHandle);

/* @@ZOVRA_SECTION_LIVE@@ */

/* @@ZOVRA_SECTION_PTZ@@ */

/* @@ZOVRA_SECTION_SERIAL@@ */

/* @@ZOVRA_SECTION_FACE_PUSH@@ */

/* ---------------------------------------------------------------------------------------------
 * Face-and-temperature push: records
 *
 * Host byte order, natural alignment. Temperatures are degrees Celsius; face boxes are fractions
 * of a 1920 x 1080 visible image; the blackbody rectangle is in fractions of the thermal matrix.
 * ------------------------------------------------------------------------------------------- */

/* FaceTempRect: a rectangle as four fractions, Left <= Right and Top <= Bottom expected. */
typedef struct ZOVRA_FaceTempRect {
    float Left;
    float Top;
    float Right;
    float Bottom;
} ZOVRA_FaceTempRect;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_FaceTempRect) == 16, "ZOVRA_FaceTempRect is 16 bytes");

/* FaceTempConfig: the screening configuration, copied whole by the push at start. */
typedef struct ZOVRA_FaceTempConfig {
    float RawThreshold;                /* mode 0: a face measured at or above this (deg C) is reported as measured */
    int32_t Mode;                      /* 0 compensated, 1 blackbody reference, other values raw measurement */
    int32_t LockSamples;               /* mode 1: readings collected per face before its value locks (negative: never) */
    float BlackbodyTemp;               /* mode 1: true temperature of the reference blackbody (deg C) */
    ZOVRA_FaceTempRect BlackbodyRect;  /* mode 1: blackbody position, fractions of the thermal matrix */
    int32_t RegionEnable;              /* 1: only faces whose box centre lies in Region get a temperature */
    ZOVRA_FaceTempRect Region;         /* measuring region, fractions of the visible image, bounds inclusive */
    int32_t SizeFilterEnable;          /* 1: the face size filter is on */
    ZOVRA_FaceTempRect MinFace;        /* its width and height: the smallest accepted face (visible fractions) */
    ZOVRA_FaceTempRect MaxFace;        /* its width and height: the largest accepted face */
} ZOVRA_FaceTempConfig;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_FaceTempConfig) == 88, "ZOVRA_FaceTempConfig is 22 four-byte fields");

/* FaceTempEntry: one face of a face-position frame. */
typedef struct ZOVRA_FaceTempEntry {
    float Left;        /* left edge of the head-and-shoulder box, fraction of 1920 */
    float Top;         /* top edge, fraction of 1080 */
    float Width;       /* box width, fraction of 1920 */
    float Height;      /* box height, fraction of 1080 */
    uint64_t FaceId;   /* the camera's track id, copied unchanged from the frame (opaque key) */
    float Temperature; /* body temperature in deg C; 0 when the face got none in this frame */
} ZOVRA_FaceTempEntry;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_FaceTempEntry) == 32, "ZOVRA_FaceTempEntry is 32 bytes (4 bytes tail padding)");

#define ZOVRA_FACE_TEMP_MAX_FACES 32

/* FaceTempResult: the record handed to the result callback; Entries from Count on are all zero. */
typedef struct ZOVRA_FaceTempResult {
    int32_t Count; /* number of faces, 0 to 32 */
    ZOVRA_FaceTempEntry Entries[ZOVRA_FACE_TEMP_MAX_FACES];
} ZOVRA_FaceTempResult;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_FaceTempResult) == 1032, "ZOVRA_FaceTempResult is 8 + 32 * 32 bytes");

/* @@ZOVRA_SECTION_FACE_PUSH_EXPORTS@@ */

/* ---------------------------------------------------------------------------------------------
 * Face-and-temperature push
 * ------------------------------------------------------------------------------------------- */

/* FaceTempCallback: one call per face-position frame of the camera, also for a frame without
 * faces (Count 0). handle is the push handle; result belongs to the library and is valid only
 * during the call. Runs on the push's face-position reader thread; must not stop its own push. */
typedef void (*ZOVRA_FaceTempCallback)(int32_t handle, const ZOVRA_FaceTempResult* result, void* user);

/* MaskStreamCallback: the camera's mask messages, not interpreted.
 *   code 0:     data is the message as received, length its byte count; a NUL byte follows it in
 *               memory (not counted). Empty messages are not delivered.
 *   code -1000: data is a status text (GBK bytes, not NUL-terminated), length its byte count:
 *               "\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC!\n" (10) the connection failed,
 *               "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC!\n" (10) the login failed,
 *               "\xC7\xEB\xC7\xF3\xCA\xD3\xC6\xB5\xCA\xA7\xB0\xDC!\n" (14) the stream ended
 *               (also once when the push is stopped); the reader then connects again.
 * data is valid only during the call. Runs on the push's mask reader thread; must not stop its
 * own push. */
typedef void (*ZOVRA_MaskStreamCallback)(int32_t handle, int32_t code, const char* data, int32_t length, void* user);

/* Starts the face-and-temperature push on a login: three INF connections to the camera (face
 * positions, thermal frames, mask messages), each with a reader thread that reconnects on its own
 * until the push is stopped. Before the readers start, two CGI settings are read from the
 * camera's HTTP port 80 with the "CgiUserName"/"CgiPassword" settings (blocks up to a few
 * seconds): StructureInfo/StruVersion fixes the thermal orientation (0: 192 x 256 transposed,
 * 2: 192 x 256 rotated clockwise, any other value: 256 x 192 as received; when the query fails,
 * 192 x 256 transposed as for 0), VideoOffsetInfo/OffsetY the vertical offset of the thermal view
 * (OffsetY / 1080; 0.12 when the query fails or the key is missing). A failed query does not fail
 * the start. config is copied. Every face frame gives one resultCallback call; temperatures are 0
 * until a thermal frame arrived and while the thermal stream is lost.
 * Returns the push handle, or -1 with:
 *   ZOVRA_ERR_NOT_INIT       library not initialised
 *   ZOVRA_ERR_INVALID_PARAM  resultCallback or config is null
 *   ZOVRA_ERR_INVALID_HANDLE no session under loginHandle
 *   ZOVRA_ERR_NO_MEMORY      the push could not be allocated
 * maskCallback may be null; user is passed back to both callbacks. */
ZOVRA_API int32_t ZOVRA_StartFaceAndTemperaturePush(int32_t loginHandle, const ZOVRA_FaceTempConfig* config,
                                                    ZOVRA_FaceTempCallback resultCallback,
                                                    ZOVRA_MaskStreamCallback maskCallback, void* user);

/* Stops the push: ends its three readers (within a few seconds whatever the camera does; the
 * mask callback gets one last status call) and destroys it. true when a running push was
 * stopped; false for an unknown or already stopped handle (code unchanged) and with
 * ZOVRA_ERR_NOT_INIT when not initialised. Must not be called from the push's callbacks. */
ZOVRA_API bool ZOVRA_StopFaceAndTemperaturePush(int32_t pushHandle);

/* @@ZOVRA_SECTION_FACE_DB@@ */

#ifdef __cplusplus
}
#endif

#endif /* ZOVRA_H */
