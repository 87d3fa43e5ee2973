// The chat-protocol records: role names and tool-call argument parsing.
#include "protocol-records/records.hpp"

#include "text/escape.hpp"

namespace thalren::protocol {

std::string_view role_str(Role role) {
  switch (role) {
    case Role::System: return "system";
    case Role::User: return "user";
    case Role::Assistant: return "assistant";
    case Role::Tool: return "tool";
  }
  return "user";
}

json::Value parse_arguments(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::ParseError& e) {
    throw ValueError(std::string("arguments is not valid JSON: ") + e.what());
  }
}

std::string quote_text(std::string_view text) {
  return escape::quote(text, escape::Marks::Escape);
}

std::string role_repr(Role role) {
  switch (role) {
    case Role::System: return "Role.System";
    case Role::User: return "Role.User";
    case Role::Assistant: return "Role.Assistant";
    case Role::Tool: return "Role.Tool";
  }
  return "Role.User";
}

std::string tool_call_repr(const ToolCall& call) {
  return "ToolCall(id=" + quote_text(call.id) + ", name=" + quote_text(call.name) + ")";
}

std::string message_repr(const Message& message) {
  const std::string content = message.content ? "Some(" + quote_text(*message.content) + ")" : "None";
  return "Message(role=" + std::string(role_str(message.role)) + ", content=" + content + ")";
}

}  // namespace thalren::protocol
