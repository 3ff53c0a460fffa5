// Start-up and serving: everything between the runtime and the exit status.
#pragma once

#include <expected>

#include "qel_runtime/loops.hpp"

#include "qel/protocol/error.hpp"

namespace qel::app {

// Logging, the command line, the server URL, the access token, the Bridge,
// the Caller and the tool server, then MCP over standard input and output
// until the client goes away. Gives the exit status (0 after serving, 0 or 2
// when the command line ends the process) or the start-up error.
std::expected<int, Error> run(runtime::Loops& loops, int argc, const char* const* argv);

}  // namespace qel::app
