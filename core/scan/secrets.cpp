// Secret scanning and masking over the fixed table of detection rows.
#include "scan/secrets.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <unordered_set>

#include "base/builtin_table.hpp"
#include "base/errors.hpp"
#include "text/aho_corasick.hpp"
#include "text/lines.hpp"
#include "text/replace.hpp"
#include "text/unicode.hpp"

namespace thalren::secrets {

namespace {

struct RowSpec {
  const char* name;
  const char* severity;
  const char* expression;
};

// The detection rows, in order. Service prefixes are the ones each provider
// documents for that kind of credential.
constexpr RowSpec kRows[] = {
    {"aws_access_key", "high", R"((?i)AKIA[0-9A-Z]{16})"},
    {"aws_secret_key", "critical", R"((?i)(?:aws|amazon).{0,20}['"][0-9a-zA-Z/+]{40}['"])"},
    // Legacy secret keys carry "T3BlbkFJ" (Base64 of the provider's name).
    {"openai_api_key", "high", R"(sk-[a-zA-Z0-9]{20,}T3BlbkFJ[a-zA-Z0-9]{20,})"},
    {"openai_api_key_v2", "high", R"(sk-proj-[a-zA-Z0-9_-]{80,})"},
    {"anthropic_api_key", "high", R"(sk-ant-[a-zA-Z0-9_-]{20,})"},
    {"google_api_key", "high", R"(AIza[0-9A-Za-z_-]{35})"},
    // p personal, o OAuth, u user-to-server, s server-to-server, r refresh.
    {"github_token", "high", R"(gh[pousr]_[A-Za-z0-9_]{36,})"},
    {"github_oauth", "high", R"(gho_[A-Za-z0-9]{36})"},
    // b bot, a app, p user, r refresh, s session.
    {"slack_token", "high", R"(xox[baprs]-[0-9]{10,13}-[0-9]{10,13}[a-zA-Z0-9-]*)"},
    {"slack_webhook", "medium",
     R"(https://hooks\.slack\.com/services/T[A-Z0-9]+/B[A-Z0-9]+/[a-zA-Z0-9]+)"},
    {"discord_token", "high", R"([MN][A-Za-z\d]{23,}\.[\w-]{6}\.[\w-]{27})"},
    {"private_key", "critical", R"(-----BEGIN (?:(?:RSA|EC|DSA|OPENSSH) )?PRIVATE KEY-----)"},
    {"database_url", "critical",
     R"((?i)(?:postgres|mysql|mongodb|redis)://[^\s'"]+:[^\s'"]+@[^\s'"]+)"},
    {"generic_api_key", "medium",
     R"((?i)(?:api[_-]?key|apikey|api[_-]?secret)['":\s=]+['"]?([a-zA-Z0-9_-]{20,})['"]?)"},
    {"generic_password", "medium",
     R"((?i)(?:password|passwd|pwd|secret)['":\s=]+['"]?([^\s'"]{8,})['"]?)"},
    {"jwt_token", "medium", R"(eyJ[A-Za-z0-9_-]+\.eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)"},
    {"stripe_key", "high", R"((?:sk|pk)_(?:live|test)_[a-zA-Z0-9]{24,})"},
    {"twilio_sid", "medium", R"(AC[a-f0-9]{32})"},
    {"sendgrid_key", "high", R"(SG\.[a-zA-Z0-9_-]{22}\.[a-zA-Z0-9_-]{43})"},
    {"heroku_api_key", "high",
     R"((?i)heroku.{0,20}['"][0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}['"])"},
};

constexpr std::size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
static_assert(kRowCount == 20);

// The expressions are fixed; failing to compile one is a broken build, not a
// user error, so it surfaces as an internal fault.
std::vector<SecretPattern> build_table() {
  std::vector<SecretPattern> rows;
  rows.reserve(kRowCount);
  for (const RowSpec& r : kRows) rows.push_back(SecretPattern{r.name, regex::Regex(r.expression), r.severity});
  return rows;
}

// One-pass membership test over all rows, so has_secrets/get_secret_types
// (and the scan's choice of rows to enumerate) read the text once.
const regex::RegexSet& row_set() {
  static const regex::RegexSet set = build_builtin_table("Failed to compile secret patterns", [] {
    std::vector<std::string_view> expressions;
    for (const RowSpec& r : kRows) expressions.emplace_back(r.expression);
    return regex::RegexSet(expressions);
  });
  return set;
}

// Rows 2-20 as one set, for has_secrets.
const regex::RegexSet& rest_set() {
  static const regex::RegexSet set = build_builtin_table("Failed to compile secret patterns", [] {
    std::vector<std::string_view> expressions;
    for (std::size_t i = 1; i < kRowCount; ++i) expressions.emplace_back(kRows[i].expression);
    return regex::RegexSet(expressions);
  });
  return set;
}

template <class Fn>
void for_each_secret(std::string_view text, Fn&& fn) {
  if (text.empty()) return;
  const auto& rows = secret_patterns();
  for (int index : row_set().matching(text)) {
    const SecretPattern& row = rows[static_cast<std::size_t>(index)];
    row.pattern.for_each_match(text, [&](const regex::Match& m) { fn(row, m); });
  }
}

// True if `needle` has a proper border (a non-empty proper prefix that is
// also a suffix), i.e. two of its occurrences can overlap.
bool has_border(std::string_view needle) {
  const std::size_t n = needle.size();
  if (n < 2) return false;
  std::vector<std::size_t> pi(n, 0);
  for (std::size_t i = 1; i < n; ++i) {
    std::size_t k = pi[i - 1];
    while (k > 0 && needle[i] != needle[k]) k = pi[k - 1];
    if (needle[i] == needle[k]) ++k;
    pi[i] = k;
  }
  return pi[n - 1] > 0;
}

// ---- masking ------------------------------------------------------------------

// How one secret is masked: the kept head and tail, in bytes of the secret.
// A cut that would split a character moves to the boundary that hides more.
struct MaskRule {
  std::string_view mask;
  std::uint64_t visible;

  std::pair<std::size_t, std::size_t> cuts(std::string_view secret) const {
    const std::size_t length = secret.size();
    // L > 2V, written so that no product can overflow.
    if (length == 0 || visible > (length - 1) / 2) return {0, length};
    const std::size_t v = static_cast<std::size_t>(visible);
    return {unicode::floor_char_boundary(secret, v), unicode::ceil_char_boundary(secret, length - v)};
  }

  void append_replacement(std::string& out, std::string_view secret) const {
    auto [head, tail] = cuts(secret);
    out.append(secret.substr(0, head));
    for (std::size_t i = head; i < tail; ++i) out.append(mask);
    out.append(secret.substr(tail));
  }
};

// A private-key header is only the start of the secret: when the END line of
// the same kind follows ("-----END RSA PRIVATE KEY-----" after an RSA header),
// the key is masked from the header through that line, body included, so that
// the masked text does not show the key. Without an END line the header alone
// is masked.
constexpr std::string_view kPrivateKeyRow = "private_key";

class PemBlocks {
 public:
  explicit PemBlocks(std::string_view text) : text_(text) {}

  // The secret to mask for the header at [start, end).
  std::string_view extend(std::size_t start, std::size_t end) {
    constexpr std::string_view kBegin = "-----BEGIN ";
    const std::string_view header = text_.substr(start, end - start);
    if (!header.starts_with(kBegin)) return header;
    const std::string end_line = "-----END " + std::string(header.substr(kBegin.size()));
    // Headers come in text order, so the END line found for an earlier
    // header of the same kind still answers while it lies beyond this one;
    // each kind's END lines are searched for once over the text.
    auto [it, fresh] = next_end_.try_emplace(end_line, std::string_view::npos, 0);
    auto& [found, searched_from] = it->second;
    if (fresh || (found != std::string_view::npos && found < end) ||
        (found == std::string_view::npos && searched_from > end)) {
      found = text_.find(end_line, end);
      searched_from = end;
    }
    if (found == std::string_view::npos) return header;
    return text_.substr(start, found + end_line.size() - start);
  }

 private:
  std::string_view text_;
  // END line -> (its first occurrence at or after `searched_from`, that position).
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> next_end_;
};

// Distinct secrets beyond which masking switches to the positional method.
constexpr std::size_t kSubstitutionLimit = 16;

// The masking rule applied literally: for each secret in order, replace every
// occurrence in the current result (left to right, non-overlapping). Costs
// one pass over the result per secret, so repeats are skipped when they
// provably cannot occur any more.
std::string mask_by_substitution(std::string_view text, const std::vector<std::string_view>& secrets,
                                 const MaskRule& rule) {
  std::string result(text);
  std::string replacement;
  std::uint64_t version = 0;  // bumped whenever the result changes
  // A secret absent from the result at a given version (a pass found none).
  std::unordered_map<std::string_view, std::uint64_t> absent_at;
  // Secrets that can never reappear: a text without a border and without the
  // mask character cannot be re-formed by any later replacement (such an
  // occurrence would lie in a stretch of unmasked bytes copied unchanged from
  // the text before, where it was already replaced).
  std::unordered_set<std::string_view> gone;
  for (std::string_view secret : secrets) {
    if (gone.count(secret)) continue;
    auto it = absent_at.find(secret);
    if (it != absent_at.end() && it->second == version) continue;
    replacement.clear();
    rule.append_replacement(replacement, secret);
    if (text::replace_all(result, secret, replacement)) {
      ++version;
      if (!has_border(secret) && secret.find(rule.mask) == std::string_view::npos) gone.insert(secret);
    } else {
      absent_at[secret] = version;
    }
  }
  return result;
}

// The same rule computed on positions of the original text, exact when no
// secret contains the mask character. Then the result is the text with some
// bytes masked, each masked byte shown as one mask character, and an
// occurrence of a secret in the current result is exactly an occurrence in
// the original text none of whose bytes is masked yet (the mask character is
// a whole character that the secret does not contain). So every occurrence is
// found once up front, and each replace-all walks that secret's live
// occurrences instead of the whole result.
std::string mask_by_position(std::string_view text, const std::vector<std::string_view>& secrets,
                             const std::unordered_set<std::string_view>& distinct, const MaskRule& rule) {
  std::vector<std::string_view> patterns(distinct.begin(), distinct.end());
  std::unordered_map<std::string_view, std::uint32_t> id_of;
  for (std::uint32_t i = 0; i < patterns.size(); ++i) id_of.emplace(patterns[i], i);

  std::vector<std::vector<std::size_t>> live(patterns.size());  // ascending starts
  aho_corasick::Automaton(std::span<const std::string_view>(patterns))
      .for_each_overlapping(text, [&](const aho_corasick::Match& m) { live[m.pattern].push_back(m.start); });

  std::map<std::size_t, std::size_t> masked;  // disjoint [start, end) ranges
  auto overlaps_mask = [&](std::size_t a, std::size_t b) {
    auto it = masked.lower_bound(b);
    if (it == masked.begin()) return false;
    --it;
    return it->second > a;
  };

  std::vector<bool> done(patterns.size(), false);
  for (std::string_view secret : secrets) {
    const std::uint32_t id = id_of.at(secret);
    if (done[id]) continue;
    const std::size_t length = secret.size();
    const auto [head, tail] = rule.cuts(secret);
    std::vector<std::size_t>& occurrences = live[id];
    std::size_t kept = 0, resume = 0;
    bool replaced = false;
    for (std::size_t start : occurrences) {
      if (overlaps_mask(start, start + length)) continue;  // destroyed for good
      if (start < resume) {
        occurrences[kept++] = start;  // skipped by this pass, may match later
        continue;
      }
      if (head < tail) masked.emplace(start + head, start + tail);
      resume = start + length;
      replaced = true;
    }
    occurrences.resize(kept);
    // Masked bytes only accumulate, so a pass that replaces nothing means
    // the secret never occurs again.
    if (!replaced) done[id] = true;
  }

  std::string out;
  std::size_t masked_bytes = 0;
  for (auto& [a, b] : masked) masked_bytes += b - a;
  out.reserve(text.size() + masked_bytes * (rule.mask.size() - 1));
  std::size_t copied = 0;
  for (auto& [a, b] : masked) {
    out.append(text.substr(copied, a - copied));
    for (std::size_t i = a; i < b; ++i) out.append(rule.mask);
    copied = b;
  }
  out.append(text.substr(copied));
  return out;
}

// The rule for a one-byte mask character when secrets contain it. The result
// keeps the text's length, each byte either the text's own or the mask. An
// occurrence of a secret in the current result shows the text's own bytes
// wherever the secret has a byte other than the mask, so the secret's longest
// stretch without the mask (its anchor) occurs at the same place in the text:
// the anchors' occurrences, found once up front, are the only candidates, and
// each replace-all walks its secret's candidates instead of the whole result.
// A candidate where a non-mask byte of the secret differs can never match
// again (bytes only ever turn into the mask) and is dropped.
std::string mask_in_place(std::string_view text, const std::vector<std::string_view>& secrets,
                          const MaskRule& rule) {
  const char mask = rule.mask[0];
  struct Secret {
    std::string_view text;
    std::size_t anchor_offset = 0;
    bool anchored = false;
    bool stays = false;     // its replacement still matches (no non-mask byte masked)
    std::size_t first = 0;  // its candidates: starts[first, first + live), ascending
    std::size_t live = 0;
  };
  std::vector<Secret> state;
  std::vector<std::uint32_t> order;  // the secrets as indexes into `state`
  order.reserve(secrets.size());
  {
    std::unordered_map<std::string_view, std::uint32_t> id_of;
    id_of.reserve(secrets.size());
    for (std::string_view secret : secrets) {
      auto [it, fresh] = id_of.try_emplace(secret, static_cast<std::uint32_t>(state.size()));
      if (fresh) state.emplace_back().text = secret;
      order.push_back(it->second);
    }
  }
  std::vector<std::string_view> anchors;  // equal anchors of different secrets are separate patterns
  std::vector<std::uint32_t> anchor_owner;
  for (std::uint32_t id = 0; id < state.size(); ++id) {
    Secret& st = state[id];
    const std::string_view secret = st.text;
    std::size_t best = 0, best_length = 0;
    for (std::size_t i = 0; i < secret.size();) {
      const std::size_t stop = std::min(secret.find(mask, i), secret.size());
      if (stop - i > best_length) best = i, best_length = stop - i;
      i = stop + 1;
    }
    const auto [head, tail] = rule.cuts(secret);
    st.stays = secret.substr(head, tail - head).find_first_not_of(mask) == std::string_view::npos;
    if (best_length == 0) continue;  // all mask: searched in the result
    st.anchored = true;
    st.anchor_offset = best;
    anchors.push_back(secret.substr(best, best_length));
    anchor_owner.push_back(id);
  }
  // Candidates of all secrets in one array, grouped by secret, each group in
  // text order (the automaton reports in order of end, and anchors of one
  // secret have one length).
  std::vector<std::pair<std::uint32_t, std::size_t>> hits;
  if (!anchors.empty()) {
    aho_corasick::Automaton(std::span<const std::string_view>(anchors))
        .for_each_overlapping(text, [&](const aho_corasick::Match& m) {
          const std::uint32_t id = anchor_owner[m.pattern];
          const Secret& st = state[id];
          if (m.start < st.anchor_offset) return;
          const std::size_t start = m.start - st.anchor_offset;
          if (start + st.text.size() <= text.size()) hits.emplace_back(id, start);
        });
  }
  for (const auto& hit : hits) ++state[hit.first].live;
  std::size_t next = 0;
  for (Secret& st : state) {
    st.first = next;
    next += st.live;
    st.live = 0;
  }
  std::vector<std::size_t> starts(hits.size());
  for (const auto& [id, start] : hits) {
    Secret& st = state[id];
    starts[st.first + st.live++] = start;
  }
  hits = {};

  std::string result(text);
  for (std::uint32_t id : order) {
    Secret& st = state[id];
    const std::string_view secret = st.text;
    const std::size_t length = secret.size();
    const auto [head, tail] = rule.cuts(secret);
    auto mask_at = [&](std::size_t start) {
      for (std::size_t q = start + head; q < start + tail; ++q) result[q] = mask;
    };
    if (!st.anchored) {
      for (std::size_t at = result.find(secret); at != std::string::npos; at = result.find(secret, at + length)) {
        mask_at(at);
      }
      continue;
    }
    std::size_t* live = starts.data() + st.first;
    std::size_t kept = 0, resume = 0;
    for (std::size_t k = 0; k < st.live; ++k) {
      const std::size_t start = live[k];
      if (start < resume) {
        live[kept++] = start;  // skipped by this pass, may match later
        continue;
      }
      bool dead = false, pending = false;
      for (std::size_t j = 0; j < length && !dead; ++j) {
        const char r = result[start + j];
        if (r == secret[j]) continue;
        if (secret[j] != mask) dead = true;
        else pending = true;  // the text's byte may be masked later
      }
      if (dead) continue;
      if (pending) {
        live[kept++] = start;
        continue;
      }
      mask_at(start);
      resume = start + length;
      if (st.stays) live[kept++] = start;
    }
    st.live = kept;
  }
  return result;
}

}  // namespace

const std::vector<SecretPattern>& secret_patterns() {
  static const std::vector<SecretPattern> table =
      build_builtin_table("Failed to compile secret patterns", build_table);
  return table;
}

std::string secret_match_repr(const SecretMatch& m) {
  std::string out = "SecretMatch(type='";
  out += m.secret_type;
  out += "', severity='";
  out += m.severity;
  out += "', line=";
  out += std::to_string(m.line_number);
  out += ')';
  return out;
}

std::vector<SecretMatch> scan_secrets(std::string_view text) {
  std::vector<SecretMatch> out;
  std::optional<lines::LineIndex> line_index;
  for_each_secret(text, [&](const SecretPattern& row, const regex::Match& m) {
    if (!line_index) line_index.emplace(text);
    SecretMatch s;
    s.secret_type = row.name;
    s.matched_text = std::string(m.text());
    s.severity = row.severity;
    s.start = m.start();
    s.end = m.end();
    s.line_number = line_index->line_number(m.start());
    out.push_back(std::move(s));
  });
  return out;
}

bool has_secrets(std::string_view text) {
  if (text.empty()) return false;
  // Rows are tried in table order: row 1 alone, because its literal prefix
  // turns the search into a fast skip loop that finds an early key several
  // times sooner than the combined automaton; then rows 2-20 in one pass
  // instead of nineteen.
  if (secret_patterns().front().pattern.is_match(text)) return true;
  return rest_set().any_match(text);
}

std::vector<std::string> get_secret_types(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  const auto& rows = secret_patterns();
  for (int index : row_set().matching(text)) {
    out.emplace_back(rows[static_cast<std::size_t>(index)].name);
  }
  return out;
}

std::vector<std::string> list_secret_patterns() {
  std::vector<std::string> out;
  out.reserve(kRowCount);
  for (const RowSpec& r : kRows) out.emplace_back(r.name);
  return out;
}

std::string mask_secrets(std::string_view text, char32_t mask_char, std::uint64_t visible_chars) {
  if (text.empty()) return std::string();
  std::vector<std::string_view> secrets;  // every match, in processing order
  PemBlocks pem_blocks(text);
  for_each_secret(text, [&](const SecretPattern& row, const regex::Match& m) {
    if (m.text().empty()) return;
    secrets.push_back(row.name == kPrivateKeyRow ? pem_blocks.extend(m.start(), m.end()) : m.text());
  });
  if (secrets.empty()) return std::string(text);

  const std::string mask = unicode::encode_utf8(mask_char);
  const MaskRule rule{mask, visible_chars};
  const bool mask_inside_a_secret = std::any_of(
      secrets.begin(), secrets.end(), [&](std::string_view s) { return s.find(mask) != std::string_view::npos; });
  if (mask_inside_a_secret && mask.size() == 1) return mask_in_place(text, secrets, rule);
  std::unordered_set<std::string_view> distinct(secrets.begin(), secrets.end());
  // Both strategies give the same result; substitution is cheapest for a
  // handful of secrets, the positional one stays near-linear for many.
  if (mask_inside_a_secret || distinct.size() <= kSubstitutionLimit) {
    return mask_by_substitution(text, secrets, rule);
  }
  return mask_by_position(text, secrets, distinct, rule);
}

SecretSummary scan_secrets_summary(std::string_view text) {
  SecretSummary summary;
  for_each_secret(text, [&](const SecretPattern& row, const regex::Match&) {
    ++summary.total_matches;
    ++summary.by_type[std::string(row.name)];
    ++summary.by_severity[std::string(row.severity)];
  });
  summary.has_secrets = summary.total_matches > 0;
  return summary;
}

}  // namespace thalren::secrets
