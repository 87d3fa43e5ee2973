// Context fitting: MessageSlot, FitResult, fit_context, truncate_message and
// batch_score_messages.

#include "tokens/context_fitter.hpp"

#include "families.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cf = thalren::context_fitter;

BIND_CLASS(cf::MessageSlot);
BIND_CLASS(cf::FitResult);

// (position, score)
template <>
struct bind::TupleOf<cf::ScoredPosition> : bind::Members<&cf::ScoredPosition::position, &cf::ScoredPosition::score> {};

namespace {

// The `messages` argument: the slots are read in place inside their Python
// objects rather than copied (a conversation is converted on every call).
// An exact list or tuple is read directly; any other sequence through a tuple
// snapshot. MessageSlot has no method that mutates it, so no borrow is needed.
struct SlotList {
  // Keeps alive the sequence whose item array collect reads. For an argument that is not an exact
  // list or tuple it holds the snapshot tuple, whose items then cannot change under the call.
  bind::Ref sequence;  // an exact list or tuple
  // Pointers into the MessageSlot objects inside sequence, not copies. Each is valid only while
  // its item stays in that sequence, which is why get rebuilds them.
  std::vector<const cf::MessageSlot*> slots;
};

}  // namespace

template <>
struct bind::Caster<SlotList> {
  // Makes the signature read Sequence[MessageSlot], built from the class's registered name.
  static constexpr auto name = "Sequence[" + class_name<cf::MessageSlot>() + "]";
  SlotList value;
  bool load(PyObject* src) {
    // Invariant for collect: sequence is always an exact list or tuple (or null when the snapshot
    // fails), because collect reads the item array by casting to one of those two layouts. A list
    // subclass therefore goes through the snapshot too.
    value.sequence = PyList_CheckExact(src) || PyTuple_CheckExact(src) ? Ref::borrow(src)
                                                                        : bind::sequence_snapshot(src);
    // A null sequence means the snapshot failed with a Python error already set, and the
    // short-circuit then skips collect.
    return value.sequence && collect();
  }
  // Converting a later argument may run Python code that changes the list
  // (and frees its items), so the slots are read again, checked again, just
  // before the call; no Python code runs after that.
  const SlotList& get() {
    // A false collect leaves the type_mismatch error set. Throwing PythonError hands that pending
    // error back instead of calling with stale pointers.
    if (!collect()) throw PythonError{};
    return value;
  }

 private:
  bool collect() {
    PyObject* seq = value.sequence.get();
    PyObject** items = PyList_CheckExact(seq) ? reinterpret_cast<PyListObject*>(seq)->ob_item
                                              : reinterpret_cast<PyTupleObject*>(seq)->ob_item;
    // Py_SIZE gives the current length, so a list shortened or grown since load is read at its new
    // size: a list of 4 cut to 2 yields 2 slots.
    const Py_ssize_t n = Py_SIZE(seq);
    // Clearing first makes the second collect, from get, replace the slots load gathered instead
    // of appending to them.
    value.slots.clear();
    value.slots.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      // instance_value yields null for any item that is not a MessageSlot. The first such item
      // fails the whole argument and the error is raised for that item, so [slot, "x"] fails on
      // "x".
      const cf::MessageSlot* slot = instance_value<cf::MessageSlot>(items[i]);
      if (slot == nullptr) return type_mismatch(items[i], "MessageSlot");
      value.slots.push_back(slot);
    }
    return true;
  }
};

namespace {

cf::FitResult fit_context(const SlotList& messages, std::uint64_t budget, std::string_view strategy,
                          bool preserve_system) {
  // parse_strategy is evaluated as an argument before cf::fit_context runs, so an unknown name
  // fails before any fitting work.
  return cf::fit_context(messages.slots, budget, cf::parse_strategy(strategy), preserve_system);
}

constexpr const char kFitContextDoc[] =
    "Fit a list of messages into a token budget using the given strategy.\n"
    "\n"
    "When the budget covers every message, all are kept in input order. Otherwise:\n"
    "\n"
    "- ``\"fifo\"``: system messages are kept (with ``preserve_system``), then the\n"
    "  others newest first, each one kept if it still fits.\n"
    "- ``\"priority\"``: system messages are kept (with ``preserve_system``), then\n"
    "  the others by score (recency * 0.6 + priority / 100 * 0.4), highest first.\n"
    "- ``\"smart\"``: system messages, the first user message and the last two\n"
    "  messages are always kept; the rest are filled by score.\n"
    "\n"
    "Unknown strategy names raise `ValueError` (no silent default).\n"
    "\n"
    "Args:\n"
    "    messages: list of MessageSlot.\n"
    "    budget: token budget.\n"
    "    strategy: \"fifo\", \"priority\" or \"smart\".\n"
    "    preserve_system: keep system messages under \"fifo\" and \"priority\".\n"
    "\n"
    "Returns:\n"
    "    FitResult with the kept indices (ascending), the kept and freed token\n"
    "    totals and the number of dropped messages.";

constexpr const char kTruncateMessageDoc[] =
    "Truncate a message to fit within a token budget while preserving context.\n"
    "\n"
    "Keeps the first and last `preserve_lines` lines around a\n"
    "`[...truncated N lines...]` marker, keeping fewer lines while the result is\n"
    "still over the budget (tokens estimated as words * 1.3). A message with too few\n"
    "lines keeps its first words instead. A message that already fits is returned\n"
    "unchanged.";

constexpr const char kBatchScoreDoc[] =
    "Score messages by priority (40%) and recency (60%), return sorted indices.\n"
    "\n"
    "Recency is 1 for the newest timestamp and 0 for the oldest. Returns\n"
    "(position, score) pairs, highest score first; equal scores keep their order.";

}  // namespace

const bind::Family& context_fitter_family() {
  using cf::FitResult;
  using cf::MessageSlot;
  // fit_context is the only function here bound without long_call, so it keeps the interpreter
  // lock while reading the slots in place inside their Python objects. MessageSlot's constructor
  // takes priority as an 8-bit unsigned value, the 0 to 255 range its property describes.
  static const bind::Family family{
      bind::Class<MessageSlot>("MessageSlot", "A single message slot with metadata used by the fitting algorithm.")
          .init<"MessageSlot(index, token_count, priority, role, recency)", std::uint64_t, std::uint64_t,
                std::uint8_t, std::string, float>()
          .property<"index", &MessageSlot::index>("Original index in the conversation")
          .property<"token_count", &MessageSlot::token_count>("Number of tokens in this message")
          .property<"priority", &MessageSlot::priority>("Priority level (0 = lowest, 255 = highest)")
          .property<"role", &MessageSlot::role>("Message role (e.g. \"system\", \"user\", \"assistant\")")
          .property<"recency", &MessageSlot::recency>("Recency score (0.0 = oldest, 1.0 = newest)")
          .pickle<&cf::save_message_slot, &cf::restore_message_slot>(),

      bind::Class<FitResult>("FitResult", "Result of a context-fitting operation.")
          .property<"kept_indices", &FitResult::kept_indices>("Indices of messages that were kept, in original order")
          .property<"total_tokens", &FitResult::total_tokens>("Total token count of kept messages")
          .property<"dropped_count", &FitResult::dropped_count>("Number of messages that were dropped")
          .property<"freed_tokens", &FitResult::freed_tokens>("Number of tokens freed by dropping messages")
          .pickle<&cf::save_fit_result, &cf::restore_fit_result>(),

      bind::def<"fit_context(messages, budget, strategy=\"smart\", preserve_system=True)", &fit_context>(
          kFitContextDoc),
      bind::def<"truncate_message(content, max_tokens, preserve_lines=5)", &cf::truncate_message, bind::long_call>(
          kTruncateMessageDoc),
      bind::def<"batch_score_messages(priorities, timestamps)", &cf::batch_score_messages, bind::long_call>(kBatchScoreDoc),
  };
  return family;
}
