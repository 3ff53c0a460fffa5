// What start-up needs of the operating system: the environment, the user's
// configuration folder, and whole-file reads and writes that report the
// system's own error texts.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/protocol/error.hpp"

namespace qel::platform {

// The program's arguments, its name first, as UTF-8 (Windows gives main()
// them in the ANSI code page: there they come from the wide command line).
std::vector<std::string> command_line(int argc, const char* const* argv);

// Standard input, output and error pass bytes unchanged, the C runtime's
// streams included (Windows opens those in text mode).
void use_standard_streams_as_bytes();

// Ends the process with `status` at once: no destructors, no waiting for
// the other threads (on Windows nothing of the process runs after it
// either, not even its libraries' detach code).
[[noreturn]] void end_process(int status);

// True when `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// The variable's value when it is set and is valid UTF-8; absent otherwise.
std::optional<std::string> env_text(const char* name);

// The folder holding config.toml, tokens.json and token: "qel" under the
// user's configuration folder. Absent when that folder cannot be determined;
// looked up afresh on each call.
std::optional<std::filesystem::path> config_dir();

std::filesystem::path config_file_path();  // config.toml, else ./qel.toml
std::filesystem::path tokens_file_path();  // tokens.json, else ./qel-tokens.json
std::filesystem::path token_file_path();   // token, else ./qel-token

// The path as text for messages.
std::string display_path(const std::filesystem::path& path);

// "DESCRIPTION (os error N)" for an errno value (or a Windows error code).
Error os_error(int code);

// True when the path's metadata can be obtained (links followed).
bool path_exists(const std::filesystem::path& path);

// The whole file as bytes; the error is the system's.
std::expected<std::string, Error> read_file(const std::filesystem::path& path);
// The whole file as UTF-8 text: read_file, then "stream did not contain valid
// UTF-8" when it is not.
std::expected<std::string, Error> read_text_file(const std::filesystem::path& path);

// Replaces the file with `content` readable by the owner only: written to a
// temporary file in the same folder, then renamed over the old one, so a
// failed write never leaves half a file. An existing file that we may not
// write is left alone (an error).
std::expected<void, Error> replace_private_file(const std::filesystem::path& path, std::string_view content);

// The allocator's settings for serving, set once before anything allocates:
// reply bodies and texts of megabytes come and go with every call, so freed
// memory is kept for the next call instead of being handed back and faulted
// in again page by page.
void configure_allocator();
// Hands the memory that the allocator keeps free back to the system; for
// the end of a burst, when the kept memory would otherwise stay with the
// process.
void release_free_memory();

}  // namespace qel::platform
