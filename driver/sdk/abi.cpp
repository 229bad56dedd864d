#include "driver/sdk/abi.h"

#include <cstdlib>
#include <cstring>

namespace zor::driver::sdk {

AbiBuffer abi_buffer_from_bytes(std::string_view bytes) {
  if (bytes.empty()) {
    return {};
  }
  auto* data = static_cast<unsigned char*>(std::malloc(bytes.size()));
  if (data == nullptr) {
    return {};
  }
  std::memcpy(data, bytes.data(), bytes.size());
  return AbiBuffer{data, bytes.size(), bytes.size()};
}

void abi_buffer_release(AbiBuffer& buffer) {
  std::free(buffer.data);
  buffer = AbiBuffer{};
}

}  // namespace zor::driver::sdk
