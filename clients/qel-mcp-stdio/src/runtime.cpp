#include "qel_mcp/runtime.hpp"

#include <system_error>

#include "qel_mcp/platform.hpp"

namespace qel::host {

std::size_t Runtime::default_threads() {
  const std::size_t n = std::thread::hardware_concurrency() * 2;
  return n == 0 ? 2 : n;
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
