// Building the module's own fixed tables (keyword automata, expression lists).
//
// These are compiled once per process from data written into the source, so
// a failure to compile one is a broken build, never the caller's input: it
// must not surface as ValueError. `build_builtin_table` runs the builder and
// turns any exception into std::logic_error, which reaches Python as the
// internal-error exception. Use it as the initialiser of a function-local
// static that is never destroyed (a thread still computing without the
// interpreter lock while the process exits keeps using the table):
//
//   static const Automaton& matcher =
//       *new Automaton(build_builtin_table("Failed to compile edit patterns", [] { return Automaton(kEdit); }));
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace thalren {

template <class Build>
std::invoke_result_t<Build> build_builtin_table(const char* failure, Build&& build) {
  try {
    return std::forward<Build>(build)();
  } catch (const std::exception& e) {
    throw std::logic_error(std::string(failure) + ": " + e.what());
  }
}

}  // namespace thalren
