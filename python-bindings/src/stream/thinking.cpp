// Thinking-loop detection and the circular-phrase functions.

#include "stream/loop_detector.hpp"

#include "families.hpp"

#include <string_view>
#include <tuple>
#include <vector>

namespace th = thalren::thinking;
using th::DetectorStats;
using th::PatternAnalysis;
using th::ThinkingDetector;

// Binds the thinking-loop detector for Python. ThinkingDetector is a class with a four-argument
// constructor, methods to record blocks, read and clear statistics, reset, and pickling.
// PatternAnalysis is a class with six properties and pickle support. LoopVerdict crosses as an
// (is_loop, guidance) tuple and DetectorStats as a dict keyed by its Field names. Of the three
// circular-phrase functions, only find_circular_patterns has a local wrapper, which adds each
// match's text to the core's offsets.
BIND_CLASS(ThinkingDetector);
BIND_CLASS(PatternAnalysis);

// (is_loop, guidance_message)
template <>
struct bind::TupleOf<th::LoopVerdict> : bind::Members<&th::LoopVerdict::is_loop, &th::LoopVerdict::guidance> {};

// The dict has exactly these nine keys, spelled as the Field names.
template <>
struct bind::DictOf<DetectorStats>
    : bind::Fields<bind::Field<"total_analyzed", &DetectorStats::total_analyzed>,
                   bind::Field<"loops_detected", &DetectorStats::loops_detected>,
                   bind::Field<"exact_matches", &DetectorStats::exact_matches>,
                   bind::Field<"similar_matches", &DetectorStats::similar_matches>,
                   bind::Field<"stalling_detected", &DetectorStats::stalling_detected>,
                   bind::Field<"consecutive_stalls", &DetectorStats::consecutive_stalls>,
                   bind::Field<"detection_rate", &DetectorStats::detection_rate>,
                   bind::Field<"history_size", &DetectorStats::history_size>,
                   bind::Field<"unique_patterns", &DetectorStats::unique_patterns>> {};

namespace {

// (start, end, matched text)
std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string_view>> find_circular_patterns(
    std::string_view text) {
  // Matches keep the core's order. The text is cut with byte offsets: a match with start 10 and
  // end 17 yields text.substr(10, 7), the seven bytes from offset 10.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string_view>> out;
  for (const th::CircularMatch& m : th::find_circular_patterns(text)) {
    out.emplace_back(m.start, m.end, text.substr(m.start, m.end - m.start));
  }
  return out;
}

}  // namespace

const bind::Family& thinking_family() {
  // The init types follow the signature string in order: std::uint64_t repetition_threshold,
  // double similarity_threshold, then std::uint64_t window_size and stalling_threshold. reset
  // clears pattern history, while clear_stats keeps it.
  static const bind::Family family{
      bind::Class<ThinkingDetector>(
          "ThinkingDetector",
          "High-performance thinking pattern detector.\n"
          "\n"
          "Uses Aho-Corasick for O(n) pattern matching and xxHash3 for fast hashing.")
          .init<"ThinkingDetector(repetition_threshold=3, similarity_threshold=0.65, window_size=10, "
                "stalling_threshold=2)",
                std::uint64_t, double, std::uint64_t, std::uint64_t>()
          .method<"record_thinking($self, content)", &ThinkingDetector::record_thinking>(
              "Record a thinking block and detect loops.\n"
              "\n"
              "Returns (is_loop, guidance_message) tuple.")
          .method<"get_stats($self)", &ThinkingDetector::get_stats>("Get detection statistics.")
          .method<"reset($self)", &ThinkingDetector::reset>("Reset detector state for new task.")
          .method<"clear_stats($self)", &ThinkingDetector::clear_stats>("Clear statistics but keep pattern history.")
          .pickle<&ThinkingDetector::save_state, &ThinkingDetector::restore_state>(),

      bind::Class<PatternAnalysis>("PatternAnalysis", "Detection result")
          .property<"is_loop", &PatternAnalysis::is_loop>("Whether a loop was detected.")
          .property<"loop_type", &PatternAnalysis::loop_type>("The kind of loop.")
          .property<"similarity_score", &PatternAnalysis::similarity_score>("The best keyword similarity.")
          .property<"matching_patterns", &PatternAnalysis::matching_patterns>("How many earlier blocks matched.")
          .property<"guidance", &PatternAnalysis::guidance>("The guidance text.")
          .property<"category", &PatternAnalysis::category>("The block's category.")
          .pickle<&th::save_pattern_analysis, &th::restore_pattern_analysis>(),

      bind::def<"find_circular_patterns(text)", &find_circular_patterns, bind::long_call>(
          "Find all circular pattern matches."),
      bind::def<"count_circular_patterns(text)", &th::count_circular_patterns, bind::long_call>(
          "Count circular patterns in text."),
      bind::def<"detect_circular_phrases(text)", &th::detect_circular_phrases, bind::long_call>(
          "Detect circular phrases using Aho-Corasick."),
  };
  return family;
}
