#ifndef ZOR_DRIVER_SDK_C_API_TESTS_C_HOST_ROAD_H
#define ZOR_DRIVER_SDK_C_API_TESTS_C_HOST_ROAD_H

#include <stddef.h>

#include "driver/sdk/c_api/zor_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the runtime with an explicit ceiling, lists its tools and opens a
 * trusted session; the first failing step's status, its message copied into
 * `message`. */
AbiStatus c_road_open(char* message, size_t capacity);
/* A second creation while the runtime lives: its status and message. */
AbiStatus c_road_second_runtime(char* message, size_t capacity);
/* Whether the listed document was a JSON object of more than "{}". */
int c_road_listed_tools(void);
/* Starts "end_session" on the trusted session. */
AbiStatus c_road_call(void);
/* How many completions arrived, and whether the last was a result. */
int c_road_completions(void);
int c_road_saw_result(void);
/* Releases the operation, the session and the runtime (each slot twice). */
void c_road_close(void);

#ifdef __cplusplus
}
#endif

#endif
