// Task classification: TaskType, TaskClassifier, ClassificationResult and
// the keyword functions.

#include "scan/classifier.hpp"

#include "families.hpp"

#include <cstdint>
#include <string_view>
#include <variant>

namespace cls = thalren::classifier;

// TaskType, ClassificationResult and TaskClassifier pass through BIND_CLASS before
// classifier_family binds them; KeywordMatch does not, and reaches Python only as a four-element
// tuple.
BIND_CLASS(cls::TaskType);
BIND_CLASS(cls::ClassificationResult);
BIND_CLASS(cls::TaskClassifier);

// (start, end, text, category)
template <>
struct bind::TupleOf<cls::KeywordMatch> : bind::Members<&cls::KeywordMatch::start, &cls::KeywordMatch::end,
                                                        &cls::KeywordMatch::text, &cls::KeywordMatch::category> {};

namespace {

using cls::ClassificationResult;
using cls::TaskType;

// The dict form older callers expect, keys in this order.
using LegacyValue = std::variant<bool, double, std::string_view>;
// This is bound below as the to_legacy_dict method of ClassificationResult, so the result object
// arrives as r. The dict has seven keys in a fixed insertion order, and its values mix bool, float
// and text, which is why LegacyValue is a variant. is_generation_task, matched_count,
// negated_count and recommended_tool_budget are left out.
bind::OrderedDict<LegacyValue> to_legacy_dict(const ClassificationResult& r) {
  bind::OrderedDict<LegacyValue> d;
  d.add("is_action_task", r.is_action_task);
  d.add("is_analysis_task", r.is_analysis_task);
  d.add("needs_execution", r.needs_execution);
  // coarse_task_type is computed by a method of the result rather than read from a field, while
  // task_type at the end is the string form of the stored enum.
  d.add("coarse_task_type", r.coarse_task_type());
  d.add("confidence", r.confidence);
  // source is the same literal for every result. The explicit string_view gives the literal the
  // variant's text alternative directly, instead of leaving a const char* to a conversion that
  // could land on bool.
  d.add("source", std::string_view("native"));
  d.add("task_type", cls::task_type_str(r.task_type));
  return d;
}

}  // namespace

// As with the other getters, each of the nine names here must appear once in kRegistrationOrder.
const bind::Family& classifier_family() {
  // The signature text gives TaskClassifier the defaults 0.1 for position_weight and 20 for
  // negation_radius, an unsigned 64-bit count. ClassificationResult has no init, so Python gets
  // instances only from classify, from classify_task or by unpickling. The Python name
  // find_all_keywords is bound to find_all_keywords_internal, whose KeywordMatch results become
  // (start, end, text, category) tuples.
  static const bind::Family family{
      bind::Class<cls::TaskClassifier>("TaskClassifier",
                                       "Fast task classifier using Aho-Corasick multi-pattern matching.")
          .init<"TaskClassifier(position_weight=0.1, negation_radius=20)", double, std::uint64_t>()
          .method<"classify($self, text)", &cls::TaskClassifier::classify, bind::long_call>(
              "Classify a task from user input text.\n"
              "\n"
              "Returns classification result with task type, confidence, and metadata.")
          .pickle<&cls::TaskClassifier::save_state, &cls::TaskClassifier::restore_state>(),

      bind::Class<ClassificationResult>("ClassificationResult", "Classification result with confidence and metadata")
          .property<"task_type", &ClassificationResult::task_type>()
          .property<"confidence", &ClassificationResult::confidence>()
          .property<"is_action_task", &ClassificationResult::is_action_task>()
          .property<"is_analysis_task", &ClassificationResult::is_analysis_task>()
          .property<"is_generation_task", &ClassificationResult::is_generation_task>()
          .property<"needs_execution", &ClassificationResult::needs_execution>()
          .property<"matched_count", &ClassificationResult::matched_count>()
          .property<"negated_count", &ClassificationResult::negated_count>()
          .property<"recommended_tool_budget", &ClassificationResult::recommended_tool_budget>()
          .method<"to_legacy_dict($self)", &to_legacy_dict>(
              "Convert to legacy dictionary format for backward compatibility.")
          .repr<&ClassificationResult::repr>()
          .pickle<&cls::save_classification_result, &cls::restore_classification_result>(),

      bind::Class<TaskType>("TaskType", "Task type enumeration")
          .variants({{"Action", TaskType::Action},
                     {"Analysis", TaskType::Analysis},
                     {"Generation", TaskType::Generation},
                     {"Search", TaskType::Search},
                     {"Edit", TaskType::Edit},
                     {"Default", TaskType::Default}})
          .str<&cls::task_type_str>()
          .repr<&cls::task_type_repr>(),

      bind::def<"classify_task(text)", &cls::classify_task, bind::long_call>(
          "Classify a task using default settings (convenience function)."),
      bind::def<"has_action_keywords(text)", &cls::has_action_keywords, bind::long_call>("Check if text contains action keywords."),
      bind::def<"has_analysis_keywords(text)", &cls::has_analysis_keywords, bind::long_call>(
          "Check if text contains analysis keywords."),
      bind::def<"has_generation_keywords(text)", &cls::has_generation_keywords, bind::long_call>(
          "Check if text contains generation keywords."),
      bind::def<"has_negation(text)", &cls::has_negation, bind::long_call>("Check if text contains negation patterns."),
      bind::def<"find_all_keywords(text)", &cls::find_all_keywords_internal, bind::long_call>(
          "Find all keyword matches in text (Python FFI version with owned strings)."),
  };
  // The family is returned by reference to the static, which is built once on the first call.
  return family;
}
