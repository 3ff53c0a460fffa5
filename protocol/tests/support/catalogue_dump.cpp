// Prints the schema catalogue, one entry a line: name, tab, compact JSON.
#include <cstdio>

#include "qel/protocol/catalogue.hpp"

int main() {
  const std::string text = qel::protocol::catalogue::dump_catalogue();
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) return 1;
  return 0;
}
