// How a row of the tool table binds its argument record to a Backend
// operation: the record is read from the call's arguments, turned into the
// operation's arguments after the Caller, and the operation's answer becomes
// the tool's text.
//
//   tool<&Backend::get_note, &GetNoteArgs::id>(name, description)
//       members of one record, passed on in the order given;
//   tool<&Backend::append_block, append_block_step>(name, description)
//       a step, `(const Caller&, Record&)` or `(const Caller&)`, that gives
//       the operation's arguments as a std::tuple, or as a Result of one when
//       it can fail: its error is then the tool's error-flagged result and
//       the operation is not called;
//   tool<&Backend::list_notes, whole<NotesQuery>>(name, description)
//       the record itself;
//   tool<&Backend::list_boards>(name, description)
//       nothing read: the arguments are ignored.
//
// The record read is the record the row advertises in tools/list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "mcp_core/core.hpp"
#include "mcp_core/tools.hpp"
#include "qel/protocol/mcp/args.hpp"
#include "qel/protocol/record_sorted.hpp"
#include "qel/protocol/record_sorted_body.hpp"
#include "qel/protocol/records_decl.hpp"

namespace qel::core::binding {

// ---- The tool's text ------------------------------------------------------

// The result around the text item; the answer line adds two bytes.
inline constexpr std::string_view kTextHead = R"({"content":[{"type":"text","text":")";
inline constexpr std::string_view kTextTail = R"("}],"isError":false})";
inline constexpr std::size_t kLineTail = 2;

// The pretty text of the record's JSON value (keys sorted), written straight
// from the record, escaped as it is written, into a buffer of its size.
template <class T>
ToolResult text_of(const T& value) {
  std::string out;
  out.reserve(kTextHead.size() + protocol::sorted_pretty_in_string_size(value) + kTextTail.size() + kLineTail);
  out.append(kTextHead);
  protocol::write_json_pretty_sorted_in_string(out, value);
  out.append(kTextTail);
  return ToolResult{rpc::RawJson{std::move(out), {}}, false};
}

// Bytes print as their JSON array of integers, one a line; many are written
// to the output as they are made (dispatch.cpp).
ToolResult text_of(Bytes bytes);

inline ToolResult failed(const CoreError& e) { return tool_text(error_text(e), true); }

// A result made from up to this many bytes (a body, audio) is answered
// whole; from more, it is written into the output as it is made.
inline constexpr std::size_t kStreamAbove = std::size_t{256} << 10;

// The same text written from a reply body that reads as T (the body is
// known to read, so the answer cannot fail halfway).

// A sink that keeps the whole text.
class WholeText final : public protocol::TextOut {
 public:
  bool flush() override { return true; }
};

template <class T>
ToolResult text_of_body(std::string body) {
  if (body.size() <= kStreamAbove) {
    WholeText out;
    // Pretty text escaped in a string is about twice its compact source.
    out.buffer().reserve(kTextHead.size() + 2 * body.size() + kTextTail.size() + kLineTail + 64);
    out.buffer().append(kTextHead);
    if (!protocol::write_json_pretty_sorted_in_string_from<T>(body, out)) {
      return failed(CoreError::other(Error("error decoding response body")));
    }
    out.buffer().append(kTextTail);
    return ToolResult{rpc::RawJson{std::move(out.buffer()), {}}, false};
  }
  rpc::RawJson json;
  // Pretty text is longer than its compact source, unknown members aside.
  json.expected_size = body.size();
  json.stream = [body = std::move(body)](rpc::ResultSink& sink) {
    sink.buffer().append(kTextHead);
    if (!protocol::write_json_pretty_sorted_in_string_from<T>(body, sink)) return;
    sink.buffer().append(kTextTail);
  };
  return ToolResult{std::move(json), false};
}

template <class T>
ToolResult finish(Result<Fetched<T>>& r) {
  if (!r) return failed(r.error());
  if (r->body() != nullptr) return text_of_body<T>(std::move(*r).take_body());
  return text_of(r->value());
}

template <class T>
ToolResult finish(Result<T>& r) {
  if (!r) return failed(r.error());
  if constexpr (std::is_same_v<T, Bytes>)
    return text_of(std::move(*r));
  else
    return text_of(*r);
}

inline ToolResult finish(Result<void>& r) {
  if (!r) return failed(r.error());
  return tool_text("ok", false);
}

// ---- Reading the record ---------------------------------------------------

// What a tool that reads no arguments reads.
struct NoRecord {};

template <class R>
std::expected<R, rpc::RpcError> read_record(json::Object&& arguments) {
  if constexpr (std::is_same_v<R, NoRecord>) {
    return NoRecord{};
  } else {
    auto record = protocol::mcp::args_from_value<R>(std::move(arguments));
    if (!record) return std::unexpected(rpc::RpcError{rpc::kInvalidParams, std::move(record.error())});
    return std::move(*record);
  }
}

template <class R>
constexpr const protocol::mcp::RecordInfo* record_info_of() {
  if constexpr (std::is_same_v<R, NoRecord>) {
    return nullptr;
  } else {
    return &protocol::mcp::record_info<R>();
  }
}

// ---- Turning it into the operation's arguments ----------------------------

template <class... A>
Result<std::tuple<A...>> as_result(std::tuple<A...> arguments) {
  return arguments;
}
template <class... A>
Result<std::tuple<A...>> as_result(Result<std::tuple<A...>> arguments) {
  return arguments;
}

template <class P>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
  using record = R;
  using type = M;
};

template <class S>
struct StepOf;
template <class Ret, class R>
struct StepOf<Ret (*)(const Caller&, R&)> {
  using record = R;
};
template <class Ret>
struct StepOf<Ret (*)(const Caller&)> {
  using record = NoRecord;
};

template <class R>
std::tuple<R> pass_whole(const Caller&, R& record) {
  return {std::move(record)};
}
template <class R>
inline constexpr auto whole = &pass_whole<R>;

template <auto... Bind>
struct Binding;

template <>
struct Binding<> {
  using Record = NoRecord;
  static Result<std::tuple<>> prepare(const Caller&, NoRecord&) { return std::tuple<>{}; }
};

template <auto First, auto... Rest>
requires std::is_member_object_pointer_v<decltype(First)>
struct Binding<First, Rest...> {
  using Record = typename MemberOf<decltype(First)>::record;
  static_assert((std::is_same_v<typename MemberOf<decltype(Rest)>::record, Record> && ...),
                "the members bound come from one record");

  static Result<std::tuple<typename MemberOf<decltype(First)>::type, typename MemberOf<decltype(Rest)>::type...>>
  prepare(const Caller&, Record& record) {
    return std::tuple{std::move(record.*First), std::move(record.*Rest)...};
  }
};

template <auto Step>
requires std::is_function_v<std::remove_pointer_t<decltype(Step)>>
struct Binding<Step> {
  using Record = typename StepOf<decltype(Step)>::record;

  static auto prepare(const Caller& caller, Record& record) {
    if constexpr (std::is_same_v<Record, NoRecord>) {
      return as_result(Step(caller));
    } else {
      return as_result(Step(caller, record));
    }
  }
};

// ---- The row --------------------------------------------------------------

template <auto Operation, auto... Bind>
asio::awaitable<ToolOutcome> handle(Backend& backend, const Caller& caller, json::Object arguments) {
  using B = Binding<Bind...>;
  auto record = read_record<typename B::Record>(std::move(arguments));
  if (!record) co_return std::unexpected(std::move(record.error()));
  auto prepared = B::prepare(caller, *record);
  if (!prepared) co_return failed(prepared.error());
  auto op = std::apply([&](auto&... a) { return (backend.*Operation)(caller, std::move(a)...); }, *prepared);
  auto result = co_await std::move(op);
  co_return finish(result);
}

template <class F>
struct OperationOf;
template <class R, class C, class... A>
struct OperationOf<R (C::*)(A...)> {
  using awaited = R;
  using arguments = std::tuple<std::decay_t<A>...>;
};

template <class T>
inline constexpr bool grows_with_data = false;
template <class T, class A>
inline constexpr bool grows_with_data<std::vector<T, A>> = true;
template <class T>
inline constexpr bool grows_with_data<Fetched<T>> = grows_with_data<T>;
template <>
inline constexpr bool grows_with_data<Bytes> = true;

template <class Op>
struct ValueOf;
template <class T>
struct ValueOf<asio::awaitable<Result<T>>> {
  using type = T;
};

template <class Tuple>
struct AnyGrows;
template <class... A>
struct AnyGrows<std::tuple<A...>> {
  static constexpr bool value = (grows_with_data<A> || ...);
};

// A tool whose answer and arguments stay small whatever the data holds:
// neither a list nor bytes goes out or comes in.
template <auto Operation>
constexpr bool stays_small() {
  using Op = OperationOf<decltype(Operation)>;
  return !grows_with_data<typename ValueOf<typename Op::awaited>::type> && !AnyGrows<typename Op::arguments>::value;
}

// One row of the tool table: `Operation` is the Backend member it calls,
// `Bind` how its arguments are made (see above).
template <auto Operation, auto... Bind>
constexpr ToolRow tool(std::string_view name, std::string_view description) {
  return ToolRow{name, description, record_info_of<typename Binding<Bind...>::Record>(), &handle<Operation, Bind...>,
                 stays_small<Operation>()};
}

}  // namespace qel::core::binding
