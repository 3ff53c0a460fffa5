// Start-up of the real qel-mcp: the median time from starting the process to
// the initialize answer, and the peak resident memory while it serves a few
// hundred calls. Needs the tests' support library, so the tests stay on:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_BENCH=ON
//   cmake --build build-bench --target qel_startup_bench && build-bench/bench/qel_startup_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "qel_testing/jwt.hpp"
#include "qel_testing/mcp_host.hpp"
#include "qel_testing/recording_server.hpp"

namespace {

using namespace qel;
using namespace qel::testing;

constexpr const char* kBoardJson =
    R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","identity_id":"i","name":"Inbox","position":0,)"
    R"("created_at":"c"})";
constexpr int kCallsPerRun = 200;

int fail(const std::string& what) {
  std::fprintf(stderr, "qel_startup_bench: %s\n", what.c_str());
  return 1;
}

int run(int runs) {
  RecordingServer rest;
  rest.route("GET", "/boards", Reply{200, std::string("[") + kBoardJson + "]"});
  Host host;
  host.write_config("server_url = \"" + rest.url() + "\"\n");
  host.write_raw_token(good_token());

  std::vector<double> ms;
  long peak_kb = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto p = host.start({});
    if (!handshake(*p)) return fail("no initialize answer: " + p->stderr_text());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    for (int k = 0; k < kCallsPerRun; ++k) {
      if (!request(*p, k + 1, "tools/call", object({{"name", "qel.list_boards"}}))) {
        return fail("no answer to call " + std::to_string(k + 1) + ": " + p->stderr_text());
      }
    }
    peak_kb = std::max(peak_kb, p->peak_rss_kb());
    p->close_stdin();
    if (p->wait() != 0) return fail("qel-mcp did not end with status 0: " + p->stderr_text());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("start-up to initialize answer: median %.1f ms (min %.1f, max %.1f) over %zu runs\n", ms[ms.size() / 2],
              ms.front(), ms.back(), ms.size());
  std::printf("peak resident memory while serving %d calls: %ld kB\n", kCallsPerRun, peak_kb);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  if (runs < 1) return fail("RUNS must be a positive number");
  try {
    return run(runs);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
