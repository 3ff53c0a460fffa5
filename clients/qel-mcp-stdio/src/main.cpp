#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <asio/thread_pool.hpp>

#ifndef _WIN32
#include <csignal>
#endif

#include "qel_mcp/platform.hpp"
#include "qel_mcp/report.hpp"
#include "qel_mcp/run.hpp"

namespace {

[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Requests still in flight when serving ends belong to the runtime and the
  // HTTP client; nothing of them needs to outlive the process, and waiting
  // for them could keep it alive.
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // A client that closes our standard output ends serving through a failed
  // write, not through a signal.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::optional<asio::thread_pool> pool;
  try {
    pool.emplace();
  } catch (const std::system_error& e) {
    const auto text = qel::host::os_error(e.code().value()).message;
    std::fprintf(stderr, "Failed building the Runtime: %s\n", text.c_str());
    finish(101);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    finish(101);
  }

  const auto outcome = qel::host::run(*pool, argc, argv);
  if (!outcome) {
    std::fputs(qel::host::error_report(outcome.error()).c_str(), stderr);
    finish(1);
  }
  finish(*outcome);
}
