/* A host written in C walking the whole road: create the runtime, list its
 * tools, open a trusted session, call a tool, give everything back; every
 * returned buffer is freed with free. */
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#include "driver/sdk/c_api/tests/c_host_road.h"

static AbiDriver* c_road_driver;
static AbiTrustedSession* c_road_session;
static AbiOperation* c_road_operation;
static int c_road_listed;
static atomic_int c_road_calls;
static atomic_int c_road_result;

static const char c_road_options[] =
    "{\"authorization\": {\"allowed_modes\": [\"standard\"], \"compatibility_mode\": \"standard\", "
    "\"unrestricted_acknowledged\": false, \"max_session_ttl_seconds\": 86400, \"max_idle_ttl_seconds\": 3600}}";
static const char c_road_session_options[] =
    "{\"public_session\": \"c-host\", \"mode\": \"standard\", \"ttl_seconds\": 86400, \"idle_ttl_seconds\": 3600}";

static AbiStatus c_road_report(AbiStatus status, AbiOwnedBytes* error, char* message, size_t capacity) {
  size_t n = error->length < capacity - 1 ? error->length : capacity - 1;
  if (n > 0) memcpy(message, error->data, n);
  message[n] = '\0';
  free(error->data);
  memset(error, 0, sizeof *error);
  return status;
}

AbiStatus c_road_open(char* message, size_t capacity) {
  AbiOwnedBytes error = {NULL, 0, 0};
  AbiOwnedBytes json = {NULL, 0, 0};
  AbiStatus status = sdk_abi_create_embedded_runtime((const unsigned char*)c_road_options, strlen(c_road_options),
                                                     &c_road_driver, &error);
  if (status != ZOR_ABI_OK) return c_road_report(status, &error, message, capacity);
  status = sdk_abi_list_native_tools(c_road_driver, &json, &error);
  if (status != ZOR_ABI_OK) return c_road_report(status, &error, message, capacity);
  c_road_listed = json.data != NULL && json.length > 2 && json.data[0] == '{';
  free(json.data);
  status = sdk_abi_create_trusted_session(c_road_driver, (const unsigned char*)c_road_session_options,
                                          strlen(c_road_session_options), &c_road_session, &error);
  return c_road_report(status, &error, message, capacity);
}

AbiStatus c_road_second_runtime(char* message, size_t capacity) {
  AbiOwnedBytes error = {NULL, 0, 0};
  AbiDriver* second = NULL;
  AbiStatus status = sdk_abi_create_embedded_runtime(NULL, 0, &second, &error);
  sdk_abi_destroy_driver(&second);
  return c_road_report(status, &error, message, capacity);
}

int c_road_listed_tools(void) { return c_road_listed; }

static void c_road_completion(void* user_data, AbiStatus status, AbiOwnedBytes* result, AbiOwnedBytes* error) {
  (void)user_data;
  atomic_store(&c_road_result, status == ZOR_ABI_OK && result->length > 0 && result->data[0] == '{' &&
                                   error->data == NULL);
  free(result->data);
  free(error->data);
  memset(result, 0, sizeof *result);
  memset(error, 0, sizeof *error);
  atomic_fetch_add(&c_road_calls, 1);
}

AbiStatus c_road_call(void) {
  static const char name[] = "end_session";
  static const char args[] = "{}";
  AbiOwnedBytes error = {NULL, 0, 0};
  AbiStatus status = sdk_abi_call(c_road_session, (const unsigned char*)name, strlen(name),
                                  (const unsigned char*)args, strlen(args), c_road_completion, NULL,
                                  &c_road_operation, &error);
  free(error.data);
  return status;
}

int c_road_completions(void) { return atomic_load(&c_road_calls); }

int c_road_saw_result(void) { return atomic_load(&c_road_result); }

void c_road_close(void) {
  sdk_abi_operation_release(c_road_operation);
  c_road_operation = NULL;
  sdk_abi_destroy_trusted_session(&c_road_session);
  sdk_abi_destroy_trusted_session(&c_road_session);
  sdk_abi_destroy_driver(&c_road_driver);
  sdk_abi_destroy_driver(&c_road_driver);
}
