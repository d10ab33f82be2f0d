// Code names for the tools.
#include "common/ErrorNames.h"

#include "zovra.h"

namespace tools {

// Turns numeric result codes into constant strings with one switch per function. The macro builds
// both the case label and its text from one argument, and since # takes the argument unexpanded,
// the text is the constant's spelling and not its value. Each function has its own answer for a
// value it does not list. The results are string literals, so callers never free them.
#define ZOVRA_NAME(code) \
    case code: return #code

// Library and decoder codes share this switch, so their values must stay distinct: a duplicate
// case would not compile.
const char* ErrorName(uint32_t code) {
    switch (code) {
        case 0: return "no error";
        ZOVRA_NAME(ZOVRA_ERR_INVALID_PARAM);
        ZOVRA_NAME(ZOVRA_ERR_NO_MEMORY);
        ZOVRA_NAME(ZOVRA_ERR_LOGIN_RESULT_1);
        ZOVRA_NAME(ZOVRA_ERR_LOGIN_RESULT_2);
        ZOVRA_NAME(ZOVRA_ERR_NOT_INIT);
        ZOVRA_NAME(ZOVRA_ERR_INVALID_HANDLE);
        ZOVRA_NAME(ZOVRA_ERR_SOCKET);
        ZOVRA_NAME(ZOVRA_ERR_SEND);
        ZOVRA_NAME(ZOVRA_ERR_RECV);
        ZOVRA_NAME(ZOVRA_ERR_CONNECT);
        ZOVRA_NAME(ZOVRA_ERR_AUDIO_REFUSED);
        ZOVRA_NAME(ZOVRA_ERR_DEVICE_TYPE);
        ZOVRA_NAME(ZOVRA_ERR_NO_CONFIG);
        ZOVRA_NAME(ZOVRA_ERR_SOCKET_MODE);
        ZOVRA_NAME(ZOVRA_ERR_WAIT);
        ZOVRA_NAME(ZOVRA_ERR_SOCKET_STATE);
        ZOVRA_NAME(ZOVRA_ERR_SOCKET_RESTORE);
        ZOVRA_NAME(ZOVRA_DEC_OK);
        ZOVRA_NAME(ZOVRA_DEC_FAILED);
        ZOVRA_NAME(ZOVRA_DEC_NOT_CONNECTED);
        ZOVRA_NAME(ZOVRA_DEC_SEND);
        ZOVRA_NAME(ZOVRA_DEC_RECV);
        ZOVRA_NAME(ZOVRA_DEC_BAD_NET);
        case 1003: case 1005: case 1008: case 1014: case 1015: case 1016: case 1017: case 1018: case 1019:
            return "decoder result";
        default: return "unknown";
    }
}

// The named codes are matched first and the default splits the rest by sign: a result of 5 reads
// "success", an unlisted negative one "unknown".
const char* FaceDbResultName(int32_t result) {
    switch (result) {
        ZOVRA_NAME(ZOVRA_FD_NOT_INIT);
        ZOVRA_NAME(ZOVRA_FD_INVALID_HANDLE);
        ZOVRA_NAME(ZOVRA_FD_CONNECT);
        ZOVRA_NAME(ZOVRA_FD_LOGIN);
        ZOVRA_NAME(ZOVRA_FD_SEND);
        ZOVRA_NAME(ZOVRA_FD_RECV);
        ZOVRA_NAME(ZOVRA_FD_BAD_MAGIC);
        ZOVRA_NAME(ZOVRA_FD_LOG_PICTURE_TOO_LARGE);
        ZOVRA_NAME(ZOVRA_FD_REFUSED);
        ZOVRA_NAME(ZOVRA_FD_WRONG_TYPE);
        ZOVRA_NAME(ZOVRA_FD_REPLY_TOO_LARGE);
        ZOVRA_NAME(ZOVRA_FD_SHORT_REPLY);
        ZOVRA_NAME(ZOVRA_FD_BAD_LENGTH);
        ZOVRA_NAME(ZOVRA_FD_INVALID_PARAM);
        ZOVRA_NAME(ZOVRA_FD_NO_MEMORY);
        ZOVRA_NAME(ZOVRA_FD_THREAD);
        default: return result >= 0 ? "success" : "unknown";
    }
}

// Unlike the other two, this returns null for an unlisted value, so test the result before
// printing it.
const char* PictureResultName(int32_t result) {
    switch (result) {
        ZOVRA_NAME(ZOVRA_PIC_CONNECT);
        ZOVRA_NAME(ZOVRA_PIC_REQUEST);
        ZOVRA_NAME(ZOVRA_PIC_SEND);
        ZOVRA_NAME(ZOVRA_PIC_NO_LENGTH);
        ZOVRA_NAME(ZOVRA_PIC_TOO_LARGE);
        ZOVRA_NAME(ZOVRA_PIC_SHORT);
        ZOVRA_NAME(ZOVRA_PIC_SETUP);
        default: return nullptr;
    }
}

#undef ZOVRA_NAME

}  // namespace tools
