// The chat-protocol records: role names and tool-call argument parsing.
#include "protocol-records/records.hpp"

#include "data/wire.hpp"
#include "text/escape.hpp"

namespace thalren::protocol {

// Maps each Role to its lowercase wire name, which message_repr also uses. A value outside the
// four enumerators, such as one cast from an integer, falls through the switch and gets "user".
std::string_view role_str(Role role) {
  switch (role) {
    case Role::System: return "system";
    case Role::User: return "user";
    case Role::Assistant: return "assistant";
    case Role::Tool: return "tool";
  }
  return "user";
}

// A json::ParseError becomes a ValueError whose message has the parser's own text appended.
// get_call relies on this exception type.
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

// Same fallback as role_str: an unlisted role value prints as Role.User.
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

// Absent content prints as None and present content as Some(...) around the quoted text. Tool
// calls and tool_call_id are left out of the text.
std::string message_repr(const Message& message) {
  const std::string content = message.content ? "Some(" + quote_text(*message.content) + ")" : "None";
  return "Message(role=" + std::string(role_str(message.role)) + ", content=" + content + ")";
}

namespace {

// Passed to every Writer and Reader in this file, so each saved record and its restore agree on
// it.
constexpr std::uint16_t kRecordLayout = 1;

// Writes a presence flag, then the count and each call's id, name and arguments serialised as JSON
// text. get_calls reads these back in the same order.
void put_calls(wire::Writer& w, const std::optional<std::vector<ToolCall>>& calls) {
  w.boolean(calls.has_value());
  if (!calls) return;
  w.size(calls->size());
  for (const ToolCall& c : *calls) {
    w.text(c.id);
    w.text(c.name);
    w.text(json::write(c.arguments));
  }
}

// A ValueError from the arguments is turned into a failure of the reader, so a bad record surfaces
// through the reader's own error path.
ToolCall get_call(wire::Reader& r) {
  ToolCall c;
  c.id = r.text();
  c.name = r.text();
  const std::string_view arguments = r.text();
  try {
    c.arguments = parse_arguments(arguments);
  } catch (const ValueError&) {
    r.fail("the arguments are not valid JSON");
  }
  return c;
}

std::optional<std::vector<ToolCall>> get_calls(wire::Reader& r) {
  if (!r.boolean()) return std::nullopt;
  std::vector<ToolCall> calls(r.count(3));
  for (ToolCall& c : calls) c = get_call(r);
  return calls;
}

}  // namespace

// Writes the same three fields in the same order that get_call reads, with no presence flag.
std::string save_tool_call(const ToolCall& call) {
  wire::Writer w(kRecordLayout);
  w.text(call.id);
  w.text(call.name);
  w.text(json::write(call.arguments));
  return std::move(w).take();
}

ToolCall restore_tool_call(std::string_view state) {
  wire::Reader r(state, "ToolCall", kRecordLayout);
  ToolCall c = get_call(r);
  r.finish();
  return c;
}

std::string save_usage(const Usage& u) {
  return wire::save(kRecordLayout, u.prompt_tokens, u.completion_tokens, u.total_tokens);
}

Usage restore_usage(std::string_view state) {
  Usage u;
  wire::load(state, "Usage", kRecordLayout, u.prompt_tokens, u.completion_tokens, u.total_tokens);
  return u;
}

// Field order is role byte, content, calls, tool_call_id. restore_message reads them in exactly
// this order.
std::string save_message(const Message& m) {
  wire::Writer w(kRecordLayout);
  w.u8(static_cast<std::uint8_t>(m.role));
  wire::put(w, m.content);
  put_calls(w, m.tool_calls);
  wire::put(w, m.tool_call_id);
  return std::move(w).take();
}

Message restore_message(std::string_view state) {
  wire::Reader r(state, "Message", kRecordLayout);
  Message m;
  // Role::Tool's value is passed as the largest code the reader accepts before the byte is cast
  // back to Role.
  m.role = static_cast<Role>(r.choice(static_cast<std::uint8_t>(Role::Tool), "the role"));
  wire::get(r, m.content);
  m.tool_calls = get_calls(r);
  wire::get(r, m.tool_call_id);
  r.finish();
  return m;
}

// Usage is written only after a true presence flag, as its three token counts.
std::string save_stream_chunk(const StreamChunk& c) {
  wire::Writer w(kRecordLayout);
  wire::put(w, c.content);
  put_calls(w, c.tool_calls);
  w.boolean(c.is_final);
  w.boolean(c.usage.has_value());
  if (c.usage) wire::put(w, c.usage->prompt_tokens, c.usage->completion_tokens, c.usage->total_tokens);
  return std::move(w).take();
}

StreamChunk restore_stream_chunk(std::string_view state) {
  wire::Reader r(state, "StreamChunk", kRecordLayout);
  StreamChunk c;
  wire::get(r, c.content);
  c.tool_calls = get_calls(r);
  c.is_final = r.boolean();
  // This is the usage presence flag written by save_stream_chunk. When it is false, the counts are
  // absent and usage stays empty.
  if (r.boolean()) {
    Usage u;
    wire::get(r, u.prompt_tokens, u.completion_tokens, u.total_tokens);
    c.usage = u;
  }
  r.finish();
  return c;
}

}  // namespace thalren::protocol
