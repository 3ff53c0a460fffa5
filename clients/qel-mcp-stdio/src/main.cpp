#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "qel_platform/platform.hpp"
#include "qel_runtime/loops.hpp"
#include "qel_startup/report.hpp"
#include "run.hpp"

namespace {

[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Requests still in flight when serving ends belong to the runtime and the
  // HTTP client; nothing of them needs to outlive the process, and waiting
  // for them could keep it alive.
  qel::platform::end_process(status);
}

}  // namespace

int main(int argc, char** argv) {
  qel::platform::use_standard_streams_as_bytes();
  qel::platform::configure_allocator();
  // The runtime: the event loops that serve the requests, each on a thread
  // of its own.
  auto loops = qel::runtime::Loops::start();
  if (!loops) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", loops.error().message.c_str());
    finish(101);
  }

  std::expected<int, qel::Error> outcome;
  try {
    const std::vector<std::string> args = qel::platform::command_line(argc, argv);
    std::vector<const char*> args_c;
    for (const std::string& a : args) args_c.push_back(a.c_str());
    outcome = qel::app::run(**loops, static_cast<int>(args_c.size()), args_c.data());
  } catch (const std::exception& e) {
    // Nothing should throw this far; if something does, it is still one
    // start-up failure with its report.
    outcome = std::unexpected(qel::Error(e.what()));
  }
  if (!outcome) {
    std::fputs(qel::startup::error_report(outcome.error()).c_str(), stderr);
    finish(1);
  }
  finish(*outcome);
}
