// The framework's chat-protocol records: role, tool call, token usage,
// message and streamed chunk. Plain values; the Python wrappers hold one each.
#pragma once

#include "data/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thalren::protocol {

enum class Role : std::uint8_t { System = 0, User = 1, Assistant = 2, Tool = 3 };

// The provider/API string: "system", "user", "assistant" or "tool".
std::string_view role_str(Role role);

struct ToolCall {
  std::string id;
  std::string name;
  json::Value arguments;  // stored parsed
};

struct Usage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;  // as given, never derived
};

struct Message {
  Role role = Role::User;
  std::optional<std::string> content;
  std::optional<std::vector<ToolCall>> tool_calls;  // empty list and absent differ
  std::optional<std::string> tool_call_id;
};

struct StreamChunk {
  std::optional<std::string> content;
  std::optional<std::vector<ToolCall>> tool_calls;
  bool is_final = false;
  std::optional<Usage> usage;
};

// Pickling: each record as one blob (data/wire.hpp), and back; restoring
// throws ValueError on a truncated or tampered blob (arguments that are not
// valid JSON included). Arguments travel as their compact JSON text.
std::string save_tool_call(const ToolCall& call);
ToolCall restore_tool_call(std::string_view state);
std::string save_usage(const Usage& usage);
Usage restore_usage(std::string_view state);
std::string save_message(const Message& message);
Message restore_message(std::string_view state);
std::string save_stream_chunk(const StreamChunk& chunk);
StreamChunk restore_stream_chunk(std::string_view state);

// Parses tool-call arguments; throws ValueError "arguments is not valid JSON: ...".
json::Value parse_arguments(std::string_view text);

// `text` as a double-quoted literal for reprs (escape::quote, with marks
// that extend a grapheme escaped).
std::string quote_text(std::string_view text);

// Reprs: "Role.System", "ToolCall(id=\"...\", name=\"...\")" and
// "Message(role=user, content=Some(\"...\"))" (content None: "content=None"),
// texts quoted by quote_text.
std::string role_repr(Role role);
std::string tool_call_repr(const ToolCall& call);
std::string message_repr(const Message& message);

}  // namespace thalren::protocol
