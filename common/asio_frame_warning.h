#pragma once

// g++'s false -Wmismatched-new-delete on an Asio coroutine's frame (g++ 12,
// optimised builds), turned off around each coroutine it is reported on:
//
//   ZOR_QUIET_ASIO_FRAME_DELETE_BEGIN
//   boost::asio::awaitable<void> run(...) { ... }
//   ZOR_QUIET_ASIO_FRAME_DELETE_END
//
// Asio gives each frame its recycling allocator: awaitable_frame_base's
// operator new takes a block the thread keeps from an earlier frame or one
// from std::aligned_alloc, and its operator delete (the same class's, sized)
// keeps the block for the thread's next frame or gives it to std::free. In an
// optimised build g++ inlines that operator new into the coroutine, down to
// std::aligned_alloc, but calls the operator delete, and then reports the
// pair as a block from aligned_alloc released by a class's operator delete;
// the warning is at the coroutine's closing brace, so a pragma around Asio's
// headers does not reach it. Compiled with Asio's frame recycling off
// (BOOST_ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING) the same coroutine does not
// warn. clang keeps its own check of that name on.
#if defined(__GNUC__) && !defined(__clang__)
#define ZOR_QUIET_ASIO_FRAME_DELETE_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmismatched-new-delete\"")
#define ZOR_QUIET_ASIO_FRAME_DELETE_END _Pragma("GCC diagnostic pop")
#else
#define ZOR_QUIET_ASIO_FRAME_DELETE_BEGIN
#define ZOR_QUIET_ASIO_FRAME_DELETE_END
#endif
