// The generic JSON reader on any bytes: it never crashes, and whatever it
// accepts prints (compact and pretty) to text that reads back to a value
// printing the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "qel/protocol/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  namespace json = qel::json;

  // A shallow allowance too, so that the limit is reached often.
  (void)json::parse(bytes, 4);

  auto value = json::parse(bytes);
  if (!value) {
    QEL_FUZZ_CHECK(!value.error().message.empty());
    QEL_FUZZ_CHECK(value.error().line >= 1);
    (void)value.error().text();
    return 0;
  }
  const std::string compact = json::to_compact(*value);
  auto again = json::parse(compact);
  QEL_FUZZ_CHECK(again.has_value());
  QEL_FUZZ_CHECK(json::to_compact(*again) == compact);

  const std::string pretty = json::to_pretty(*value);
  auto from_pretty = json::parse(pretty);
  QEL_FUZZ_CHECK(from_pretty.has_value());
  QEL_FUZZ_CHECK(json::to_compact(*from_pretty) == compact);
  (void)json::describe_found(*value);
  return 0;
}
