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
 * failure. Each thread also has a code of its own, read by ZOVRA_GetLastErrorOfThread: every
 * export except the two readers sets it to 0 when it starts, and a failure sets it together with
 * the process-wide code, so another thread's failure never shows through and a failure that sets
 * no code (the header says which) reads 0. Multi-threaded applications read that one. Before
 * ZOVRA_Init (and after ZOVRA_Cleanup) every export except ZOVRA_GetLastError,
 * ZOVRA_GetLastErrorOfThread and ZOVRA_SetSetting fails with ZOVRA_ERR_NOT_INIT.
 *
 * Handles: signed 32-bit, numbered from 1 per kind of object, never reused while the library is
 * loaded (also across ZOVRA_Cleanup). -1 is never a valid handle.
 *
 * Callbacks: run on the library's worker threads, one thread per channel, never on the caller's
 * thread, and should return quickly: the channel receives nothing while its callback runs. A
 * callback cannot stop its own channel, since the stop waits for that very thread: such a call
 * (the channel's Stop export, ZOVRA_CloseTransparantSerialControl from the serial callback,
 * ZOVRA_Logout from a callback of a session's own serial channel or face-event thread,
 * ZOVRA_StartFDServer or ZOVRA_StopFDServer from the face-event callback, and ZOVRA_Cleanup from
 * any callback) is refused: false (ZOVRA_FD_INVALID_PARAM for the face-event exports) with
 * ZOVRA_ERR_INVALID_PARAM, and the channel goes on. Stopping another channel from a callback is
 * allowed.
 *
 * Threads: exports may be called from any thread, but start and stop the objects of one kind from
 * one thread at a time.
 *
 * Stacks: the library's threads have 1 MiB stacks (not the system default); a callback has most
 * of that for its own use.
 */
#ifndef ZOVRA_H
#define ZOVRA_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Windows (x86-64 only): zovra.dll exports the functions (ZOVRA_BUILDING_LIBRARY is defined
 * only while the DLL itself is built); applications import them. Define ZOVRA_STATIC when linking
 * the library's objects directly instead. x64 has a single calling convention, so callbacks and
 * exports carry no __cdecl/__stdcall mark. bool is C99 bool (<stdbool.h>): one byte, 0 or 1, the
 * same in MSVC's C and C++ and in GCC. */
#if defined(_WIN32)
#if defined(ZOVRA_BUILDING_LIBRARY)
#define ZOVRA_API __declspec(dllexport)
#elif defined(ZOVRA_STATIC)
#define ZOVRA_API
#else
#define ZOVRA_API __declspec(dllimport)
#endif
#else
#define ZOVRA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define ZOVRA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZOVRA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
ZOVRA_STATIC_ASSERT(sizeof(bool) == 1, "bool is one byte");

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
 * Exception events (ZOVRA_ExceptionCallback), raised by live streams, alarm pushes and JPEG views
 * ------------------------------------------------------------------------------------------- */
#define ZOVRA_EXCEPTION_RESUMED 0      /* first packet after a reported exception; once per exception */
#define ZOVRA_EXCEPTION_STATUS_1 1     /* the camera sent stream status 1; the client reconnects */
#define ZOVRA_EXCEPTION_DISCONNECTED 2 /* connect/login send/receive failed, bad framing, status 3, 2 s of silence; reconnects */
#define ZOVRA_EXCEPTION_CLOSED 3       /* the camera closed the connection */
#define ZOVRA_EXCEPTION_LOGIN_FAILED 4 /* the camera refused the login (result 1 or 2); alarm data of the wrong length */
#define ZOVRA_EXCEPTION_DISPLAY_LOST 5 /* a JPEG view's display connection broke; the view draws no more */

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
 * push; the view handle for a JPEG view), event one of ZOVRA_EXCEPTION_*. Runs on the stream's worker thread; must not stop that
 * stream. */
typedef void (*ZOVRA_ExceptionCallback)(int32_t loginHandle, int32_t streamHandle, int32_t event, void* user);

/* Initialises the library. Call once before any other export (a second call while initialised is
 * refused: false, code ZOVRA_ERR_INVALID_PARAM). false with ZOVRA_ERR_NO_MEMORY if the manager
 * cannot be created, or with ZOVRA_ERR_SOCKET if networking cannot start (the library then counts
 * as initialised and ZOVRA_Cleanup undoes it). */
ZOVRA_API bool ZOVRA_Init(void);

/* Stops and destroys every stream, listener, push and session (aborting their blocking calls),
 * then the library's state. Returns true; false with ZOVRA_ERR_NOT_INIT when not initialised,
 * false with ZOVRA_ERR_INVALID_PARAM from a callback (nothing is stopped). From the moment it
 * begins, exports called on other threads fail with ZOVRA_ERR_NOT_INIT; it waits for those
 * already running to return (their blocking network calls are aborted first). Handle counters,
 * the last-error code, the settings and the exception callback survive it. */
ZOVRA_API bool ZOVRA_Cleanup(void);

/* The last-error code of the most recent failure in the process. Works at any time. */
ZOVRA_API uint32_t ZOVRA_GetLastError(void);

/* The last-error code set during the calling thread's most recent export (each export but the
 * two readers clears it as it starts). Read it right after a failure, on the same thread: 0 then
 * means that failure set no code. Codes the library's worker threads set stay on those threads;
 * the process-wide code is set as before. Works at any time and changes no code. */
ZOVRA_API uint32_t ZOVRA_GetLastErrorOfThread(void);

/* Registers the exception callback for all live streams and alarm pushes (also running ones);
 * null switches reports off. user is passed back unchanged. The registration survives
 * ZOVRA_Cleanup. false with ZOVRA_ERR_NOT_INIT when not initialised. */
ZOVRA_API bool ZOVRA_SetNetExceptionCallBack(ZOVRA_ExceptionCallback callback, void* user);

/* Sets one of the library's settings (process-wide, kept across ZOVRA_Cleanup, works before
 * ZOVRA_Init). Names, case-sensitive:
 *   "CgiUserName", "CgiPassword"       CGI account of the face-and-temperature push
 *                                      (default for both: "QORTELMAXU_7391")
 *   "ReaderUserName", "ReaderPassword" INF login of the face-position reader (default: empty)
 *   "ConnectTimeoutMs"                 connect time-out of ZOVRA_Login, ZOVRA_LoginDec and the
 *                                      talk and audio-send connections, decimal milliseconds
 *                                      from 1 to 60000 (default: 2000); read by each connect
 * Credential values are never logged or shown. false with ZOVRA_ERR_INVALID_PARAM for an unknown
 * name, a null pointer or a time-out out of range. Pushes read the credentials when they start. */
ZOVRA_API bool ZOVRA_SetSetting(const char* name, const char* value);

/* ---------------------------------------------------------------------------------------------
 * Device sessions
 * ------------------------------------------------------------------------------------------- */

/* Logs in to a camera: one INF login exchange on a connection that is closed again at once.
 * address: dotted IPv4 text (no host names; 255.255.255.255 is refused); port: the camera's INF
 * port; flag: 1 sends login flag 1, any other value 0. Blocks up to the connect time-out (2 s
 * unless the "ConnectTimeoutMs" setting says otherwise) for the connection plus 2 s each for
 * sending and receiving. Returns the login handle, or -1 with:
 *   ZOVRA_ERR_INVALID_PARAM  null or empty or non-dotted address, null user or password
 *   ZOVRA_ERR_NO_MEMORY      the session could not be allocated
 *   ZOVRA_ERR_SOCKET         no socket
 *   ZOVRA_ERR_CONNECT        no connection within the connect time-out (a refused one too)
 *   ZOVRA_ERR_SEND / ZOVRA_ERR_RECV  the request could not be sent / the 20-byte reply received
 *   ZOVRA_ERR_LOGIN_RESULT_1 / _2    the camera refused with result 1 / 2
 *   code unchanged           any other refusal (another reply type or result) */
ZOVRA_API int32_t ZOVRA_Login(const char* address, uint32_t port, const char* user, const char* password, uint8_t flag);

/* Destroys the session: ends its face-database connections and face-event thread, its PTZ worker
 * and serial channel. Calls of the session still running on other threads (face-database
 * exchanges, a serial open or send) are cut short rather than waited for, so the logout returns
 * within about a second whatever the camera does. Channels started with the handle keep running
 * until their own Stop. true also for an already logged-out handle; false (code unchanged) for an
 * unknown handle. */
ZOVRA_API bool ZOVRA_Logout(int32_t loginHandle);

/* ---------------------------------------------------------------------------------------------
 * Live streams
 * ------------------------------------------------------------------------------------------- */

/* ClientInfo: what to request. streamType 1 to 5 with variant zero or nonzero selects the stream
 * kind sent to the camera (1: kind 1/2, 2 and 3: kind 4/5, 4: kind 3, 5: kind 6/7, other: 4);
 * the low 16 bits of requestWord go into the request unchanged. */
typedef struct ZOVRA_ClientInfo {
    uint32_t requestWord;
    uint32_t variant;
    uint32_t streamType;
} ZOVRA_ClientInfo;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_ClientInfo) == 12, "ZOVRA_ClientInfo is 12 bytes");

/* StreamHeader: handed once per stream to the real-data callback (data type 0, length 16) before
 * the first packet, also across reconnects. Little-endian fields. kind: 1 for frame stream kinds
 * 1 and 2, 2 for kinds 4 and 5, 4 for kind 3, 5 for kinds 6 and 7; otherwise (and when the first
 * packet is audio) the requested streamType. */
typedef struct ZOVRA_StreamHeader {
    uint32_t reserved;   /* 0 */
    uint16_t width;      /* 1920 */
    uint16_t height;     /* 1080 */
    uint8_t kind;
    uint8_t reserved2[7]; /* 0 */
} ZOVRA_StreamHeader;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_StreamHeader) == 16, "ZOVRA_StreamHeader is 16 bytes");

/* FrameInfo: describes one raw-data frame. Fields that do not apply to the frame's kind are 0. */
typedef struct ZOVRA_FrameInfo {
    uint8_t mediaType;   /* 1 video, 2 audio */
    uint8_t coding;      /* video: 2 for frame stream kinds 1 and 2, 1 for 4 and 5, 4 for 6 and 7, else 0; audio: 3 */
    uint8_t frameMark;   /* video: 1 when the packet's frame mark is 209, 2 when 210, else 0 */
    uint8_t videoByte;   /* video: the packet's per-frame byte (packet offset 15) */
    uint16_t videoWord1; /* video: per-frame word 1 (packet offset 16) */
    uint16_t videoWord2; /* video: per-frame word 2 (packet offset 18) */
    uint8_t reserved[3];
    uint8_t audioByte;   /* audio: the packet's per-frame byte */
    uint16_t audioWord1; /* audio: per-frame word 1 */
    uint16_t audioWord2; /* audio: per-frame word 2 */
    uint32_t tickMs;     /* milliseconds since system start when the frame was handed on */
} ZOVRA_FrameInfo;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_FrameInfo) == 20, "ZOVRA_FrameInfo is 20 bytes");

#define ZOVRA_DATA_STREAM_HEADER 0 /* buffer is a ZOVRA_StreamHeader */
#define ZOVRA_DATA_VIDEO 1         /* buffer is a whole video packet, INF header included */
#define ZOVRA_DATA_AUDIO 2         /* buffer is a whole audio packet, INF header included */

/* Real-data callback: dataType one of ZOVRA_DATA_*; length is 16 for the stream header, else 12
 * plus the packet's payload length. Raw-data callback: the frame data after the packet's 24-byte
 * frame header, length >= 0, with its FrameInfo. Both run on the stream's worker thread, never
 * overlap for one stream, and must not stop their own stream; buffers are valid only during the
 * call. */
typedef void (*ZOVRA_RealDataCallback)(int32_t streamHandle, int32_t dataType, const uint8_t* buffer, int32_t length,
                                       void* user);
typedef void (*ZOVRA_RawDataCallback)(int32_t streamHandle, const ZOVRA_FrameInfo* frameInfo, const uint8_t* data,
                                      int32_t length, void* user);

/* Starts a live stream of the camera behind loginHandle on a connection of its own. The worker
 * connects, logs in with the session's credentials, requests the stream and reconnects by itself,
 * without limit, until stopped; faults go to the exception callback (ZOVRA_EXCEPTION_*, with the
 * stream handle for real-data streams and -1 for raw-data streams): DISCONNECTED for a failed
 * connect, bad framing, status 3 or 2 s of silence, STATUS_1, CLOSED (then DISCONNECTED about 2 s
 * later), LOGIN_FAILED, and RESUMED at the first packet after any of them. A reconnect waits 1 s.
 * Returns the stream handle, or -1 with:
 *   ZOVRA_ERR_INVALID_PARAM   null clientInfo or callback
 *   ZOVRA_ERR_INVALID_HANDLE  no live session under loginHandle
 *   ZOVRA_ERR_NO_MEMORY       the client (with its 4 MiB buffer) could not be allocated */
ZOVRA_API int32_t ZOVRA_StartRealData(int32_t loginHandle, const ZOVRA_ClientInfo* clientInfo,
                                      ZOVRA_RealDataCallback callback, void* user);
ZOVRA_API int32_t ZOVRA_StartRawData(int32_t loginHandle, const ZOVRA_ClientInfo* clientInfo,
                                     ZOVRA_RawDataCallback callback, void* user);

/* Stops the stream and waits for its worker (well under 2 s plus a callback in progress). true also
 * for an already stopped handle; false (code unchanged) for an unknown one. Must not be called
 * from the stream's own callbacks. */
ZOVRA_API bool ZOVRA_StopRealData(int32_t streamHandle);
ZOVRA_API bool ZOVRA_StopRawData(int32_t streamHandle);


/* ---------------------------------------------------------------------------------------------
 * Pan, tilt and zoom
 *
 * The PTZ exports only queue the command for the session's PTZ worker and return at once; the
 * worker sends each command, in order, on a new connection to the camera's INF port (connect,
 * login, one packet, close) and reports nothing back. true therefore means "queued", not
 * "received by the camera". Every command keeps its own parameters, however quickly they follow
 * each other. Commands still queued when the session ends (ZOVRA_Logout, ZOVRA_Cleanup) are
 * dropped. All three fail with ZOVRA_ERR_INVALID_HANDLE for an unknown or logged-out login handle
 * and ZOVRA_ERR_NO_MEMORY when the worker cannot be created.
 * ------------------------------------------------------------------------------------------- */

/* A rectangle (first and second corner) or an area, in the caller's coordinates. */
typedef struct ZOVRA_PtzRect {
    int32_t x1, y1, x2, y2;
} ZOVRA_PtzRect;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_PtzRect) == 16, "ZOVRA_PtzRect is four 32-bit values");

typedef struct ZOVRA_PtzPoint {
    int32_t x, y;
} ZOVRA_PtzPoint;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_PtzPoint) == 8, "ZOVRA_PtzPoint is two 32-bit values");

/* Parameter record of an area zoom: passed to the camera unchanged (a and b as 32-bit values,
 * c as one byte). */
typedef struct ZOVRA_PtzZoomParam {
    int32_t a;
    int32_t b;
    uint8_t c;
} ZOVRA_PtzZoomParam;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_PtzZoomParam) == 12, "ZOVRA_PtzZoomParam: two 32-bit values, one byte, padding");

/* Numbered PTZ command on a channel (low 16 bits are sent). command:
 *    0..13  'T' 'W' 'N' 'F' 'O' 'C' 'U' 'D' 'L' 'R' 'l' 'r' 'u' 'd' with the low bytes of param1
 *           and param2 (0 zoom tele, 1 zoom wide, 2/3 focus near/far, 4/5 iris open/close,
 *           6 up, 7 down, 8 left, 9 right); a nonzero stop sends the stop command (all zero)
 *   14..21  '^' '\' '[' ']' 'G' '<' '>' 'J' with the low byte of param1; 26, 27: 'A', 'B' likewise
 *   22..25  'S' 'P' 'H' 'E' without parameters
 *   28..42  extended command number - 28 with param1 (32-bit) and the low byte of param2
 * A parameter a command does not set goes out as 0; only the first command of 0..27 of a session
 * sends the camera's initial value 0x34 there (extended commands do not use it up). Returns true
 * when queued; false with ZOVRA_ERR_INVALID_PARAM for a command above 42 (nothing queued). */
ZOVRA_API bool ZOVRA_PTZControl(int32_t loginHandle, uint32_t channel, uint32_t command, int32_t param1,
                                uint32_t param2, uint8_t stop);

/* Area zoom: the camera receives the height and width of second, then of first (x2 - x1 and
 * y2 - y1, negative for reversed corners), and param's values. Returns true when queued; false
 * with ZOVRA_ERR_INVALID_PARAM for a null pointer. */
ZOVRA_API bool ZOVRA_PTZSelZoomIn(int32_t loginHandle, uint32_t channel, const ZOVRA_PtzRect* first,
                                  const ZOVRA_PtzRect* second, const ZOVRA_PtzZoomParam* param);

/* Moves in the direction from the point from to the point to, at a speed on each axis that grows
 * with the travel as a share of the area's width and height. from and to both (0, 0): command
 * 'H' with channel 0. Equal points other than (0, 0): nothing is sent, true. false with
 * ZOVRA_ERR_INVALID_PARAM for a null pointer or an area of zero width or height. */
ZOVRA_API bool ZOVRA_PTZVectorControl(int32_t loginHandle, uint32_t channel, const ZOVRA_PtzPoint* from,
                                      const ZOVRA_PtzPoint* to, const ZOVRA_PtzRect* area);

/* ---------------------------------------------------------------------------------------------
 * Transparent serial channel
 *
 * One channel per session to a serial port of the camera, over INF on TCP port 90 of the camera
 * (whatever its INF port). The library passes commands and data through unchanged.
 * ------------------------------------------------------------------------------------------- */

/* Data from the camera's serial port: value is the 16-bit value the camera sent with it, data
 * the received bytes (at most 256; the buffer is zeroed behind them, and a longer message is cut
 * to its first 256 bytes), length their number (0 is delivered too). Runs on the channel's worker
 * thread; data is valid only during the call. Must not close the channel it serves or log out its
 * session. */
typedef void (*ZOVRA_SerialDataCallback)(uint32_t value, const uint8_t* data, uint32_t length, void* user);

/* Opens the session's serial channel for serialPort (its low byte goes into every command),
 * connecting to port 90 of the camera with the session's credentials (connect within 500 ms,
 * login reply within 5000 ms; PTZ and the other exports of the session are not held up
 * meanwhile, and sends fail with ZOVRA_ERR_NOT_INIT until the open returns). callback may be null. A second open only replaces callback and
 * user and returns true: the first serial port number stays. false with ZOVRA_ERR_INVALID_HANDLE
 * (unknown or logged-out session) or ZOVRA_ERR_NO_MEMORY; false with the code unchanged when the
 * camera could not be reached or did not answer the login: the channel then stays open and the
 * next send connects again. */
ZOVRA_API bool ZOVRA_OpenTransparantSerialControl(int32_t loginHandle, uint32_t serialPort,
                                                  ZOVRA_SerialDataCallback callback, void* user);

/* Sends one command of kind 0 to 3 to the serial port:
 *   0  port, low byte of value
 *   1  port, low byte of value, byte1, byte2
 *   2  port, byte1, byte2, byte3, and value as 32 bits
 *   3  the length bytes of data (at most 228)
 * A connection that broke (or was never made) is made again, once. Blocks until the connection
 * took the packet or failed (up to about 15 s against a camera that stops answering, or while the
 * channel's callback does not return). Any number of threads may send at once, the callback too:
 * the channel's worker sends their packets in order, no lock is held while a sender waits (PTZ and
 * the other exports of the session go on), and a send from the callback goes out at once. A send
 * still waiting when the channel closes returns false. Returns true
 * when the packet was sent. false with ZOVRA_ERR_INVALID_HANDLE for an unknown session,
 * ZOVRA_ERR_NOT_INIT when the session has no open channel, ZOVRA_ERR_INVALID_PARAM for more than
 * 228 bytes or null data with a nonzero length (kind 3); false with the code unchanged for another
 * kind (nothing sent) or when the packet could not be sent even after reconnecting. */
ZOVRA_API bool ZOVRA_SendTransparantSerialControl(int32_t loginHandle, int32_t kind, uint32_t value, uint8_t byte1,
                                                  uint8_t byte2, uint8_t byte3, const uint8_t* data,
                                                  uint32_t length);

/* Closes the session's serial channel: stops its worker (no callback runs after the return), lets
 * the sends in flight return (false for those not yet sent) and closes the connection; an open
 * in progress is waited for. true, also when no channel is open; false with ZOVRA_ERR_INVALID_HANDLE
 * for an unknown session. ZOVRA_Logout and ZOVRA_Cleanup close the channel too. */
ZOVRA_API bool ZOVRA_CloseTransparantSerialControl(int32_t loginHandle);

/* ---------------------------------------------------------------------------------------------
 * Talk and audio send
 *
 * A talk channel takes 16-bit PCM from the application (ZOVRA_TalkSendPCM), encodes it with
 * G.711 and sends it to the camera in real time; an audio-send channel sends audio the
 * application encoded itself, one packet per call. Both use one INF connection of their own,
 * logged in with the session's credentials.
 * ------------------------------------------------------------------------------------------- */

/* Talk parameters, one set for the whole process (kept across ZOVRA_Cleanup). */
typedef struct ZOVRA_TalkParam {
    uint32_t reserved1;  /* not read */
    uint32_t sampleRate; /* Hz, default 8000; packets carry its low 16 bits */
    uint32_t reserved2;  /* not read */
    uint32_t frameSize;  /* bytes of PCM per frame: 640 (A-law), anything else is 512 (mu-law or
                            pass-through); default 512 */
} ZOVRA_TalkParam;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_TalkParam) == 16, "ZOVRA_TalkParam is four 32-bit values");

/* Sets the talk parameters. The frame size applies to channels started afterwards, the sample
 * rate to every packet built from then on (also on running channels). false with
 * ZOVRA_ERR_INVALID_PARAM for a null pointer. */
ZOVRA_API bool ZOVRA_SetTalkParam(const ZOVRA_TalkParam* param);

/* Opens a talk channel to the session's camera: connects (within the connect time-out), logs in and asks for
 * talk, on the caller's thread. With frame size 640 the channel encodes A-law; otherwise coderMode
 * (low 16 bits) 8 passes the PCM through unchanged and any other value encodes mu-law. Returns the
 * talk handle; -1 with ZOVRA_ERR_INVALID_HANDLE (unknown session), ZOVRA_ERR_NO_MEMORY,
 * ZOVRA_ERR_SOCKET (no connection), ZOVRA_ERR_AUDIO_REFUSED (the camera refused the talk), or
 * the code unchanged when the login or the talk reply was bad. 0 when not initialised. */
ZOVRA_API int32_t ZOVRA_StartTalk(int32_t loginHandle, uint32_t coderMode);

/* Hands 16-bit little-endian mono PCM to a running talk channel. The channel sends one frame
 * (640 bytes of PCM for A-law, 512 otherwise) whenever a whole frame is pending, paced in real time
 * at the sample rate (a 640-byte frame at 8000 Hz every 40 ms, against a clock, so it does not
 * drift); nothing while less than a frame is pending. Frames that are late by up to 100 ms (or
 * one frame's time, when that is longer) go out at once to keep the pace; after a longer gap in
 * the input the pace starts again with the next frame. The input holds 1,244,160 bytes (77.76 s
 * at 8000 Hz), and 2 s at sample rates above 311,040 Hz (up to 16 MiB). A sample rate of 0 is
 * paced as 8000 Hz. Returns the bytes taken: fewer than bytes, or 0, when the input is full; what
 * it holds is kept. -1 with ZOVRA_ERR_NOT_INIT,
 * ZOVRA_ERR_INVALID_HANDLE (unknown or stopped talk handle) or ZOVRA_ERR_INVALID_PARAM (null pcm
 * with nonzero bytes). Does not wait for the network. */
ZOVRA_API int32_t ZOVRA_TalkSendPCM(int32_t talkHandle, const void* pcm, uint32_t bytes);

/* Closes the talk channel: PCM still pending is dropped, a send in progress is cut off, the
 * channel's thread has ended when it returns. true, also for a handle already stopped; false
 * (code unchanged) for an unknown handle. */
ZOVRA_API bool ZOVRA_StopTalk(int32_t talkHandle);

/* Opens an audio-send channel to the session's camera: connects (within the connect time-out), logs in and asks
 * for talk on the caller's thread. Returns the channel handle; -1 with ZOVRA_ERR_INVALID_HANDLE,
 * ZOVRA_ERR_NO_MEMORY, ZOVRA_ERR_SOCKET, ZOVRA_ERR_AUDIO_REFUSED, or the code unchanged when the
 * login or the talk reply was bad. 0 with ZOVRA_ERR_NOT_INIT when not initialised. */
ZOVRA_API int32_t ZOVRA_StartAudioSend(int32_t loginHandle);

/* Sends length bytes of encoded audio (at most 10,204) as one packet (sample rate 8000, the
 * channel's sequence number) on the caller's thread. When the camera dropped the connection the
 * channel connects and logs in again (no new talk request) and sends the packet on the new
 * connection. Blocks up to 2 s per send (about 8 s with a reconnect against a camera that stopped
 * answering). reserved is not read. 1 sent; -1 for an unknown handle (code unchanged), with
 * ZOVRA_ERR_INVALID_PARAM for more than 10,204 bytes or null data with a nonzero length (nothing
 * sent), with ZOVRA_ERR_SOCKET when the reconnection failed, or with the code unchanged when the
 * resend failed. 0 with ZOVRA_ERR_NOT_INIT. Send on one channel from one thread at a time. */
ZOVRA_API int32_t ZOVRA_AudioSend(int32_t handle, const uint8_t* data, uint32_t length, int32_t reserved);

/* Closes the audio-send channel; a send blocked on it returns -1 at once. 0, also for a handle
 * already stopped; -1 (code unchanged) for an unknown handle. 0 with ZOVRA_ERR_NOT_INIT. */
ZOVRA_API int32_t ZOVRA_StopAudioSend(int32_t handle);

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

/* Results of ZOVRA_GetThermalFrame beyond -1 (no last-error code is set for them) */
#define ZOVRA_THERMAL_NO_FRAME (-1101)     /* no thermal frame yet, or the thermal stream is lost */
#define ZOVRA_THERMAL_SMALL_BUFFER (-1102) /* capacity is below width * height; *width and *height are set */

/* Copies the push's newest thermal frame into buffer: *height rows of *width values, row by row,
 * each in 1/16 K (deg C = value / 16 - 273.15), oriented as the push stores it (see
 * ZOVRA_StartFaceAndTemperaturePush: 192 x 256, 256 x 192 or 160 x 120). The copy is taken under
 * the lock the face-position reader copies it under, so it is one whole frame. capacity counts
 * values, not bytes. verticalOffset, when not null, receives how far the thermal view sits below
 * the visible image (a fraction of its height): a face box row y (fraction) is thermal row
 * (y - offset) * height. Callable from any thread, also from the push's own callbacks.
 * Returns width * height, the number of values stored; ZOVRA_THERMAL_NO_FRAME or
 * ZOVRA_THERMAL_SMALL_BUFFER (buffer untouched); -1 with ZOVRA_ERR_INVALID_HANDLE for an unknown or
 * stopped push, or with ZOVRA_ERR_INVALID_PARAM for a null buffer, width or height; -1 with
 * ZOVRA_ERR_NOT_INIT when not initialised. */
ZOVRA_API int32_t ZOVRA_GetThermalFrame(int32_t pushHandle, uint16_t* buffer, uint32_t capacity, int32_t* width,
                                        int32_t* height, float* verticalOffset);

/* ---------------------------------------------------------------------------------------------
 * Face database (one short INF exchange per call), face import and face events
 *
 * Every export takes the login handle first and returns an int32_t: 0 or a positive value (a
 * count, a byte length) on success, one of the ZOVRA_FD_* codes on failure. Only three codes set
 * the last-error code: ZOVRA_FD_NOT_INIT (ZOVRA_ERR_NOT_INIT), ZOVRA_FD_INVALID_HANDLE
 * (ZOVRA_ERR_INVALID_HANDLE; ZOVRA_ImportFDInfoAndJpg without an open import connection returns
 * it too, without a code) and ZOVRA_FD_NO_MEMORY (ZOVRA_ERR_NO_MEMORY). Each call other than the import and event exports connects (3 s at
 * most), logs in and exchanges one request and reply, each send and receive bounded by 2000 ms.
 * A reply must also arrive whole in time: its 12-byte header within 2000 ms, and its payload
 * within 2000 ms for every started 64 KiB of the length the header declares (a 4 MiB picture:
 * 128 s, an average of 32 KiB/s), so a camera that sends its reply a byte at a time ends the call
 * with ZOVRA_FD_RECV instead of holding it. ZOVRA_Logout ends the calls of its session still in
 * flight at once (they fail with ZOVRA_FD_RECV, ZOVRA_FD_SEND or ZOVRA_FD_CONNECT).
 * The camera decides what ids and records mean; the library checks only the reply's framing:
 * output buffers are written only on success and never beyond the size given.
 * ------------------------------------------------------------------------------------------- */

/* Further results of the face-database exports (beyond the codes listed above) */
#define ZOVRA_FD_SHORT_REPLY (-989)   /* the reply payload is shorter than the fields the operation reads */
#define ZOVRA_FD_BAD_LENGTH (-988)    /* a picture length in the reply points past the end of its packet */
#define ZOVRA_FD_INVALID_PARAM (-987) /* a null pointer, a negative length or size, or a log-picture name over 63 bytes */
#define ZOVRA_FD_NO_MEMORY (-986)     /* the reply or request buffer could not be allocated (last-error ZOVRA_ERR_NO_MEMORY) */
#define ZOVRA_FD_THREAD (-985)        /* the face-event thread could not be created */

/* FDRequestHead: the 8-byte head of every face-database request (INF type 64), as it is on the
 * wire. kind: 0 pictures and events, 1 database commands, 2 import. */
typedef struct ZOVRA_FDRequestHead {
    uint8_t zero0;
    uint8_t kind;
    uint8_t command;
    uint8_t zero3;
    uint8_t dataLength[4]; /* big-endian: length of the attached picture, 0 without one */
} ZOVRA_FDRequestHead;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_FDRequestHead) == 8, "FDRequestHead is 8 bytes");

/* FDInfo: one face record, 240 bytes. The four numbers are in host order when the application
 * hands a record in (the library sends them big-endian); records read back by ZOVRA_GetFDInfo
 * are exactly as the camera sent them, numbers big-endian. The byte fields are the camera's and
 * pass unchanged. */
typedef struct ZOVRA_FDInfo {
    uint32_t faceId;      /* the record's key */
    uint8_t details[160]; /* passed unchanged */
    uint32_t param1;
    uint32_t param2;
    uint32_t param3;
    uint8_t extra[64];    /* passed unchanged */
} ZOVRA_FDInfo;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_FDInfo) == 240, "FDInfo is 240 bytes");

/* FDSnapInfo: the 24-byte head of a picture reply and of a face event, numbers in host order. */
typedef struct ZOVRA_FDSnapInfo {
    uint32_t snapId;
    uint8_t data[12];       /* passed unchanged */
    uint32_t pictureLength; /* bytes of JPEG that follow the head */
    uint8_t result;         /* 0 */
    uint8_t flag;           /* passed unchanged */
    uint16_t value;
} ZOVRA_FDSnapInfo;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_FDSnapInfo) == 24, "FDSnapInfo is 24 bytes");

/* FDRecInfo: the recognition settings, 88 bytes; value is sent big-endian, data unchanged. */
typedef struct ZOVRA_FDRecInfo {
    uint32_t value;
    uint8_t data[84];
} ZOVRA_FDRecInfo;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_FDRecInfo) == 88, "FDRecInfo is 88 bytes");

/* FDSnapAndRecInfo: the first 92 bytes of the settings reply; value in host order. */
typedef struct ZOVRA_FDSnapAndRecInfo {
    uint8_t result; /* the camera's result byte, 0 */
    uint8_t data1[3];
    uint32_t value;
    uint8_t data[84];
} ZOVRA_FDSnapAndRecInfo;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_FDSnapAndRecInfo) == 92, "FDSnapAndRecInfo is 92 bytes");

/* FDLogInfo (recognition log) and FDJpgLogInfo (snapshot log) records, passed unchanged. */
typedef struct ZOVRA_FDLogInfo {
    uint8_t bytes[168];
} ZOVRA_FDLogInfo;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_FDLogInfo) == 168, "FDLogInfo is 168 bytes");
typedef struct ZOVRA_FDJpgLogInfo {
    uint8_t bytes[164];
} ZOVRA_FDJpgLogInfo;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_FDJpgLogInfo) == 164, "FDJpgLogInfo is 164 bytes");

/* Adds a record (info copied; no picture). 0, or a code. */
ZOVRA_API int32_t ZOVRA_AddOneFDInfo(int32_t loginHandle, const ZOVRA_FDInfo* info);
/* Deletes the record with faceId. 0, or a code. */
ZOVRA_API int32_t ZOVRA_DelOneFDInfo(int32_t loginHandle, uint32_t faceId);
/* Deletes every record. 0, or a code. */
ZOVRA_API int32_t ZOVRA_DelAllFDInfo(int32_t loginHandle);
/* Replaces a record (info copied). 0, or a code. */
ZOVRA_API int32_t ZOVRA_UpdateFDInfo(int32_t loginHandle, const ZOVRA_FDInfo* info);
/* Stores a record with its picture: one import exchange on a connection of its own. jpeg may be
 * null only when jpegLength is 0. 0, or a code (ZOVRA_FD_INVALID_PARAM for a negative length). */
ZOVRA_API int32_t ZOVRA_UpdateFDInfoAndJpg(int32_t loginHandle, const ZOVRA_FDInfo* info, const uint8_t* jpeg,
                                           int32_t jpegLength);
/* The number of records, 0 to 65535, or a code. */
ZOVRA_API int32_t ZOVRA_GetFDInfoCount(int32_t loginHandle);
/* Reads up to count records from start. On success *recordCount = whole records in the reply and
 * min(reply records' bytes, bufferSize) bytes of ZOVRA_FDInfo records (numbers big-endian) are in
 * buffer; returns 0. buffer may be null only when bufferSize is 0. */
ZOVRA_API int32_t ZOVRA_GetFDInfo(int32_t loginHandle, uint32_t start, uint32_t count, uint32_t* recordCount,
                                  uint8_t* buffer, uint32_t bufferSize);
/* Reads the picture of faceId into buffer. Returns its length; ZOVRA_FD_REFUSED also when it is
 * larger than bufferSize (nothing written). */
ZOVRA_API int32_t ZOVRA_GetFDJpg(int32_t loginHandle, uint32_t faceId, uint8_t* buffer, int32_t bufferSize);
/* Reads the current detection: its head into *snap, its picture into buffer. Returns the picture
 * length; ZOVRA_FD_REFUSED also when it is larger than bufferSize (nothing written). */
ZOVRA_API int32_t ZOVRA_GetCurFDInfoAndJpg(int32_t loginHandle, ZOVRA_FDSnapInfo* snap, uint8_t* buffer,
                                           int32_t bufferSize);
/* Sets the recognition settings (info copied). 0, or a code. */
ZOVRA_API int32_t ZOVRA_SetFDRecInfo(int32_t loginHandle, const ZOVRA_FDRecInfo* info);
/* Reads the recognition settings into *info. 0, or a code. */
ZOVRA_API int32_t ZOVRA_GetFDSnapAndRecInfo(int32_t loginHandle, ZOVRA_FDSnapAndRecInfo* info);
/* Reads recognition-log records; queryA and queryB are the camera's selection, passed through.
 * Copies min(reply records' bytes, bufferSize) bytes and returns the number of whole 168-byte
 * records in the reply. buffer may be null only when bufferSize is 0. */
ZOVRA_API int32_t ZOVRA_GetFDLogInfo(int32_t loginHandle, uint32_t queryA, uint32_t queryB, uint8_t* buffer,
                                     uint32_t bufferSize);
/* As ZOVRA_GetFDLogInfo for the snapshot log, with 164-byte records. */
ZOVRA_API int32_t ZOVRA_GetFDJpgLogInfo(int32_t loginHandle, uint32_t queryA, uint32_t queryB, uint8_t* buffer,
                                        uint32_t bufferSize);
/* Reads the snapshot-log picture called name (at most 63 bytes) into buffer. *size: in the
 * buffer's size, out the picture's length. 0; ZOVRA_FD_LOG_PICTURE_TOO_LARGE when the picture is
 * larger than *size (nothing written, *size unchanged); pictures are at most 1 MiB - 12 bytes. */
ZOVRA_API int32_t ZOVRA_GetFDJpgLogInfo_JPG(int32_t loginHandle, const char* name, uint8_t* buffer, uint32_t* size);

/* Opens the session's import connection (closing an earlier one), logs in and sends the import
 * opening. 0, or a code; a connection made stays the import connection even when a later step
 * failed, so imports over it then fail with a send or read code. */
ZOVRA_API int32_t ZOVRA_StartImportFDInfoAndJpg(int32_t loginHandle);
/* Sends one record with its picture over the import connection and waits for the answer. 0, or a
 * code; ZOVRA_FD_INVALID_HANDLE (no last-error code) when no import connection is open. The
 * connection stays open whatever the outcome. Do not call for one session from several threads. */
ZOVRA_API int32_t ZOVRA_ImportFDInfoAndJpg(int32_t loginHandle, const ZOVRA_FDInfo* info, const uint8_t* jpeg,
                                           int32_t jpegLength);
/* Closes the import connection, if any. Returns 1. Logout closes it too. */
ZOVRA_API int32_t ZOVRA_StopImportFDInfoAndJpg(int32_t loginHandle);

/* Face event: snap (numbers in host order), the JPEG snapshot and its length (= snap's
 * pictureLength), reserved = 0, and the user value. Runs on the session's face-event thread; the
 * data are valid only during the call. Must not call ZOVRA_StopFDServer or log out the session
 * (both wait for this thread). */
typedef void (*ZOVRA_FDEventCallback)(const ZOVRA_FDSnapInfo* snap, const uint8_t* picture, uint32_t length,
                                      uint32_t reserved, void* user);
/* Starts the face-event thread: it connects, logs in, subscribes and delivers each event to
 * callback (null: events are read and dropped), reconnecting 1000 ms after any failure, which is
 * never reported. A thread already running is stopped first. 0; ZOVRA_FD_THREAD when the thread
 * cannot be created. */
ZOVRA_API int32_t ZOVRA_StartFDServer(int32_t loginHandle, ZOVRA_FDEventCallback callback, void* user);
/* Stops the face-event thread and waits for it (about a second at most, plus the callback in
 * progress). Returns 1. Logout stops it too. */
ZOVRA_API int32_t ZOVRA_StopFDServer(int32_t loginHandle);

/* ---------------------------------------------------------------------------------------------
 * Playback of recorded clips (RTSP)
 * ------------------------------------------------------------------------------------------- */

/* Playback callback: the playback handle, the bytes and their length, and the user value; the
 * result is ignored. The bytes are valid only during the call. Runs on the channel's stream
 * thread; calls for one channel never overlap. Must not stop its own channel.
 *
 * A data channel receives whole units: a 36-byte head followed by one H.264 access unit in
 * Annex-B form, every NAL unit behind 00 00 00 01. The head has the form of a live-stream video
 * packet's head (multi-byte fields big-endian):
 *   0   "INF", 3 type 5, 4 u16 1, 6 u16 1, 8 u32 24 + access-unit length
 *   12  209 for a key frame (the unit then carries its SPS and PPS), 210 for any other
 *   14  stream kind 1; 16 u16 picture width, 18 u16 picture height (0 while unknown)
 *   24  u32 unit sequence number from 1 (nonzero); 28 u32 presentation time in ms
 *   32  u16 status 0; the other bytes are zero.
 * A raw channel receives the access unit alone (the bytes after the head). */
typedef int32_t (*ZOVRA_PlaybackDataCallback)(uint32_t playbackHandle, const uint8_t* bytes, uint32_t length,
                                              void* user);

/* Registers a playback channel for the clip at rtsp://ADDRESS:rtspPort/path of the camera behind
 * loginHandle and starts its stream: the library opens the RTSP session (TCP transport) with the
 * session's user name and password and delivers every access unit to callback, except one above
 * 16 MiB (more than any 4K camera's picture takes, even coded uncompressed), which is dropped as it
 * arrives and never held whole. After a failure
 * (refused connection or credentials, the server going away, 5 s without progress, end of clip)
 * it opens the session again 1 s later, until stopped; failures are not reported. Returns the
 * playback handle (data and raw channels are numbered separately), or -1 with (in the Windows
 * build, zovra.dll, the RTSP source is left out: channels are registered, started and stopped
 * alike, but no session opens and no unit is delivered):
 *   ZOVRA_ERR_INVALID_PARAM   null callback, null or empty path, or a path with control characters
 *   ZOVRA_ERR_INVALID_HANDLE  no live session under loginHandle
 *   ZOVRA_ERR_NO_MEMORY       the channel or its stream thread could not be created */
ZOVRA_API int32_t ZOVRA_StartPlaybackData(int32_t loginHandle, const char* path, ZOVRA_PlaybackDataCallback callback,
                                          void* user, uint32_t rtspPort);
/* The same with a raw callback, which receives the access units alone. */
ZOVRA_API int32_t ZOVRA_StartPlaybackRawData(int32_t loginHandle, const char* path,
                                             ZOVRA_PlaybackDataCallback callback, void* user, uint32_t rtspPort);
/* Ends the stream (within about a second, plus a callback in progress) and releases the channel.
 * false for a handle never issued; true otherwise, also for one already stopped. */
ZOVRA_API bool ZOVRA_StopPlaybackData(int32_t playbackHandle);
ZOVRA_API bool ZOVRA_StopPlaybackRawData(int32_t playbackHandle);

/* ---------------------------------------------------------------------------------------------
 * JPEG view
 * ------------------------------------------------------------------------------------------- */

/* Starts a JPEG view: a worker that fetches the camera's current picture over HTTP at port (with
 * the session's credentials, 3000 ms time-outs) about every 100 ms and draws it into window,
 * stretched to the window's current size (aspect not kept) with an area-averaging filter. On
 * Linux window is an X11 window id (XID) cast to a pointer, on the display named by DISPLAY; the
 * worker draws from its own thread on its own display connection. On Windows window is the
 * application's HWND; the worker decodes with GDI+, stretches as on Linux and draws with GDI. Failed fetches, pictures above
 * 512,000 bytes, pictures of more than 64 scans (too costly to decode; cameras write one, or about
 * ten when progressive) and undecodable pictures are skipped; a window that has gone away is not
 * drawn.
 * Should the display connection break (the X server went away), the process goes on: the view
 * reports ZOVRA_EXCEPTION_DISPLAY_LOST once through the exception callback and draws no more;
 * stop it as any other.
 * Returns the JPEG stream handle, 0 when not initialised, or -1 with:
 *   ZOVRA_ERR_INVALID_PARAM   null window
 *   ZOVRA_ERR_INVALID_HANDLE  no live session under loginHandle
 *   ZOVRA_ERR_NO_MEMORY       the worker could not be created */
ZOVRA_API int32_t ZOVRA_StartJpegData(int32_t loginHandle, uint32_t port, void* window);
/* Stops the view and waits for its worker (at most one fetch and one drawing). false for a handle
 * never issued; true otherwise, also for one already stopped. */
ZOVRA_API bool ZOVRA_StopJpegData(int32_t jpegHandle);

/* ---------------------------------------------------------------------------------------------
 * Record search
 *
 * Lists the clips a camera recorded in a time window. ZOVRA_FindFile asks the camera once, over
 * HTTP (GET /cgi/record_get?Channel=1&Group=RecordSearch&StartTime=S&EndTime=E on the given port,
 * answering a Basic or Digest challenge with the session's user name and password), and keeps
 * every clip of the reply; ZOVRA_FindNextFile hands them out one at a time, in the reply's order;
 * ZOVRA_FindClose releases them. All three run on the caller's thread; do not use one find handle
 * from two threads at once.
 * ------------------------------------------------------------------------------------------- */

/* The search condition. Times are passed to the camera unchanged, as signed decimals. */
typedef struct ZOVRA_RecordSearchCond {
    int32_t StartTime;
    int32_t EndTime;
    uint32_t timeout; /* bounds the connect and every wait for reply bytes, in ms (0 means 3000), and
                       * the whole search by four times it */
    uint32_t port;    /* the camera's HTTP port; 0 means 80 */
} ZOVRA_RecordSearchCond;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_RecordSearchCond) == 16, "ZOVRA_RecordSearchCond is four 32-bit values");

/* One clip. Type and times are the camera's integers, passed through uninterpreted (a value that is
 * not a decimal number, or missing, reads as 0). */
typedef struct ZOVRA_VideoClipInfo {
    char SessionName[64]; /* NUL-terminated; a longer name is cut to its first 63 bytes */
    int32_t Type;
    int32_t StartTime;
    int32_t EndTime;
    uint8_t reserved[16]; /* zero */
} ZOVRA_VideoClipInfo;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_VideoClipInfo) == 92, "ZOVRA_VideoClipInfo is 92 bytes");

/* Searches the camera of loginHandle and returns a find handle (from 1 upward). The search's own
 * outcome is not reported: an unreachable camera, a time-out, a status other than 200, a body of
 * 2,000,000 bytes or more, or a reply without clips all give a valid handle with no records.
 * Blocks for at most four times the time-out (a slower reply counts as a time-out). -1 with:
 *   ZOVRA_ERR_NOT_INIT        not initialised
 *   ZOVRA_ERR_INVALID_PARAM   null condition
 *   ZOVRA_ERR_INVALID_HANDLE  no live session under loginHandle
 *   ZOVRA_ERR_NO_MEMORY       the search (with its 2 MiB reply buffer) could not be allocated */
ZOVRA_API int32_t ZOVRA_FindFile(int32_t loginHandle, const ZOVRA_RecordSearchCond* condition);
/* Copies the next clip into out (92 bytes) and returns 0; -1 when there is none left, for an
 * unknown or closed find handle and for a null out (no last-error code; ZOVRA_ERR_NOT_INIT when
 * not initialised). */
ZOVRA_API int32_t ZOVRA_FindNextFile(int32_t findHandle, ZOVRA_VideoClipInfo* out);
/* Releases the search's records. true when the handle was ever issued (also when already
 * closed); false for a handle never issued, or with ZOVRA_ERR_NOT_INIT when not initialised. */
ZOVRA_API bool ZOVRA_FindClose(int32_t findHandle);

/* ---------------------------------------------------------------------------------------------
 * Picture capture
 *
 * The camera's current picture, one JPEG from GET /jpgmulreq/1/image.jpg?key=0&lq=0 (HTTP/1.0,
 * with a Basic authorization header from the session's user name and password; a Digest challenge
 * is answered with them too). Runs on the caller's thread.
 * ------------------------------------------------------------------------------------------- */

#define ZOVRA_PIC_CONNECT (-1002)    /* opening the connection failed */
#define ZOVRA_PIC_REQUEST (-1003)    /* opening the request failed */
#define ZOVRA_PIC_SEND (-1004)       /* sending the request failed, or no reply head within the time-outs */
#define ZOVRA_PIC_NO_LENGTH (-1005)  /* the reply announces no Content-Length, or one below 1 */
#define ZOVRA_PIC_TOO_LARGE (-1006)  /* the buffer is smaller than Content-Length; the buffer is untouched */
#define ZOVRA_PIC_SHORT (-1007)      /* the reply ended (or ran out of time) before Content-Length bytes arrived */
#define ZOVRA_PIC_SETUP (-1008)      /* the HTTP client could not be set up */

/* Fetches the picture from port (its low 16 bits) of the session's camera into buffer
 * (bufferSize bytes) and returns the number of bytes stored, which equals the reply's
 * Content-Length; never more than that is stored. The HTTP status is not examined. timeoutMs
 * bounds the connect and every wait for reply bytes (0 or negative: 3000), and the whole fetch
 * by four times it: a camera that sends a little inside every time-out is cut off. Returns a
 * ZOVRA_PIC_ code above (no last-error code is set for them); -1 with ZOVRA_ERR_INVALID_HANDLE
 * for no live session or ZOVRA_ERR_INVALID_PARAM for a null buffer (nothing is sent); 0 with
 * ZOVRA_ERR_NOT_INIT when not initialised. */
ZOVRA_API int32_t ZOVRA_CapturePicture(int32_t loginHandle, uint8_t* buffer, uint32_t bufferSize, int32_t timeoutMs,
                                       uint32_t port);

/* ---------------------------------------------------------------------------------------------
 * Alarms and camera events: alarm listener, alarm output, alarm push, record-event and plate
 * listeners
 *
 * The listeners belong to the host, not to a camera: at most one of each per process, no login,
 * fed by every camera that sends to the host's fixed ports (UDP 6791 for alarms, TCP 7791 for
 * record events, TCP 7795 for plates). Alarm outputs go from local UDP port 6792 to port 6792 of
 * the camera. Records are in host byte order with natural alignment, cleared before they are
 * filled, and valid only during the callback.
 * ------------------------------------------------------------------------------------------- */

/* AlarmSource: the sender of an alarm datagram or record-event message. */
typedef struct ZOVRA_AlarmSource {
    char ip[128];  /* the sender's IPv4 address as dotted text, NUL-terminated */
    uint16_t port; /* the sender's UDP or TCP port */
} ZOVRA_AlarmSource;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_AlarmSource) == 130, "ZOVRA_AlarmSource is 130 bytes");

/* AlarmRecord: one alarm datagram; fields the datagram is too short for are 0. */
typedef struct ZOVRA_AlarmRecord {
    uint32_t kind;   /* alarm kind 1 to 5 (datagram byte 0); 0 for any other byte value */
    uint32_t number; /* alarm number (datagram bytes 20 to 23) */
    uint8_t state;   /* alarm state (byte 24) */
    uint8_t extra;   /* byte 25 for kinds 2 and 3, else 0 */
} ZOVRA_AlarmRecord;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_AlarmRecord) == 12, "ZOVRA_AlarmRecord is 12 bytes (2 bytes tail padding)");

/* AlarmCallback: one call per alarm datagram received on UDP port 6791, in arrival order. The
 * datagram is acknowledged to its sender (the same bytes with byte 0 set to 0) after the callback
 * returns, so a slow callback delays the acknowledgement and the next alarm. Datagrams that look
 * like acknowledgements (empty, or byte 0 = 0) and datagrams whose source is the listener's own
 * socket (this host's address and port 6791) are delivered but never acknowledged, so no
 * acknowledgement is ever answered. Runs on the alarm
 * listener's thread; must not call ZOVRA_StopAlarmListen or ZOVRA_Cleanup. */
typedef void (*ZOVRA_AlarmCallback)(const ZOVRA_AlarmSource* source, const ZOVRA_AlarmRecord* record, void* user);

/* Starts the process's alarm listener on UDP port 6791 (any local address; the port is shared
 * with other sockets that reuse it). Datagrams of up to 2048 bytes are delivered, longer ones are
 * dropped unacknowledged. The listener reopens its socket by itself if the socket fails.
 * Returns true when running; false with:
 *   the code unchanged        a listener already exists (also one whose start failed)
 *   ZOVRA_ERR_INVALID_PARAM   callback is null
 *   ZOVRA_ERR_NO_MEMORY       the listener could not be allocated
 *   ZOVRA_ERR_SOCKET          port 6791 could not be opened; the idle listener stays until
 *                             ZOVRA_StopAlarmListen or ZOVRA_Cleanup removes it
 *   ZOVRA_ERR_NOT_INIT        library not initialised */
ZOVRA_API bool ZOVRA_StartAlarmListen(ZOVRA_AlarmCallback callback, void* user);

/* Stops and destroys the alarm listener (no callback runs after the return; within about a
 * second). true, also when there is none; false with ZOVRA_ERR_NOT_INIT when not initialised, and
 * with ZOVRA_ERR_INVALID_PARAM when called from the listener's own callback (nothing stopped). */
ZOVRA_API bool ZOVRA_StopAlarmListen(void);

/* Sets alarm output `output` of the camera at address (dotted IPv4 text, no host names) to state:
 * one 28-byte datagram to UDP port 6792 of the camera, sent from local port 6792, carrying a
 * sequence number that runs 1 to 65534 and then starts at 1 again (advanced only by a sent
 * datagram; concurrent calls never share a number). No reply is awaited. true when the datagram
 * was sent; false with ZOVRA_ERR_INVALID_PARAM for a null or non-dotted address, ZOVRA_ERR_SEND
 * when it could not be sent (also when local port 6792 could not be opened at ZOVRA_Init), or
 * ZOVRA_ERR_NOT_INIT. */
ZOVRA_API bool ZOVRA_AlarmOutputControl(const char* address, uint32_t output, uint8_t state);

#define ZOVRA_ALARM_PUSH_ENTRIES 32

/* AlarmPushRecord: the camera's alarm table while an alarm is active (260 bytes). count and the
 * first count entries (at most 32) are in host order; entries from count on are as received. */
typedef struct ZOVRA_AlarmPushRecord {
    uint32_t count;
    uint16_t entries[ZOVRA_ALARM_PUSH_ENTRIES][4];
} ZOVRA_AlarmPushRecord;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_AlarmPushRecord) == 260, "ZOVRA_AlarmPushRecord is 4 + 32 * 8 bytes");

/* AlarmPushCallback: handle is the push handle. By what the camera sent:
 *   mode 0, alarm table with a count of 1 or more: state 1, data a ZOVRA_AlarmPushRecord, length 260
 *   mode 0, table with count 0 while an alarm is active: state 0, the 260 bytes as received
 *   mode 1, two values: state 0, data two uint32_t in host order, length 8
 *   end of alarm (either mode) while an alarm is active: state 0, the 4 bytes as received, length 4
 * A zero-count table or an end packet while no alarm is active calls nothing. Whether an alarm is
 * active survives reconnections. data is valid only during the call. Runs on the push's worker
 * thread; must not stop its own push. */
typedef void (*ZOVRA_AlarmPushCallback)(int32_t handle, int32_t state, const uint8_t* data, int32_t length,
                                        void* user);

/* Starts an alarm push on a login: a worker connects to the camera's INF port, logs in with the
 * session's credentials, subscribes with mode (0 alarm tables, 1 value pairs; sent as given) and
 * turns the stream into callback calls. Nothing goes on the network during the call. The worker
 * re-establishes the connection after 1 s whenever it fails, closes or stays silent for 2 s, and
 * reports through the exception callback (loginHandle -1, streamHandle the push handle):
 *   ZOVRA_EXCEPTION_DISCONNECTED  connect or login send failed, 2 s without data, a packet begun
 *                                 and not complete within 2 s, bad framing (also a packet
 *                                 larger than the 4096-byte receive buffer)
 *   ZOVRA_EXCEPTION_CLOSED        the camera closed the connection
 *   ZOVRA_EXCEPTION_LOGIN_FAILED  login refused (result 1 or 2), or alarm data whose length does
 *                                 not fit the mode (dropped)
 *   ZOVRA_EXCEPTION_RESUMED       data flows again after one of those
 * Returns the push handle, or -1 with ZOVRA_ERR_INVALID_PARAM (callback null),
 * ZOVRA_ERR_INVALID_HANDLE (no session under loginHandle), ZOVRA_ERR_NO_MEMORY or
 * ZOVRA_ERR_NOT_INIT. */
ZOVRA_API int32_t ZOVRA_StartIceAlarmPush(int32_t loginHandle, uint32_t mode, ZOVRA_AlarmPushCallback callback,
                                          void* user);

/* Stops and destroys the push (within about a second; no callback runs after the return). true,
 * also for a handle already stopped; false for an unknown handle (code unchanged) and with
 * ZOVRA_ERR_NOT_INIT. Must not be called from the push's callbacks. */
ZOVRA_API bool ZOVRA_StopIceAlarmPush(int32_t pushHandle);

/* RecordEventEntry: one of the three 100-byte entries of a record event. */
typedef struct ZOVRA_RecordEventEntry {
    uint32_t word0;     /* entry offset 0 */
    uint8_t raw4[24];   /* offsets 4 to 27, as received */
    uint32_t word28;    /* offset 28 */
    uint32_t word32;    /* offset 32 */
    uint8_t raw36[64];  /* offsets 36 to 99, as received */
} ZOVRA_RecordEventEntry;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_RecordEventEntry) == 100, "ZOVRA_RecordEventEntry is 100 bytes");

/* RecordEventInfo: the head of a record-event message after its magic (312 bytes). */
typedef struct ZOVRA_RecordEventInfo {
    uint32_t word0;
    uint32_t word4;
    uint32_t payloadLength; /* bytes of payload that follow the head */
    ZOVRA_RecordEventEntry entries[3];
} ZOVRA_RecordEventInfo;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_RecordEventInfo) == 312, "ZOVRA_RecordEventInfo is 312 bytes");

/* RecordEventCallback: one call per complete record-event message (a connection that ends with
 * exactly one whole message delivers it; cut, foreign or oversized data delivers nothing). source
 * is the camera's address and TCP port, payload the length bytes after the head (at most 512000).
 * Runs on the record-event listener's thread; must not stop that listener. */
typedef void (*ZOVRA_RecordEventCallback)(const ZOVRA_AlarmSource* source, const ZOVRA_RecordEventInfo* info,
                                          const uint8_t* payload, int32_t length, void* user);

/* Starts the process's record-event listener on TCP port 7791 (any local address). It serves up to
 * 64 camera connections at once on its one thread (further ones wait in the listening socket's
 * backlog, the system's largest), so a slow camera holds up no other. Each connection ends, as if
 * the camera had closed it, after 5 s without data or 10 s after it was accepted, whatever arrives:
 * a message not complete by then is dropped. true when running; false with the code
 * unchanged when a listener already exists, ZOVRA_ERR_INVALID_PARAM (callback null),
 * ZOVRA_ERR_NO_MEMORY, ZOVRA_ERR_SOCKET (port 7791 could not be opened: the idle listener stays
 * until stopped) or ZOVRA_ERR_NOT_INIT. */
ZOVRA_API bool ZOVRA_StartIceRecListen(ZOVRA_RecordEventCallback callback, void* user);

/* Stops and destroys the record-event listener (within about a second, also while a camera keeps
 * a connection open and silent). true, also when there is none; false with ZOVRA_ERR_NOT_INIT, and
 * with ZOVRA_ERR_INVALID_PARAM from the listener's own callback (nothing stopped). */
ZOVRA_API bool ZOVRA_StopIceRecListen(void);

/* PlateInfo: the head of a plate-recognition message after its magic (128 bytes). */
typedef struct ZOVRA_PlateInfo {
    uint32_t word0;
    uint8_t raw4[4];        /* as received */
    uint32_t word8;
    uint32_t payloadLength; /* bytes of payload that follow the head */
    uint32_t words16[3];
    uint8_t raw28[16];      /* as received */
    uint32_t words44[6];
    uint8_t raw68[60];      /* as received */
} ZOVRA_PlateInfo;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_PlateInfo) == 128, "ZOVRA_PlateInfo is 128 bytes");

/* PlateCallback: one call per complete plate message (served as record events are: up to 64
 * connections at once, each ended after 5 s without data or 10 s after it was accepted); payload
 * holds the length bytes after the head (at most 716800). The sender is not reported. Runs on the
 * plate listener's thread; must not stop that listener. */
typedef void (*ZOVRA_PlateCallback)(const ZOVRA_PlateInfo* info, const uint8_t* payload, int32_t length, void* user);

/* Starts the process's plate-recognition listener on TCP port 7795, first stopping and
 * destroying any plate listener that exists (so a start with a null callback leaves none). true
 * when running; false with ZOVRA_ERR_INVALID_PARAM (callback null), ZOVRA_ERR_NO_MEMORY,
 * ZOVRA_ERR_SOCKET (port 7795 could not be opened: the idle listener stays until the next start,
 * stop or clean-up), ZOVRA_ERR_NOT_INIT, or ZOVRA_ERR_INVALID_PARAM when called from the running
 * listener's own callback (which it would have to stop; nothing changes). */
ZOVRA_API bool ZOVRA_StartVLPRListen(ZOVRA_PlateCallback callback, void* user);

/* Stops and destroys the plate listener (within about a second). true, also when there is none;
 * false with ZOVRA_ERR_NOT_INIT, and with ZOVRA_ERR_INVALID_PARAM from the listener's own callback
 * (nothing stopped). */
ZOVRA_API bool ZOVRA_StopVLPRListen(void);

/* ---------------------------------------------------------------------------------------------
 * Heartbeat and LAN search (no login needed)
 * ------------------------------------------------------------------------------------------- */

/* HeartbeatState: one cycle's outcome. status 0: the camera answered in time with a valid answer
 * (magic 0xFD 0xBA 0xC0, status byte 0); 1: no answer within 20 ms, an invalid answer, or a
 * datagram from another sender. The other bytes are 0. */
typedef struct ZOVRA_HeartbeatState {
    uint8_t status;
    uint8_t reserved[19];
} ZOVRA_HeartbeatState;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_HeartbeatState) == 20, "ZOVRA_HeartbeatState is 20 bytes");

/* Heartbeat callback: the heartbeat handle, this cycle's state (valid only during the call) and
 * the user value. Runs on the heartbeat's worker thread after every cycle that sent its request;
 * must not stop its own heartbeat. */
typedef void (*ZOVRA_HeartbeatCallback)(int32_t heartbeatHandle, const ZOVRA_HeartbeatState* state, void* user);

/* Starts a heartbeat to a camera: every intervalMs (the first one interval after the start) one
 * 32-byte device request to UDP port 9981 of address (dotted IPv4 text), then a wait of at most
 * 20 ms for the answer and a callback with the status. 0 sends back to back (a silent camera then
 * gives one cycle every 20 ms). callback may be null (requests are still sent). A request that
 * cannot be sent (also: address not dotted IPv4) sets ZOVRA_ERR_SEND from the worker thread and
 * that cycle reports nothing; a failed wait for the answer sets ZOVRA_ERR_WAIT likewise. Answers
 * count only when they come from address itself; later answers go to the port the camera answered
 * from. Returns the heartbeat handle, or -1 with ZOVRA_ERR_INVALID_PARAM (null address) or
 * ZOVRA_ERR_NO_MEMORY. */
ZOVRA_API int32_t ZOVRA_StartHeartbeat(const char* address, uint32_t intervalMs, ZOVRA_HeartbeatCallback callback,
                                       void* user);
/* Stops the heartbeat and waits for its thread (at once while it waits for the next cycle, else
 * after the cycle in progress and its callback). true also for an already stopped handle; false
 * (code unchanged) for an unknown handle. */
ZOVRA_API bool ZOVRA_StopHeartbeat(int32_t heartbeatHandle);

/* LanSearchRecord: one camera found by ZOVRA_Lan_Search; fields copied from its answer (numbers
 * in host order unless said otherwise). Bytes marked "not written" keep what the caller put
 * there. */
typedef struct ZOVRA_LanSearchRecord {
    uint32_t deviceClass;   /* 0 for answer class 1, 1 for classes 3 and 5; not written for others */
    uint8_t field28[4];     /* answer bytes 28 to 31, unchanged */
    uint8_t address[4];     /* the IPv4 address the answer came from, first octet first */
    uint8_t field68[4];     /* answer bytes 68 to 71, unchanged */
    uint8_t field84[4];     /* answer bytes 84 to 87, unchanged */
    uint8_t identity[6];    /* answer bytes 72 to 77: the device identity */
    uint8_t reserved26[2];  /* not written */
    uint32_t value92;       /* answer bytes 92 to 95, big-endian there */
    uint32_t value88;       /* answer bytes 88 to 91, big-endian there */
    uint32_t value96;       /* answer bytes 96 to 99, big-endian there */
    uint8_t zero;           /* 0 */
    uint8_t reserved41[3];  /* not written */
} ZOVRA_LanSearchRecord;
ZOVRA_STATIC_ASSERT(sizeof(ZOVRA_LanSearchRecord) == 44, "ZOVRA_LanSearchRecord is 44 bytes");

/* Searches the local network for cameras: broadcasts the device request from local UDP port 7496
 * (twice to 255.255.255.255 port 9985, twice to port 9981) and collects the answers until no
 * datagram has arrived for quietMs (each datagram restarts that wait, so a steady stream of
 * answers keeps the call waiting). Answers with a wrong magic or a nonzero status are ignored,
 * and so is any answer whose 6-byte identity was already seen. One ZOVRA_LanSearchRecord per
 * camera is written to records[0], records[1], ... in the order the answers arrived, at most
 * maxDevices (0 or less: none); records beyond those written, and the whole buffer when nothing
 * answered or port 7496 could not be opened, keep what the caller put there. records must hold
 * maxDevices records. The number of records written is not reported: clear the buffer first
 * (identity all zero reads as "no camera"). Blocks the calling thread for at least quietMs;
 * ZOVRA_Cleanup on another thread ends it. Returns true; false only with ZOVRA_ERR_NOT_INIT,
 * ZOVRA_ERR_INVALID_PARAM for a null buffer with maxDevices above 0, or ZOVRA_ERR_NO_MEMORY. */
ZOVRA_API bool ZOVRA_Lan_Search(void* records, int32_t maxDevices, uint32_t quietMs);

/* ---------------------------------------------------------------------------------------------
 * Decoder sessions and device configuration
 * ------------------------------------------------------------------------------------------- */

/* Logs in to a decoder device and keeps the connection open until ZOVRA_LogoutDec: one INF login
 * (login flag 1), then a device-type query over UDP to port 9981 of the device from a local port
 * between 5100 and 5199 (four tries, about 2.04 s in all when the device is silent). Devices of
 * type 0x20009 and 0x2000B get a configuration channel on the connection; any other device is
 * logged in without one (its configuration calls fail with ZOVRA_ERR_NO_CONFIG). extra is kept and
 * not used. Returns the decoder handle, or -1 with:
 *   ZOVRA_ERR_INVALID_PARAM  null or empty or non-dotted address, null user or password
 *   ZOVRA_ERR_NO_MEMORY      the session could not be allocated
 *   ZOVRA_ERR_SOCKET         no socket
 *   ZOVRA_ERR_SOCKET_MODE / ZOVRA_ERR_SOCKET_STATE / ZOVRA_ERR_SOCKET_RESTORE  connect set-up failed
 *   ZOVRA_ERR_WAIT           no connection within the connect time-out (a refused one too)
 *   ZOVRA_ERR_SEND / ZOVRA_ERR_RECV  the login request could not be sent / the 20-byte reply read
 *   ZOVRA_ERR_LOGIN_RESULT_1 / _2    the device refused with result 1 / 2
 *   ZOVRA_ERR_DEVICE_TYPE    the device did not answer the type query (or with a type of 0)
 *   code unchanged           any other refusal (another reply type or result) */
ZOVRA_API int32_t ZOVRA_LoginDec(const char* address, uint32_t port, const char* user, const char* password,
                                 void* extra);
/* Closes the decoder session's connection. true also for an already logged-out handle; false
 * (code unchanged) for an unknown handle. */
ZOVRA_API bool ZOVRA_LogoutDec(int32_t decoderHandle);

/* Device-configuration commands. Both run on the caller's thread, block up to 2 s each for the
 * send and the reply, and leave ZOVRA_DEC_OK in the last-error code on success. Failure (false):
 *   ZOVRA_ERR_INVALID_HANDLE  no decoder session under the handle
 *   ZOVRA_ERR_NO_CONFIG       the device is no decoder (no configuration channel)
 *   ZOVRA_ERR_INVALID_PARAM   command out of range, or a null buffer or returnedLength (nothing sent)
 *   ZOVRA_DEC_BAD_NET         network settings failed the local check (nothing sent)
 *   ZOVRA_DEC_NOT_CONNECTED / ZOVRA_DEC_SEND / ZOVRA_DEC_RECV  connection closed / send failed /
 *                             no reply, a reply too short for its result, or (read) a reply larger
 *                             than bufferSize or than 4084 bytes (nothing written past either),
 *                             or a reply that is not the INF packet of the command's reply type
 *                             (the request's type + 1)
 *   1003 to 1019              the device's result code, as listed below
 * Each reply is read whole, so a refused one leaves nothing behind. When a reply could not be read
 * in step with its request (it came late, was larger than 4084 bytes or was not the expected
 * packet), the connection is closed and the next command first connects and logs in again
 * (ZOVRA_DEC_NOT_CONNECTED if that fails): a command never reports another command's reply. A
 * device that closed the connection itself is not reconnected; log out and in again.
 * Device result r -> code:        read    record set  value set  network  fixed
 *   1                             1003    1003        1003       1004     1004
 *   2                             1004    1008        1015       1005     1004
 *   3                             1004    1014        1017       1004     1004
 *   4                             1004    1015        1018       1004     1004
 *   5                             1004    1016        1019       1004     1004
 *   other nonzero                 1004    1004        1004       1004     1004
 * third is passed through and not used. */

/* command 0, configuration read: the reply's payload is copied to buffer and *returnedLength set
 * to its length (also when the device's status, byte 3, is not 0). Byte 1 is the item count A,
 * byte 2 the record count B. When A is not 0 the pointer at offset 24 is set to buffer + 72 (the
 * A 4-byte items); when B is not 0 the pointer at offset 32 to buffer + 72 + 4A (the B 136-byte
 * records, whose first 4 bytes are converted to host order after a status-0 reply). A reply whose
 * counts reach past its end is a receive failure. */
ZOVRA_API bool ZOVRA_GetDeviceConfig(int32_t decoderHandle, uint32_t command, uint32_t third, void* buffer,
                                     uint32_t bufferSize, uint32_t* returnedLength);
/* command 0, record set: 136 bytes from buffer, its first 4 bytes a host-order number sent
 * big-endian. command 1, value set: the 4 bytes at buffer, unchanged. command 2, network
 * settings: 20 bytes from buffer: address, mask and gateway (4 bytes each, first octet first), 8
 * bytes passed through; checked first: mask contiguous and neither 0 nor all ones in its low 28
 * bits, address and gateway in one network with different last octets, first octets 1 to 223 and
 * not 127, the address's other octets not 0 and its last not 255. command 3, fixed command:
 * buffer not used (may be null). bufferSize is not used: buffer must hold the command's bytes. */
ZOVRA_API bool ZOVRA_SetDeviceConfig(int32_t decoderHandle, uint32_t command, uint32_t third, const void* buffer,
                                     uint32_t bufferSize);

/* ---------------------------------------------------------------------------------------------
 * File download with AVI conversion
 *
 * Copies one recorded file from the camera's HTTP server and turns it into AVI files, on a thread
 * of the download's own. The fetch sends "GET remotePath" (HTTP/1.0, agent "GetTest", no
 * credentials) with the header "Range:bytes=10000000-", so the camera sends the file from byte
 * offset 10,000,000 on, and stores the body in localName + ".temp" (a new file, readable by its
 * owner only; whatever stood at that name, also a symbolic link, is removed first and never
 * followed). The conversion then reads it as a raw H.264 stream and writes localName + ".avi";
 * each time the stream's picture size or frame rate changes, and before a file would pass 1 GiB
 * (at a key frame) or 2 GiB, the next file localName + "_1.avi", "_2.avi", ... is started. Every
 * file begins with a key frame (parameter sets and IDR picture); frames carry the H.264 units as
 * they stand, start codes included, under the code "X264", at the SPS's frame rate (25 when it
 * gives none). Last the temporary file is deleted. The conversion handles at most about 500 units
 * per second.
 * ------------------------------------------------------------------------------------------- */

/* Starts a download from port (its low 16 bits) of the camera of loginHandle and returns its
 * download handle (from 1 upward) at once. remotePath: the file's path on the camera's HTTP
 * server; localName: the local file name with its folder, without extension. Failures of the
 * download itself are not reported here: an unreachable camera, a refusal (a status outside
 * 200-299), a temporary file that cannot be created, a failed write or a body that breaks off
 * before its announced length leave the position where it was (the temporary file, if any, stays).
 * -1 with:
 *   ZOVRA_ERR_NOT_INIT        not initialised
 *   ZOVRA_ERR_INVALID_PARAM   null remotePath or localName
 *   ZOVRA_ERR_INVALID_HANDLE  no live session under loginHandle
 *   ZOVRA_ERR_NO_MEMORY       the download could not be allocated */
ZOVRA_API int32_t ZOVRA_GetFileByName(int32_t loginHandle, const char* remotePath, const char* localName,
                                      int32_t port);
/* The download's position: 0 to 80 while fetching (80 x received / Content-Length, in whole
 * percent; it stays 0 without a usable Content-Length and never passes 80 in this phase, also
 * when more arrives than announced), 80 to 99 while converting, 100 once the AVI files are
 * complete. -1 for a handle never issued or already stopped (ZOVRA_ERR_NOT_INIT when not
 * initialised); no last-error code otherwise. */
ZOVRA_API int32_t ZOVRA_GetDownloadPos(int32_t downloadHandle);
/* Ends the download and releases it, also after it finished: a fetch under way is aborted within
 * about a second (also against a camera that stalls), a conversion stops at its next unit with the
 * open AVI file closed and complete up to its last frame, and the temporary file is deleted once
 * the fetch has finished. AVI files stay. Waits for the download's thread. true, also for unknown
 * and already stopped handles; false with ZOVRA_ERR_NOT_INIT when not initialised. */
ZOVRA_API bool ZOVRA_StopGetFile(int32_t downloadHandle);

#ifdef __cplusplus
}
#endif

#endif /* ZOVRA_H */
