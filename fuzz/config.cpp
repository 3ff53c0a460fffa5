// The config.toml reader on any text: it never crashes or throws, and a
// failure always has a message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "qel_startup/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = qel::startup::read_config(text);
  if (!config) QEL_FUZZ_CHECK(!config.error().empty());
  return 0;
}
