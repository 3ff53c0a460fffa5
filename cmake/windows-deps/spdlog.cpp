// spdlog's compiled part (SPDLOG_COMPILED_LIB with an external fmt): the
// -inl.h files, which hold the non-template code, and the sink and factory
// templates for the mutex kinds and the synchronous factory the headers name.
// The escape-sequence colour sinks too: the program colours its log lines
// the same way on every platform.
#include <mutex>

#include <spdlog/cfg/helpers-inl.h>
#include <spdlog/common-inl.h>
#include <spdlog/details/backtracer-inl.h>
#include <spdlog/details/file_helper-inl.h>
#include <spdlog/details/log_msg-inl.h>
#include <spdlog/details/log_msg_buffer-inl.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/details/os-inl.h>
#include <spdlog/details/periodic_worker-inl.h>
#include <spdlog/details/registry-inl.h>
#include <spdlog/logger-inl.h>
#include <spdlog/pattern_formatter-inl.h>
#include <spdlog/sinks/ansicolor_sink-inl.h>
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/basic_file_sink-inl.h>
#include <spdlog/sinks/rotating_file_sink-inl.h>
#include <spdlog/sinks/sink-inl.h>
#include <spdlog/sinks/stdout_color_sinks-inl.h>
#include <spdlog/sinks/stdout_sinks-inl.h>
#include <spdlog/sinks/wincolor_sink-inl.h>
#include <spdlog/spdlog-inl.h>

namespace spdlog {

// Explicit instantiation definitions: each line compiles every member of that class template for
// one lock kind in this unit, std::mutex for the thread-safe (_mt) loggers and details::null_mutex
// for the single-threaded (_st) ones.
template class sinks::base_sink<std::mutex>;
template class sinks::base_sink<details::null_mutex>;
// The plain and the rotating file sinks get the same two lock kinds as base_sink.
template class sinks::basic_file_sink<std::mutex>;
template class sinks::basic_file_sink<details::null_mutex>;
template class sinks::rotating_file_sink<std::mutex>;
template class sinks::rotating_file_sink<details::null_mutex>;

// The console sinks take the console lock kinds instead of the plain ones, so each of the base,
// stdout and stderr sinks is instantiated for both console_mutex and console_nullmutex.
template class sinks::stdout_sink_base<details::console_mutex>;
template class sinks::stdout_sink_base<details::console_nullmutex>;
template class sinks::stdout_sink<details::console_mutex>;
template class sinks::stdout_sink<details::console_nullmutex>;
template class sinks::stderr_sink<details::console_mutex>;
template class sinks::stderr_sink<details::console_nullmutex>;

// The escape-sequence colour sinks: the generic one and its stdout and stderr forms, each for both
// console lock kinds.
template class sinks::ansicolor_sink<details::console_mutex>;
template class sinks::ansicolor_sink<details::console_nullmutex>;
template class sinks::ansicolor_stdout_sink<details::console_mutex>;
template class sinks::ansicolor_stdout_sink<details::console_nullmutex>;
template class sinks::ansicolor_stderr_sink<details::console_mutex>;
template class sinks::ansicolor_stderr_sink<details::console_nullmutex>;

// The console-API colour sinks are instantiated the same way, six definitions matching the six
// ansicolor ones above.
template class sinks::wincolor_sink<details::console_mutex>;
template class sinks::wincolor_sink<details::console_nullmutex>;
template class sinks::wincolor_stdout_sink<details::console_mutex>;
template class sinks::wincolor_stdout_sink<details::console_nullmutex>;
template class sinks::wincolor_stderr_sink<details::console_mutex>;
template class sinks::wincolor_stderr_sink<details::console_nullmutex>;

// These factory functions are templates on the factory type; only synchronous_factory is
// instantiated here, so a call with any other factory gets no definition from this unit.
template std::shared_ptr<logger> stdout_logger_mt<synchronous_factory>(const std::string&);
template std::shared_ptr<logger> stdout_logger_st<synchronous_factory>(const std::string&);
template std::shared_ptr<logger> stderr_logger_mt<synchronous_factory>(const std::string&);
template std::shared_ptr<logger> stderr_logger_st<synchronous_factory>(const std::string&);
// The colour variants also take a color_mode besides the logger name, which is why their
// signatures differ from the four plain ones above.
template std::shared_ptr<logger> stdout_color_mt<synchronous_factory>(const std::string&, color_mode);
template std::shared_ptr<logger> stdout_color_st<synchronous_factory>(const std::string&, color_mode);
template std::shared_ptr<logger> stderr_color_mt<synchronous_factory>(const std::string&, color_mode);
template std::shared_ptr<logger> stderr_color_st<synchronous_factory>(const std::string&, color_mode);

}  // namespace spdlog
