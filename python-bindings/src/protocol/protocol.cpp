// The chat-protocol classes and the echo functions.
//
// Each class holds one record by value and copies on the way in and out:
// reading `tool_calls` or `usage` builds new objects every time. Role is the
// exception: one object per variant, so identity comparisons work.

#include "protocol-records/records.hpp"

#include "families.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace proto = thalren::protocol;
using proto::Message;
using proto::Role;
using proto::StreamChunk;
using proto::ToolCall;
using proto::Usage;

// Each record type that protocol_family binds as a class goes through BIND_CLASS first, before the
// family refers to it.
BIND_CLASS(Role);
BIND_CLASS(ToolCall);
BIND_CLASS(Usage);
BIND_CLASS(Message);
BIND_CLASS(StreamChunk);

namespace {

using OptionalText = std::optional<std::string>;
using OptionalToolCalls = std::optional<std::vector<ToolCall>>;

// Arguments cross the boundary as JSON text and are stored parsed.
ToolCall make_tool_call(std::string id, std::string name, bind::Maybe<std::string_view> arguments) {
  // When arguments is omitted, the literal "{}" is parsed instead, so a ToolCall built without
  // arguments stores the parsed form of an empty JSON object; id and name are moved in, not
  // copied.
  return ToolCall{std::move(id), std::move(name), proto::parse_arguments(std::move(arguments).value_or("{}"))};
}
// Python never sees the stored arguments directly: each read of the property writes them back out
// as JSON text, so the string returned is a fresh serialization rather than the text the
// constructor was given.
std::string tool_call_arguments(const ToolCall& call) { return thalren::json::write(call.arguments); }

// Both echo functions take their argument by const reference and return by value, so the result is
// a new C++ copy, and the round trip exercises the record's conversion in both directions.
Message echo_message(const Message& msg) { return msg; }
StreamChunk echo_stream_chunk(const StreamChunk& chunk) { return chunk; }

}  // namespace

// exec_module in module.cpp calls this getter and requires each name declared here to be unique
// across all families and to appear in kRegistrationOrder. It adds the names in that table's
// order, so the order of the entries below does not decide the module's attribute order. Adding or
// renaming an entry means editing that table too, or the import fails with a logic_error.
const bind::Family& protocol_family() {
  // This is built once, on the first call, as a function-local static. Role gets no init, only its
  // four fixed variants. ToolCall alone has a custom init function; the other constructible
  // classes list only their argument types.
  static const bind::Family family{
      bind::Class<Role>("Role", "Sender role for a chat message (mirrors ``thalren_protocol::Role``).")
          .variants({{"System", Role::System},
                     {"User", Role::User},
                     {"Assistant", Role::Assistant},
                     {"Tool", Role::Tool}})
          .method<"as_str($self)", &proto::role_str>(
              "Provider/API string representation (system | user | assistant | tool).")
          .str<&proto::role_str>()
          .repr<&proto::role_repr>(),

      bind::Class<ToolCall>("ToolCall",
                              "A tool invocation requested by the model (mirrors ``thalren_protocol::ToolCall``).\n"
                              "\n"
                              "``arguments`` is carried as a JSON string at the Python boundary.")
          .init<"ToolCall(id, name, arguments=...)", &make_tool_call>()
          .property<"id", &ToolCall::id>("The tool call identifier.")
          .property<"name", &ToolCall::name>("The name of the tool to invoke.")
          .property<"arguments", &tool_call_arguments>("The tool arguments as a JSON string.")
          .repr<&proto::tool_call_repr>()
          .pickle<&proto::save_tool_call, &proto::restore_tool_call>(),

      bind::Class<Usage>("Usage", "Token usage statistics (mirrors ``thalren_protocol::Usage``).")
          .init<"Usage(prompt_tokens=0, completion_tokens=0, total_tokens=0)", std::uint64_t, std::uint64_t,
                std::uint64_t>()
          .property<"prompt_tokens", &Usage::prompt_tokens>("Tokens in the prompt.")
          .property<"completion_tokens", &Usage::completion_tokens>("Tokens in the completion.")
          .property<"total_tokens", &Usage::total_tokens>("Total tokens, as reported by the provider.")
          .pickle<&proto::save_usage, &proto::restore_usage>(),

      bind::Class<Message>("Message", "A chat message (mirrors ``thalren_protocol::Message``).")
          .init<"Message(role, content=None, tool_calls=None, tool_call_id=None)", Role, OptionalText,
                OptionalToolCalls, OptionalText>()
          .property<"role", &Message::role>("The sender role.")
          .property<"content", &Message::content>("The text content, or None.")
          .property<"tool_calls", &Message::tool_calls>("The tool calls (a new list of new objects), or None.")
          .property<"tool_call_id", &Message::tool_call_id>("The id of the tool call this message answers, or None.")
          .repr<&proto::message_repr>()
          .pickle<&proto::save_message, &proto::restore_message>(),

      bind::Class<StreamChunk>("StreamChunk", "A chunk from a streaming response (mirrors ``thalren_protocol::StreamChunk``).")
          .init<"StreamChunk(content=None, tool_calls=None, is_final=False, usage=None)", OptionalText,
                OptionalToolCalls, bool, std::optional<Usage>>()
          .property<"content", &StreamChunk::content>("The text content, or None.")
          .property<"tool_calls", &StreamChunk::tool_calls>("The tool calls (a new list of new objects), or None.")
          .property<"is_final", &StreamChunk::is_final>("Whether this is the last chunk of the response.")
          .property<"usage", &StreamChunk::usage>("Token usage (a new Usage object), or None.")
          .pickle<&proto::save_stream_chunk, &proto::restore_stream_chunk>(),

      bind::def<"echo_message(msg)", &echo_message>(
          "Echo a Message back unchanged.\n"
          "\n"
          "Shows that the protocol wrapper can be accepted and returned across the native boundary."),
      bind::def<"echo_stream_chunk(chunk)", &echo_stream_chunk>("Echo a StreamChunk back unchanged."),
  };
  // A reference to the static is returned, so the pointers to its declarations that exec_module
  // keeps in its map stay valid.
  return family;
}
