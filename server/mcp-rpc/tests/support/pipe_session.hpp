// Kept for the suites that include the pipe session by this path; it lives in
// the shared test support now.
#pragma once

#include "qel_testing/pipe_session.hpp"
