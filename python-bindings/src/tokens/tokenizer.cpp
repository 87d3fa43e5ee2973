// Token counting: the fast estimate.

#include "tokens/token_estimate.hpp"

#include "families.hpp"

namespace {

namespace tk = thalren::tokenizer;

constexpr const char kCountTokensFastDoc[] =
    "Fast approximate token count (~90% accuracy).\n"
    "\n"
    "Uses heuristics based on whitespace, punctuation, and typical subword\n"
    "splitting ratios. Useful for quick budget estimation when loading a full\n"
    "BPE model is too expensive.";

constexpr const char kCountTokensFastBatchDoc[] =
    "Count tokens for a batch of texts using the fast heuristic.\n"
    "\n"
    "All texts cross the Python boundary once and are processed in parallel,\n"
    "which saves the per-call overhead of looping over `count_tokens_fast`\n"
    "from Python. Results are identical to calling `count_tokens_fast` on each element.";

}  // namespace

const bind::Family& tokenizer_family() {
  static const bind::Family family{
      bind::def<"count_tokens_fast(text)", &tk::count_tokens_fast>(kCountTokensFastDoc),
      bind::def<"count_tokens_fast_batch(texts)", &tk::count_tokens_fast_batch>(kCountTokensFastBatchDoc),
  };
  return family;
}
