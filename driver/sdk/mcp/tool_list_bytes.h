#pragma once

// One carrier's finished tools/list result: the bytes of {"tools": [...]}
// as that carrier writes them, kept beside the driver's listing text they
// were made from. A carrier's result is a function of the listing alone, so
// while the driver answers the same listing, byte for byte, the kept bytes
// are what a fresh build would write; a listing that differs in any byte
// (another configuration, a tool registered, another driver) is finished
// again and kept in their place.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "driver/sdk/mcp/surface.h"

namespace zor::driver::sdk::mcp {

class ToolListBytes {
 public:
  using Finish = std::function<std::expected<std::string, McpFailure>(std::string_view listing)>;

  // The finished bytes for `listing`: the kept ones when they were made
  // from the same listing, else `finish(listing)`, kept when it succeeds.
  // A failure is answered and nothing is kept.
  std::expected<std::shared_ptr<const std::string>, McpFailure> bytes_for(std::string listing, const Finish& finish) {
    return bytes_for(std::make_shared<const std::string>(std::move(listing)), finish);
  }
  // The same for a shared listing: the very text the kept bytes came from
  // (the driver hands out one text while its listing stays the same) is
  // known by its address, any other text by its bytes.
  std::expected<std::shared_ptr<const std::string>, McpFailure> bytes_for(std::shared_ptr<const std::string> listing,
                                                                          const Finish& finish) {
    {
      std::lock_guard lock(mutex_);
      if (bytes_ && (listing_ == listing || *listing_ == *listing)) return bytes_;
    }
    auto finished = finish(*listing);
    if (!finished) return std::unexpected(std::move(finished.error()));
    auto bytes = std::make_shared<const std::string>(std::move(*finished));
    std::lock_guard lock(mutex_);
    listing_ = std::move(listing);
    bytes_ = bytes;
    return bytes;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const std::string> listing_;  // guarded by mutex_; set with bytes_
  std::shared_ptr<const std::string> bytes_;    // guarded by mutex_; none: nothing kept
};

}  // namespace zor::driver::sdk::mcp
