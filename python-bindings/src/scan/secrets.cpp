// The secret scanner: SecretMatch and the six scanning functions.

#include "scan/secrets.hpp"

#include "families.hpp"

namespace secrets = thalren::secrets;
using secrets::SecretMatch;
using secrets::SecretSummary;

// Binds the secret scanner for Python. SecretMatch is bound as a class with six properties, a repr
// and pickle support. Six module functions wrap the core scanners. SecretSummary crosses into
// Python as a plain dict whose keys are the Field names below. Everything is registered in one
// bind::Family, built once on first use and shared by every caller.
BIND_CLASS(SecretMatch);

// The inner dicts come from hash maps and have no defined order.
template <>
struct bind::DictOf<SecretSummary>
    : bind::Fields<bind::Field<"total_matches", &SecretSummary::total_matches>,
                   bind::Field<"has_secrets", &SecretSummary::has_secrets>,
                   bind::Field<"by_type", &SecretSummary::by_type>,
                   bind::Field<"by_severity", &SecretSummary::by_severity>> {};

// Every property, repr and pickle function comes from thalren::secrets, so this family only names
// and documents them.
const bind::Family& secrets_family() {
  // For mask_secrets with visible_chars 4, a 12-byte secret is longer than 8 bytes and keeps bytes
  // 0-3 and 8-11, masking 4 bytes. An 8-byte secret is not longer than 8 and is masked entirely.
  // list_secret_patterns is the only def here without bind::long_call, and it takes no text.
  static const bind::Family family{
      bind::Class<SecretMatch>("SecretMatch", "A secret found in text by scan_secrets.")
          .property<"secret_type", &SecretMatch::secret_type>("The kind of secret (the detection row's name).")
          .property<"matched_text", &SecretMatch::matched_text>("The exact text of the match.")
          .property<"severity", &SecretMatch::severity>("\"critical\", \"high\" or \"medium\".")
          .property<"start", &SecretMatch::start>("Byte offset of the match in the UTF-8 text.")
          .property<"end", &SecretMatch::end>("Byte offset one past the end of the match.")
          .property<"line_number", &SecretMatch::line_number>("1-based line on which the match begins.")
          .repr<&secrets::secret_match_repr>()
          .pickle<&secrets::save_secret_match, &secrets::restore_secret_match>(),

      bind::def<"scan_secrets(text)", &secrets::scan_secrets, bind::long_call>(
          "Scan text for secrets.\n"
          "\n"
          "Returns a list of SecretMatch: every match of every detection pattern, grouped by\n"
          "pattern in table order, each group in text order. Offsets are UTF-8 byte offsets."),
      bind::def<"has_secrets(text)", &secrets::has_secrets, bind::long_call>(
          "Return True if any detection pattern matches anywhere in text."),
      bind::def<"get_secret_types(text)", &secrets::get_secret_types, bind::long_call>(
          "Return the names of the detection patterns that match text, in table order, each once."),
      bind::def<"mask_secrets(text, mask_char='*', visible_chars=4)", &secrets::mask_secrets, bind::long_call>(
          "Mask every secret found in text.\n"
          "\n"
          "A secret longer than 2 * visible_chars bytes keeps its first and last visible_chars\n"
          "bytes and has every byte between them replaced by mask_char; a shorter one is\n"
          "replaced entirely. Cuts never split a character: they move to the boundary that\n"
          "hides more. mask_char must be a single character."),
      bind::def<"list_secret_patterns()", &secrets::list_secret_patterns>(
          "Return the names of the detection patterns in table order."),
      bind::def<"scan_secrets_summary(text)", &secrets::scan_secrets_summary, bind::long_call>(
          "Summarise the secrets in text.\n"
          "\n"
          "Returns a dict with total_matches, has_secrets, by_type (type -> count) and\n"
          "by_severity (severity -> count)."),
  };
  return family;
}
