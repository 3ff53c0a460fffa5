#include "qel_startup/cli.hpp"

#include <algorithm>
#include <iostream>

#include <CLI/CLI.hpp>

namespace qel::startup {

namespace {

// The parser's message, the usage line its help text starts with, and where
// to find more.
std::string usage_error(const CLI::App* app, const CLI::Error& e) {
  std::string message = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    // CLI11 names the stray arguments last to first: name them as given.
    if (const auto colon = message.find(": "); colon != std::string::npos) {
      message.erase(colon + 2);
      const std::vector<std::string> stray = app->remaining();
      for (std::size_t i = 0; i < stray.size(); ++i) {
        if (i > 0) message.push_back(' ');
        message += stray[i];
      }
    }
  }
  const std::string help = app->help();
  std::string out = message + "\n" + help.substr(0, help.find('\n') + 1);
  out += "Run with " + app->get_help_ptr()->get_name() + " for more information.\n";
  return out;
}

}  // namespace

std::unique_ptr<CLI::App> build_cli_command(Cli& target) {
  auto app = std::make_unique<CLI::App>("", kProgramName);
  app->set_help_flag("-h,--help", "Print help");
  app->set_version_flag("-V,--version", std::string(kProgramName) + " " + std::string(kProgramVersion),
                        "Print version");
  app->failure_message(usage_error);
  app->add_option_function<std::string>(
         "--server", [&target](const std::string& value) { target.server = value; },
         "qel-server URL. Falls back to $QEL_SERVER_URL, then to ~/.config/qel/config.toml's "
         "`server_url`")
      ->option_text("SERVER");
  return app;
}

std::expected<Cli, int> parse_cli_args(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
  // The parser refuses "--server=" (nothing after "="), yet an empty value is
  // meaningful: it is the same as "--server ''".
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == "--server=") {
      args[i] = "--server";
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::string());
      ++i;
    }
  }
  // CLI11 takes the arguments last to first.
  std::reverse(args.begin(), args.end());

  Cli cli;
  auto app = build_cli_command(cli);
  try {
    app->parse(args);
  } catch (const CLI::ParseError& e) {
    const int status = app->exit(e, out, err);
    return std::unexpected(status == 0 ? 0 : 2);
  }
  return cli;
}

std::expected<Cli, int> parse_cli(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto result = parse_cli_args(std::move(args), std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return result;
}

}  // namespace qel::startup
