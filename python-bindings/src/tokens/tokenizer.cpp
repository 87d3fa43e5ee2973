// Token counting: the fast estimate and the BPE tokenizer.

#include "tokens/bpe.hpp"
#include "tokens/token_estimate.hpp"

#include "families.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tk = thalren::tokenizer;

BIND_CLASS(tk::BpeTokenizer);

namespace {

// Token bytes: bytes, bytearray, or any sequence (but str) of ints 0 to 255.
struct TokenBytes {
  // Owns a copy of the token's bytes; std::string holds any byte value, zero included.
  std::string bytes;
};

// Passed to load_pair by both pair casters; %zd is the printf-style slot for a Py_ssize_t length.
constexpr const char kPairLength[] = "expected tuple of length 2, but got tuple of length %zd";

// Token ids, returned as a list of ints. A text repeats its tokens, so each
// id's int object is made once per call and shared by its repeats (ints are
// immutable): a long list is then mostly references, not allocations.
struct TokenIds {
  std::vector<std::uint32_t> ids;
};

// Wrapping the ids in TokenIds routes the result through the id-sharing caster below rather than a
// generic list conversion.
TokenIds encode(const tk::BpeTokenizer& tokenizer, std::string_view text) { return {tokenizer.encode(text)}; }

}  // namespace

template <>
struct bind::Caster<TokenIds> {
  static constexpr auto name = type_name("list[int]");
  static PyObject* cast(const TokenIds& v) {
    const std::size_t n = v.ids.size();
    Ref list = check_ref(PyList_New(static_cast<Py_ssize_t>(n)));
    struct Made {
      std::uint32_t id = 0;
      PyObject* object = nullptr;  // borrowed: the list holds it
    };
    // The cache is direct-mapped, indexed by id & (capacity - 1), so capacity must stay a power of
    // two. It starts at 16 and doubles while under a quarter of the id count, up to 16384. For
    // 1000 ids it goes 16, 32, 64, 128, 256 and stops, because 256 is not below 250.
    std::size_t capacity = 16;
    while (capacity < n / 4 && capacity < (std::size_t{1} << 14)) capacity *= 2;
    std::vector<Made> made(capacity);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t id = v.ids[i];
      // Ids sharing low bits share a slot, as 5 and 261 do at capacity 256. The later one replaces
      // the earlier, which only costs a fresh int object on the next hit.
      Made& m = made[id & (capacity - 1)];
      // The null test keeps a never-used slot, whose default id is 0, from matching token id 0.
      if (m.object != nullptr && m.id == id) {
        // Each list item owns one reference, so a reuse adds one. A freshly made int's first
        // reference goes to the list, which is why Made can keep it borrowed.
        Py_INCREF(m.object);
      } else {
        // If check throws, the Ref frees the partly filled list; CPython's list deallocation skips
        // the items that are still null.
        m = {id, check(PyLong_FromUnsignedLong(id))};
      }
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), m.object);
    }
    return list.release();
  }
};

template <>
struct bind::Caster<TokenBytes> {
  static constexpr auto name = type_name("bytes | bytearray | Sequence[int]");
  TokenBytes value;
  bool load(PyObject* src) {
    // bytes and bytearray, subclasses included, are copied straight from their buffers. Anything
    // else is converted element by element through the vector<uint8_t> caster.
    if (PyBytes_Check(src)) {
      value.bytes.assign(PyBytes_AS_STRING(src), static_cast<std::size_t>(PyBytes_GET_SIZE(src)));
      return true;
    }
    if (PyByteArray_Check(src)) {
      value.bytes.assign(PyByteArray_AS_STRING(src), static_cast<std::size_t>(PyByteArray_GET_SIZE(src)));
      return true;
    }
    Caster<std::vector<std::uint8_t>> list;
    if (!list.load(src)) return false;
    value.bytes.assign(list.value.begin(), list.value.end());
    return true;
  }
  // get moves the bytes out, so each loaded value is meant to be read once, as the pair casters
  // below do.
  std::string&& get() { return std::move(value.bytes); }
};

// (token bytes, rank)
template <>
struct bind::Caster<tk::RankEntry> {
  static constexpr auto name = tuple_of(Caster<TokenBytes>::name, type_name("int"));
  tk::RankEntry value;
  bool load(PyObject* src) {
    Caster<TokenBytes> bytes;
    Caster<std::uint32_t> rank;
    if (!bind::load_pair(src, bytes, rank, kPairLength)) return false;
    // The token bytes are moved into the entry, not copied again.
    value = {bytes.get(), rank.get()};
    return true;
  }
  tk::RankEntry&& get() { return std::move(value); }
};

// (text, id)
template <>
struct bind::Caster<tk::SpecialToken> {
  static constexpr auto name = type_name("tuple[str, int]");
  tk::SpecialToken value;
  bool load(PyObject* src) {
    Caster<std::string> text;
    Caster<std::uint32_t> id;
    if (!bind::load_pair(src, text, id, kPairLength)) return false;
    value = {text.get(), id.get()};
    return true;
  }
  tk::SpecialToken&& get() { return std::move(value); }
};

namespace {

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
  // The constructor's ranks and special tokens arrive as spans converted by the RankEntry and
  // SpecialToken casters above. encode is bound through the free wrapper so its ids use the
  // TokenIds conversion, while count_tokens and count_tokens_batch bind the members directly.
  // Every function and method here takes long_call.
  static const bind::Family family{
      bind::Class<tk::BpeTokenizer>("BpeTokenizer",
                                    "A BPE tokenizer that accepts pre-computed merge ranks.\n"
                                    "\n"
                                    "Construct once with ranks data (e.g. from tiktoken's cl100k_base),\n"
                                    "then call `count_tokens`, `encode`, or `count_tokens_batch`.")
          .init<"BpeTokenizer(name, ranks_data, special_tokens)", std::string, std::span<const tk::RankEntry>,
                std::span<const tk::SpecialToken>>()
          .property<"name", &tk::BpeTokenizer::name>("The tokenizer name.")
          .method<"encode($self, text)", &encode, bind::long_call>("Encode `text` into a vector of token ids.")
          .method<"count_tokens($self, text)", &tk::BpeTokenizer::count_tokens, bind::long_call>(
              "Count tokens in `text` using the full BPE algorithm.")
          .method<"count_tokens_batch($self, texts)", &tk::BpeTokenizer::count_tokens_batch, bind::long_call>(
              "Count tokens for a batch of texts in parallel.\n"
              "\n"
              "All texts cross the Python boundary once and are counted in the worker pool,\n"
              "sharing the tokenizer's read-only state. Results are identical to calling\n"
              "`count_tokens` on each element.")
          .pickle<&tk::BpeTokenizer::save_state, &tk::BpeTokenizer::restore_state>(),
      bind::def<"count_tokens_fast(text)", &tk::count_tokens_fast, bind::long_call>(kCountTokensFastDoc),
      bind::def<"count_tokens_fast_batch(texts)", &tk::count_tokens_fast_batch, bind::long_call>(kCountTokensFastBatchDoc),
  };
  return family;
}
