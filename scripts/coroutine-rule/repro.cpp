// Which temporaries g++ 12 destroys twice when they are made inside a
// co_await expression. Run: scripts/coroutine-rule/run.sh [-O1] (builds this
// under ASan and runs each case apart).
// Each case passes a heap-owning object to a coroutine that suspends once;
// a second destruction is a double free (or a use after free) that ASan
// reports, a single one runs clean.
#include <asio.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Aggregate {  // no constructor of its own
  std::string text;
};
struct WithConstructor {
  explicit WithConstructor(std::string t) : text(std::move(t)) {}
  std::string text;
};

std::string heap_text() { return std::string(40, 'x'); }  // too long for the small-string buffer
Aggregate make_aggregate() { return Aggregate{heap_text()}; }

asio::awaitable<std::size_t> by_value(Aggregate a) {
  co_await asio::post(asio::use_awaitable);
  co_return a.text.size();
}
asio::awaitable<std::size_t> by_reference(const Aggregate& a) {
  co_await asio::post(asio::use_awaitable);
  co_return a.text.size();
}
asio::awaitable<std::size_t> with_constructor(WithConstructor w) {
  co_await asio::post(asio::use_awaitable);
  co_return w.text.size();
}
template <class F>
asio::awaitable<std::size_t> callable(F f) {
  co_await asio::post(asio::use_awaitable);
  co_return f();
}
asio::awaitable<std::size_t> strings(std::vector<std::string> v) {
  co_await asio::post(asio::use_awaitable);
  co_return v.size();
}

asio::awaitable<std::size_t> run(int which) {
  Aggregate named{heap_text()};
  auto shared = std::make_shared<std::string>(heap_text());
  switch (which) {
    // Destroyed twice:
    case 1: co_return co_await by_value(Aggregate{heap_text()});      // braced aggregate
    case 2: co_return co_await by_value({heap_text()});               // braced list making one
    case 3: co_return co_await by_value(Aggregate(heap_text()));      // parenthesised aggregate
    case 4: co_return co_await by_reference(Aggregate{heap_text()});  // bound to a reference
    case 5:
      co_return co_await callable([shared] { return shared->size(); });  // a lambda
    // Destroyed once:
    case 6: co_return co_await by_value(named);                                 // copied from a variable
    case 7: co_return co_await by_value(std::move(named));                      // moved from a variable
    case 8: co_return co_await by_value(make_aggregate());                      // a function's return value
    case 9: co_return co_await with_constructor(WithConstructor{heap_text()});  // braced, a constructor
    case 10: {  // the awaitable made in a statement of its own
      auto op = by_value(Aggregate{heap_text()});
      co_return co_await std::move(op);
    }
#ifdef QEL_INITIALIZER_LIST
    // Does not compile ("array used as initializer"):
    case 11: co_return co_await strings({heap_text(), heap_text()});
#endif
  }
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int which = argc > 1 ? std::atoi(argv[1]) : 0;
  asio::io_context io;
  auto done = asio::co_spawn(io, run(which), asio::use_future);
  io.run();
  std::printf("case %d: %zu\n", which, done.get());
}
