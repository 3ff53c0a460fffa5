// Counting what a piece of code allocates on this thread (the test program
// replaces operator new for it, except under a sanitizer, which has its own).
#pragma once

#include <cstddef>

namespace qel::testing_support {

// False when the program's allocations are not counted.
bool counting_allocations();
void start_counting_allocations();
// The bytes allocated on this thread since start_counting_allocations().
std::size_t stop_counting_allocations();

}  // namespace qel::testing_support
