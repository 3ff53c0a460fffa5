// The start-up error report on standard error.
#pragma once

#include <string>

#include "qel/protocol/error.hpp"

namespace qel::startup {

// "Error: MESSAGE", then, when there are causes, an empty line, "Caused by:"
// and each cause indented four spaces; two or more causes are numbered from
// 0 in five columns ("    0: ") with their further lines indented seven.
// Ends with one line end.
std::string error_report(const Error& error);

}  // namespace qel::startup
