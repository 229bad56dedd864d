#ifndef ZOR_DRIVER_SDK_C_API_TESTS_C_CALLER_H
#define ZOR_DRIVER_SDK_C_API_TESTS_C_CALLER_H

#include "driver/sdk/c_api/zor_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts "keep" with {"x": 1}; the completion lands in the caller's state. */
AbiStatus c_caller_start(AbiTrustedSession* session, AbiOperation** out_operation);
/* How many completions arrived. */
int c_caller_completions(void);
/* Whether the completion was status 0 with a JSON result and no error. */
int c_caller_saw_result(void);
/* A call with every pointer null: its status and message. */
AbiStatus c_caller_refused_status(char* message, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
