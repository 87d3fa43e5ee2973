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

}  // namespace thalren::protocol
