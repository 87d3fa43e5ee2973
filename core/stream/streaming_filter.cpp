// Thinking-marker filtering of streamed and whole responses.
#include "stream/streaming_filter.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "base/builtin_table.hpp"
#include "data/wire.hpp"
#include "text/aho_corasick.hpp"
#include "text/escape.hpp"
#include "text/unicode.hpp"

namespace thalren::streaming_filter {

namespace {

// The vocabulary is fixed: failing to compile it is a broken build.
template <std::size_t N>
aho_corasick::Automaton build_matcher(const std::array<std::string_view, N>& patterns,
                                      const char* failure) {
  // Each vocabulary passes its own failure text, so a table that fails to compile is named in the
  // error.
  return build_builtin_table(failure, [&] {
    return aho_corasick::Automaton(std::span<const std::string_view>(patterns),
                                   aho_corasick::Options{});
  });
}

}  // namespace

const aho_corasick::Automaton& get_start_matcher() {
  // Heap-allocated and never freed, so the reference stays valid even while other statics are
  // destroyed at exit; the local static is built once, on first call.
  static const aho_corasick::Automaton& automaton =
      *new aho_corasick::Automaton(build_matcher(START_PATTERNS, "Failed to compile start patterns"));
  return automaton;
}

const aho_corasick::Automaton& get_end_matcher() {
  static const aho_corasick::Automaton& automaton =
      *new aho_corasick::Automaton(build_matcher(END_PATTERNS, "Failed to compile end patterns"));
  return automaton;
}

const aho_corasick::Automaton& get_inline_matcher() {
  static const aho_corasick::Automaton& automaton =
      *new aho_corasick::Automaton(build_matcher(INLINE_PATTERNS, "Failed to compile inline patterns"));
  return automaton;
}

// ---------------------------------------------------------------------------

namespace {

// A token set with its character counts, measured once.
struct TokenSet {
  // Points at the caller's array, which must outlive the set; the two cached sets point at the
  // global START_PATTERNS and END_PATTERNS.
  const std::array<std::string_view, 3>* tokens;
  std::array<std::size_t, 3> chars{};
  // Stored as int so the -1 of an empty token can never equal a real byte value (0 to 255).
  std::array<int, 3> first_bytes{};  // -1 for an empty token
  // Only suffixes shorter than the longest token can be partial markers, so this bounds the
  // look-back.
  std::size_t longest = 0;  // largest character count

  explicit TokenSet(const std::array<std::string_view, 3>& t) : tokens(&t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
      chars[i] = unicode::count_chars(t[i]);
      first_bytes[i] = t[i].empty() ? -1 : static_cast<unsigned char>(t[i].front());
      longest = std::max(longest, chars[i]);
    }
  }
};

// Returns the byte length of the longest suffix of `text` that is a proper prefix of some token,
// or 0. With a hypothetical token "<ab>" (4 chars) and text "x<a", the walk notes the candidate
// "<a" (k=2), which is shorter than the token and a prefix of it, so 2 is returned.
std::size_t partial_token_length(std::string_view text, const TokenSet& set) {
  // A one-character token has no proper prefix, so nothing can be held back.
  if (text.empty() || set.longest < 2) return 0;
  const std::array<std::string_view, 3>& tokens = *set.tokens;
  // Most chunks end without any token's first byte nearby: settle that with
  // memchr over the bytes the look-back could reach.
  const std::size_t reach = std::min(text.size(), 4 * (set.longest - 1));
  const std::string_view tail = text.substr(text.size() - reach);
  bool any = false;
  for (int b : set.first_bytes) {
    if (b >= 0 && std::memchr(tail.data(), b, tail.size()) != nullptr) {
      any = true;
      break;
    }
  }
  if (!any) return 0;
  // Walk back over the last (longest - 1) characters and note where a suffix
  // could begin a token (its first byte is a token's first byte); the suffix
  // starting at the k-th character from the end has k characters.
  constexpr std::size_t kMaxLook = 64;
  std::size_t where[kMaxLook];
  std::size_t chars[kMaxLook];
  std::size_t candidates = 0;
  // The arrays hold 64 entries, so prefixes of a token longer than 65 characters are only checked
  // up to 64 characters.
  const std::size_t max_k = std::min(set.longest - 1, kMaxLook);
  std::size_t pos = text.size();
  for (std::size_t k = 1; k <= max_k && pos > 0; ++k) {
    // Step back over at most three continuation bytes to the lead byte.
    std::size_t lead = pos - 1;
    // Stops at byte 0 so a text beginning with continuation bytes is never read before its start.
    for (int i = 0; i < 3 && lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80;
         ++i) {
      --lead;
    }
    const int first = static_cast<unsigned char>(text[lead]);
    // The -1 of an empty token never equals `first`, which is always 0 to 255.
    if (first == set.first_bytes[0] || first == set.first_bytes[1] || first == set.first_bytes[2]) {
      where[candidates] = lead;
      chars[candidates] = k;
      ++candidates;
    }
    pos = lead;
  }
  // The longest qualifying suffix wins; a whole token never qualifies.
  while (candidates > 0) {
    --candidates;
    const std::string_view suffix = text.substr(where[candidates]);
    for (std::size_t t = 0; t < tokens.size(); ++t) {
      // The character-count test rejects a complete token; a whole marker would already have been
      // found by the matcher and must not be held back.
      if (suffix.size() <= tokens[t].size() && chars[candidates] < set.chars[t] &&
          tokens[t].starts_with(suffix)) {
        return suffix.size();
      }
    }
  }
  return 0;
}

const TokenSet& start_set() {
  static const TokenSet& set = *new TokenSet(START_PATTERNS);
  return set;
}

const TokenSet& end_set() {
  static const TokenSet& set = *new TokenSet(END_PATTERNS);
  return set;
}

}  // namespace

std::size_t check_partial_pattern(std::string_view text,
                                  const std::array<std::string_view, 3>& tokens) {
  // Matched by address, so only the two global arrays reuse their cached sets; any other array is
  // measured again on each call.
  if (&tokens == &START_PATTERNS) return partial_token_length(text, start_set());
  if (&tokens == &END_PATTERNS) return partial_token_length(text, end_set());
  return partial_token_length(text, TokenSet(tokens));
}

// ---------------------------------------------------------------------------

std::string chunk_result_repr(std::string_view content, bool is_thinking, bool entering_thinking,
                              bool exiting_thinking) {
  // The preview is cut back to a character boundary so that no partial UTF-8 sequence is escaped.
  constexpr std::size_t kPreviewBytes = 50;
  std::string out = "StreamingChunkResult(content=\"";
  if (content.size() <= kPreviewBytes) {
    escape::append_escaped(out, content, escape::Marks::Keep);
  } else {
    escape::append_escaped(out, content.substr(0, unicode::floor_char_boundary(content, kPreviewBytes)),
                           escape::Marks::Keep);
    out += "...";
  }
  out += "\", is_thinking=";
  out += is_thinking ? "true" : "false";
  out += ", entering=";
  out += entering_thinking ? "true" : "false";
  out += ", exiting=";
  out += exiting_thinking ? "true" : "false";
  out += ")";
  return out;
}

// ---------------------------------------------------------------------------

namespace {
// restore_state compares a saved reason against this exact text, so both must stay in step.
std::string abort_text(std::uint64_t max_thinking_content) {
  return "Thinking content exceeded " + std::to_string(max_thinking_content) + " chars";
}
}  // namespace

StreamingFilter::StreamingFilter(bool suppress_thinking, std::uint64_t max_thinking_content)
    : suppress_thinking_(suppress_thinking), max_thinking_content_(max_thinking_content) {
  residual_.reserve(256);
}

void StreamingFilter::add_thinking(std::string_view thinking, std::string& out) {
  // Counted in bytes, whether or not the text is suppressed, so the limit applies in both modes.
  thinking_length_ += thinking.size();
  if (!suppress_thinking_) out.append(thinking);
}

namespace {

// constexpr so the static_assert below can check the vocabularies at compile time.
constexpr bool all_begin_with(const std::array<std::string_view, 3>& tokens, char c) {
  for (std::string_view t : tokens) {
    if (t.empty() || t.front() != c) return false;
  }
  return true;
}
// Every marker begins with "<": text without one holds neither a marker nor
// the beginning of one.
static_assert(all_begin_with(START_PATTERNS, '<') && all_begin_with(END_PATTERNS, '<'));

}  // namespace

// Runs the Normal/InThinking state machine over `text`: marker bytes are never emitted, text
// before a start marker goes to output_, thinking text goes through add_thinking, and a trailing
// fragment that could begin the next marker is moved to residual_.
void StreamingFilter::walk(std::string_view text, ChunkView& result) {
  const aho_corasick::Automaton& start_matcher = get_start_matcher();
  const aho_corasick::Automaton& end_matcher = get_end_matcher();
  std::string& out = output_;
  std::size_t p = 0;
  while (p < text.size()) {
    // Most chunks of a stream hold no "<": all of the rest goes to the current
    // state, as the search and the look-back below would decide.
    if (std::memchr(text.data() + p, '<', text.size() - p) == nullptr) {
      if (state_ == FilterState::Normal) {
        out.append(text.substr(p));
      } else {
        add_thinking(text.substr(p), out);
      }
      return;
    }
    if (state_ == FilterState::Normal) {
      if (std::optional<aho_corasick::Match> m = start_matcher.find(text, p)) {
        out.append(text.substr(p, m->start - p));
        state_ = FilterState::InThinking;
        result.entering_thinking = true;
        p = m->end;
        continue;
      }
      const std::string_view rest = text.substr(p);
      // If the end of the chunk could be the start of a start marker, those bytes are neither
      // emitted nor dropped; they wait in residual_.
      const std::size_t held = check_partial_pattern(rest, START_PATTERNS);
      out.append(rest.substr(0, rest.size() - held));
      // residual_ is joined to the next chunk in process_chunk_view, or emitted by flush_view.
      residual_.assign(rest.substr(rest.size() - held));
      return;
    }
    if (std::optional<aho_corasick::Match> m = end_matcher.find(text, p)) {
      add_thinking(text.substr(p, m->start - p), out);
      // Measured only when a block closes: an open block never aborts.
      if (thinking_length_ > max_thinking_content_) {
        should_abort_ = true;
        abort_reason_ = abort_text(max_thinking_content_);
      }
      state_ = FilterState::Normal;
      result.exiting_thinking = true;
      p = m->end;
      continue;
    }
    const std::string_view rest = text.substr(p);
    const std::size_t held = check_partial_pattern(rest, END_PATTERNS);
    add_thinking(rest.substr(0, rest.size() - held), out);
    residual_.assign(rest.substr(rest.size() - held));
    return;
  }
}

namespace {

// Empties a scratch buffer; one grown by an unusually large chunk gives its
// memory back instead of holding it for the rest of the stream.
void clear_scratch(std::string& buffer) {
  // Buffers up to 64 KiB keep their memory across chunks; only larger ones are released.
  constexpr std::size_t kKeepCapacity = std::size_t{1} << 16;
  if (buffer.capacity() > kKeepCapacity) {
    std::string().swap(buffer);
  } else {
    buffer.clear();
  }
}

}  // namespace

StreamingFilter::ChunkView StreamingFilter::process_chunk_view(std::string_view chunk) {
  // Builds both matchers before any state changes, so a compile failure throws while residual_ and
  // the output are still intact, rather than inside walk after residual_ has been cleared.
  get_start_matcher();
  get_end_matcher();
  ChunkView result;
  // output_ and working_ are reused across calls, so clearing them first keeps text from an
  // earlier chunk out of this result.
  clear_scratch(output_);
  clear_scratch(working_);
  if (residual_.empty()) {
    walk(chunk, result);
  } else {
    // The held-back tail is shorter than one token, so joining costs one copy
    // of the chunk.
    working_.reserve(residual_.size() + chunk.size());
    working_.append(residual_);
    working_.append(chunk);
    residual_.clear();
    walk(working_, result);
  }
  result.content = output_;
  result.is_thinking = state_ == FilterState::InThinking;
  result.state_changed = result.entering_thinking || result.exiting_thinking;
  return result;
}

// At stream end the held-back fragment can no longer complete a marker, so it is released as plain
// text or as thinking, depending on the state; no abort check is made here.
StreamingFilter::ChunkView StreamingFilter::flush_view() {
  clear_scratch(output_);
  clear_scratch(working_);
  if (state_ == FilterState::InThinking) {
    add_thinking(residual_, output_);
  } else {
    output_.assign(residual_);
  }
  residual_.clear();
  ChunkView result;
  result.content = output_;
  result.is_thinking = state_ == FilterState::InThinking;
  return result;
}

// The suppress flag and the length limit survive a reset; only the per-stream state is cleared.
void StreamingFilter::reset() {
  state_ = FilterState::Normal;
  should_abort_ = false;
  residual_.clear();
  thinking_length_ = 0;
  abort_reason_.reset();
}

// ---------------------------------------------------------------------------

std::vector<ThinkingToken> find_thinking_tokens(std::string_view content) {
  std::vector<ThinkingToken> tokens;
  auto it = get_inline_matcher().iter(content);
  while (std::optional<aho_corasick::Match> m = it.next()) {
    // Each match records its byte range and the index of the pattern that matched.
    tokens.push_back({m->start, m->end, m->pattern});
  }
  return tokens;
}

// Copies the text between inline matches and drops the matched bytes; with no match, the result
// equals the input.
std::string strip_thinking_tokens(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  std::size_t copied = 0;
  auto it = get_inline_matcher().iter(content);
  while (std::optional<aho_corasick::Match> m = it.next()) {
    out.append(content.substr(copied, m->start - copied));
    copied = m->end;
  }
  out.append(content.substr(copied));
  return out;
}

bool contains_thinking_tokens(std::string_view content) {
  return get_inline_matcher().is_match(content);
}

// The start and end matchers are used alternately, so an end marker found outside a block stays in
// the main text, and an unclosed block sends the rest of the content to `thinking`; markers
// themselves appear in neither string.
std::pair<std::string, std::string> extract_thinking_content(std::string_view content) {
  std::pair<std::string, std::string> result;
  auto& [main_text, thinking] = result;
  const aho_corasick::Automaton& start_matcher = get_start_matcher();
  const aho_corasick::Automaton& end_matcher = get_end_matcher();
  bool inside = false;
  std::size_t p = 0;
  while (p < content.size()) {
    std::string& sink = inside ? thinking : main_text;
    std::optional<aho_corasick::Match> m =
        (inside ? end_matcher : start_matcher).find(content, p);
    if (!m) {
      sink.append(content.substr(p));
      break;
    }
    sink.append(content.substr(p, m->start - p));
    p = m->end;
    inside = !inside;
  }
  return result;
}

namespace {
// Written into every blob and checked by wire::Reader on restore, so blobs with a different layout
// number are rejected.
constexpr std::uint16_t kFilterLayout = 1;
}  // namespace

std::string StreamingFilter::save_state() const {
  // The field order here must match the read order in restore_state exactly.
  return wire::save(kFilterLayout, suppress_thinking_, max_thinking_content_,
                    static_cast<std::uint8_t>(state_ == FilterState::InThinking), thinking_length_, should_abort_,
                    abort_reason_, residual_);
}

StreamingFilter StreamingFilter::restore_state(std::string_view state) {
  wire::Reader r(state, "StreamingFilter", kFilterLayout);
  // Placeholder settings; every field is overwritten from the blob below.
  StreamingFilter f(false, 0);
  f.suppress_thinking_ = r.boolean();
  f.max_thinking_content_ = r.u64();
  f.state_ = r.choice(1, "the thinking state") == 1 ? FilterState::InThinking : FilterState::Normal;
  f.thinking_length_ = r.u64();
  wire::get(r, f.should_abort_, f.abort_reason_);
  f.residual_ = r.text();
  r.finish();
  // walk only ever sets the flag together with abort_text of the current limit, so any other
  // combination marks a blob that walk could not have produced.
  if (f.should_abort_ != f.abort_reason_.has_value() ||
      (f.abort_reason_ && *f.abort_reason_ != abort_text(f.max_thinking_content_))) {
    r.fail("the abort flag and reason disagree");
  }
  // walk aborts only once the length exceeds the limit, so an abort at or below it is rejected.
  if (f.should_abort_ && f.thinking_length_ <= f.max_thinking_content_) r.fail("an abort below the limit");
  const auto& tokens = f.state_ == FilterState::InThinking ? END_PATTERNS : START_PATTERNS;
  // The held-back text must be a whole proper prefix of a marker for the current state; an empty
  // residual gives 0 and passes.
  if (check_partial_pattern(f.residual_, tokens) != f.residual_.size()) {
    r.fail("the held-back text is not the beginning of a thinking token");
  }
  return f;
}

}  // namespace thalren::streaming_filter
