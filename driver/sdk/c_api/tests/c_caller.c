/* A host written in C: starts one call through the interface, receives its
 * completion through a C callback and frees the owned bytes with free. */
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#include "driver/sdk/c_api/tests/c_caller.h"

typedef struct CCallerState {
  atomic_int calls;
  AbiStatus status;
  size_t result_length;
  int result_starts_with_brace;
  int error_was_empty;
} CCallerState;

static CCallerState c_caller_state;

static void c_caller_completion(void* user_data, AbiStatus status, AbiOwnedBytes* result, AbiOwnedBytes* error) {
  CCallerState* state = (CCallerState*)user_data;
  state->status = status;
  state->result_length = result->length;
  state->result_starts_with_brace = result->length > 0 && result->data[0] == '{';
  state->error_was_empty = error->data == NULL && error->length == 0 && error->capacity == 0;
  free(result->data);
  free(error->data);
  memset(result, 0, sizeof *result);
  memset(error, 0, sizeof *error);
  atomic_fetch_add(&state->calls, 1);
}

AbiStatus c_caller_start(AbiTrustedSession* session, AbiOperation** out_operation) {
  static const char name[] = "keep";
  static const char args[] = "{\"x\": 1}";
  AbiOwnedBytes error = {NULL, 0, 0};
  atomic_store(&c_caller_state.calls, 0);
  AbiStatus status = sdk_abi_call(session, (const unsigned char*)name, strlen(name), (const unsigned char*)args,
                                  strlen(args), c_caller_completion, &c_caller_state, out_operation, &error);
  free(error.data);
  return status;
}

int c_caller_completions(void) { return atomic_load(&c_caller_state.calls); }

int c_caller_saw_result(void) {
  return c_caller_state.status == ZOR_ABI_OK && c_caller_state.result_starts_with_brace &&
         c_caller_state.error_was_empty;
}

AbiStatus c_caller_refused_status(char* message, size_t capacity) {
  AbiOwnedBytes error = {NULL, 0, 0};
  AbiOperation* operation = NULL;
  AbiStatus status = sdk_abi_call(NULL, NULL, 0, NULL, 0, NULL, NULL, &operation, &error);
  size_t n = error.length < capacity - 1 ? error.length : capacity - 1;
  memcpy(message, error.data, n);
  message[n] = '\0';
  free(error.data);
  return status;
}
