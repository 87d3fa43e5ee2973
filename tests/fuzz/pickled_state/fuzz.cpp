// The readers of pickled object states. Any byte string either restores an
// object or throws ValueError; a restored object saves to a state that
// restores to an object saving to the same bytes again (nothing is lost or
// invented on the way).
//
// Input: a byte choosing the class, then the state (for an index, a second
// two bytes give the state's length, and the rows buffer follows).
#include "fuzz_check.hpp"

#include "base/errors.hpp"
#include "protocol-records/records.hpp"
#include "scan/classifier.hpp"
#include "scan/pattern_match.hpp"
#include "scan/secrets.hpp"
#include "stream/loop_detector.hpp"
#include "stream/streaming_filter.hpp"
#include "structured/trace_scanner.hpp"
#include "tokens/bpe.hpp"
#include "tokens/context_fitter.hpp"
#include "vectors/embedding_index.hpp"
#include "vectors/embeddings.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace thalren;

// Restores `state` with `restore`, saves it with `save`, and checks that the
// saved state is a fixed point.
template <class Restore, class Save>
void round_trip(std::string_view state, Restore restore, Save save) {
  std::string once;
  try {
    once = save(restore(state));
  } catch (const ValueError&) {
    return;  // refused: the expected answer to most inputs
  }
  std::string twice;
  try {
    twice = save(restore(once));
  } catch (const ValueError& e) {
    std::fprintf(stderr, "a saved state was refused: %s\n", e.what());
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(once == twice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t which = data[0];
  const std::string_view state = fuzz::as_text(data + 1, size - 1);
  switch (which % 20) {
    case 0:
      round_trip(state, tokenizer::BpeTokenizer::restore_state, [](const auto& t) { return t.save_state(); });
      break;
    case 1:
      round_trip(state, streaming_filter::StreamingFilter::restore_state, [](const auto& f) { return f.save_state(); });
      break;
    case 2:
      round_trip(state, thinking::ThinkingDetector::restore_state, [](const auto& d) { return d.save_state(); });
      break;
    case 3:
      round_trip(state, pattern_match::PatternMatcher::restore_state, [](const auto& m) { return m.save_state(); });
      break;
    case 4:
      round_trip(state, classifier::TaskClassifier::restore_state, [](const auto& c) { return c.save_state(); });
      break;
    case 5:
      round_trip(state, classifier::restore_classification_result, classifier::save_classification_result);
      break;
    case 6:
      round_trip(state, secrets::restore_secret_match, secrets::save_secret_match);
      break;
    case 7:
      round_trip(state, context_fitter::restore_message_slot, context_fitter::save_message_slot);
      break;
    case 8:
      round_trip(state, context_fitter::restore_fit_result, context_fitter::save_fit_result);
      break;
    case 9:
      round_trip(state, embeddings::restore_quantized_embedding, embeddings::save_quantized_embedding);
      break;
    case 10:
      round_trip(state, thinking::restore_pattern_analysis, thinking::save_pattern_analysis);
      break;
    case 11:
      round_trip(state, trace::restore_session_stats, trace::save_session_stats);
      break;
    case 12:
      round_trip(state, protocol::restore_tool_call, protocol::save_tool_call);
      break;
    case 13:
      round_trip(state, protocol::restore_usage, protocol::save_usage);
      break;
    case 14:
      round_trip(state, protocol::restore_message, protocol::save_message);
      break;
    case 15:
      round_trip(state, protocol::restore_stream_chunk, protocol::save_stream_chunk);
      break;
    default: {
      // The index: the state's length (two bytes, little-endian), the state,
      // then the rows as raw float32 bytes.
      if (state.size() < 2) return 0;
      const std::size_t length = static_cast<std::uint8_t>(state[0]) | std::size_t{static_cast<std::uint8_t>(state[1])} << 8;
      const std::size_t split = std::min(length, state.size() - 2);
      const std::string_view head = state.substr(2, split);
      const std::string_view rows = state.substr(2 + split);
      auto as_bytes = [](std::string_view s) { return std::span<const std::byte>(reinterpret_cast<const std::byte*>(s.data()), s.size()); };
      try {
        const similarity::EmbeddingIndex index = similarity::EmbeddingIndex::restore_state(head, as_bytes(rows));
        const std::string again = index.save_state();
        const similarity::EmbeddingIndex copy = similarity::EmbeddingIndex::restore_state(again, as_bytes(rows));
        FUZZ_CHECK(copy.save_state() == again);
      } catch (const ValueError&) {
      }
      break;
    }
  }
  return 0;
}
