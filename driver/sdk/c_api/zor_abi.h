/*
 * The driver's C calling interface, valid as C11 and as C++: statuses, owned
 * byte records, the opaque handles, the completion callback and the
 * tool-call and cancel entries. The host calls it inside the driver's own
 * process, so malloc and free serve both sides; nothing is exported from the
 * executable (the entries have hidden visibility).
 */
#ifndef ZOR_DRIVER_SDK_C_API_ZOR_ABI_H
#define ZOR_DRIVER_SDK_C_API_ZOR_ABI_H

#include <stddef.h>
#include <stdint.h>

// Where each unit is built as a shared library (the sanitizer build), the
// entries stay visible, so the other units' tests reach them as they do when
// the units are linked statically.
#if defined(ZOR_SHARED_UNITS)
#define ZOR_ABI_HIDDEN
#elif defined(__GNUC__) || defined(__clang__)
#define ZOR_ABI_HIDDEN __attribute__((visibility("hidden")))
#else
#define ZOR_ABI_HIDDEN
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The status of every entry and of every completion. */
typedef uint32_t AbiStatus;

enum {
  ZOR_ABI_OK = 0,
  ZOR_ABI_INVALID_ARGUMENT = 1,
  ZOR_ABI_NULL_POINTER = 2,
  ZOR_ABI_EXECUTOR_UNAVAILABLE = 3,
  ZOR_ABI_SHUT_DOWN = 4,
  ZOR_ABI_CANCELLED = 5,
  ZOR_ABI_INTERNAL = 6,
  ZOR_ABI_PANICKED = 7,
  ZOR_ABI_RUNTIME_ALREADY_EXISTS = 8
};

/*
 * UTF-8 text allocated with malloc, without a terminator. All-zero means no
 * text; whoever receives a filled record owns the allocation and frees
 * `data` with free.
 */
typedef struct AbiOwnedBytes {
  unsigned char* data;
  size_t length;
  size_t capacity;
} AbiOwnedBytes;

/* A trusted session of the embedded runtime. */
typedef struct AbiTrustedSession AbiTrustedSession;
/* One started tool call: cancel through it, release it when done with it. */
typedef struct AbiOperation AbiOperation;

/*
 * Called exactly once per started operation, on an executor thread, with
 * the caller's user data, the status and the two records; the callee takes
 * the bytes out of a filled record and must return promptly.
 */
typedef void (*AbiCompletionCallback)(void* user_data, AbiStatus status, AbiOwnedBytes* result,
                                      AbiOwnedBytes* error);

/*
 * Starts one tool call. 0: started, `*out_operation` holds the handle and
 * `completion` will be called once (possibly before this returns). Any other
 * status: nothing started, `completion` is never called, `user_data` stays
 * the caller's, `out_error` (optional) holds the message.
 */
ZOR_ABI_HIDDEN AbiStatus sdk_abi_call(AbiTrustedSession* session, const unsigned char* name_ptr, size_t name_len,
                                         const unsigned char* args_ptr, size_t args_len,
                                         AbiCompletionCallback completion, void* user_data,
                                         AbiOperation** out_operation, AbiOwnedBytes* out_error);

/* Asks the operation to stop; null does nothing. Never blocks, never calls
 * the completion, never releases the handle. */
ZOR_ABI_HIDDEN void sdk_abi_cancel(AbiOperation* operation);

/* Releases the handle; null does nothing. The operation is neither cancelled
 * nor waited for: its completion still comes. */
ZOR_ABI_HIDDEN void sdk_abi_operation_release(AbiOperation* operation);

#ifdef __cplusplus
}
#endif

/* The embedded runtime and its trusted sessions. */
#ifdef __cplusplus
extern "C" {
#endif

/* The embedded runtime's handle; give it back with sdk_abi_destroy_driver. */
typedef struct AbiDriver AbiDriver;

/*
 * Creates the process's embedded runtime from the options JSON (length 0:
 * the defaults). 0: `*out_handle` holds the handle. Otherwise null there
 * and the message in `out_error` (optional). 8 while another runtime of the
 * process still lives.
 */
ZOR_ABI_HIDDEN AbiStatus sdk_abi_create_embedded_runtime(const unsigned char* options_ptr, size_t options_len,
                                                         AbiDriver** out_handle, AbiOwnedBytes* out_error);

/* The runtime's native tool document as compact JSON in `out_json`. */
ZOR_ABI_HIDDEN AbiStatus sdk_abi_list_native_tools(AbiDriver* handle, AbiOwnedBytes* out_json,
                                                   AbiOwnedBytes* out_error);

/* Releases the handle in `*slot` and sets the slot to null; a null slot, or
 * a slot already null, does nothing. */
ZOR_ABI_HIDDEN void sdk_abi_destroy_driver(AbiDriver** slot);

/*
 * Opens a trusted session on the runtime from the session options JSON. 0:
 * `*out_session` holds the session. Otherwise null there and the message in
 * `out_error` (optional).
 */
ZOR_ABI_HIDDEN AbiStatus sdk_abi_create_trusted_session(AbiDriver* handle, const unsigned char* options_ptr,
                                                        size_t options_len, AbiTrustedSession** out_session,
                                                        AbiOwnedBytes* out_error);

/* Gives the session in `*slot` back and sets the slot to null; a null slot,
 * or a slot already null, does nothing. */
ZOR_ABI_HIDDEN void sdk_abi_destroy_trusted_session(AbiTrustedSession** slot);

#ifdef __cplusplus
}
#endif

#endif /* ZOR_DRIVER_SDK_C_API_ZOR_ABI_H */
