/* zovra: client library for temperature-screening and face-recognition network cameras. */
#ifndef ZOVRA_H
#define ZOVRA_H
#include <stdbool.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
#define ZOVRA_API __attribute__((visibility("default")))
ZOVRA_API bool ZOVRA_Init(void);
#ifdef __cplusplus
}
#endif
#endif
