/*
 * Counts the bytes requested through global operator new on the calling thread between the start
 * and stop calls. It does so by replacing operator new and delete with malloc-based versions.
 * Under AddressSanitizer or ThreadSanitizer no replacement is compiled, and counting_allocations()
 * reports false.
 */
#include "allocations.hpp"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEL_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef QEL_COUNT_ALLOCATIONS
#define QEL_COUNT_ALLOCATIONS 1
#endif

namespace {
thread_local bool t_counting = false;
thread_local std::size_t t_allocated = 0;
}  // namespace

namespace qel::testing_support {

bool counting_allocations() { return QEL_COUNT_ALLOCATIONS != 0; }

void start_counting_allocations() {
  t_allocated = 0;
  t_counting = true;
}

std::size_t stop_counting_allocations() {
  t_counting = false;
  return t_allocated;
}

}  // namespace qel::testing_support

#if QEL_COUNT_ALLOCATIONS
void* operator new(std::size_t n) {
  if (t_counting) t_allocated += n;
  // A zero-byte request still allocates one byte, so each call returns a distinct non-null
  // pointer.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
