#include "qel_mcp/runtime.hpp"

#include <algorithm>
#include <system_error>

#include "qel_mcp/platform.hpp"

namespace qel::host {

std::size_t Runtime::default_threads() {
  // The pool only frames work and starts requests; replies are read on the
  // HTTP client's own threads. More threads than that needs only cost
  // wake-ups and memory.
  const std::size_t n = std::thread::hardware_concurrency() / 4;
  return std::clamp<std::size_t>(n, 2, 4);
}

std::expected<std::unique_ptr<Runtime>, Error> Runtime::create(std::size_t threads) {
  std::unique_ptr<Runtime> rt(new Runtime());
  try {
    rt->workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      rt->workers_.emplace_back([pool = &rt->pool_] { pool->attach(); });
    }
  } catch (const std::system_error& e) {
    rt->stop_and_join();
    return std::unexpected(os_error(e.code().value()));
  } catch (const std::exception& e) {
    rt->stop_and_join();
    return std::unexpected(Error(e.what()));
  }
  return rt;
}

Runtime::~Runtime() { stop_and_join(); }

void Runtime::stop_and_join() {
  pool_.stop();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
  workers_.clear();
}

}  // namespace qel::host
