// Our binding layer over the CPython C API.
//
// A family file is a table of declarations: each callable by its exact text
// signature and the C++ function, member or constructor it calls; the layer
// binds positional and keyword arguments (METH_FASTCALL | METH_KEYWORDS, no
// tuple or dict on the fast path), converts each parameter by its C++ type
// (casters.hpp), converts the result back and builds the docstring
// ("<signature>\n--\n\n<description>"):
//
//   BIND_CLASS(cls::ClassificationResult);
//   template <>
//   struct bind::TupleOf<cls::KeywordMatch>
//       : bind::Members<&cls::KeywordMatch::start, &cls::KeywordMatch::end> {};
//
//   const bind::Family& classifier_family() {
//     static const bind::Family family{
//         bind::def<"classify_task(text)", &cls::classify_task>("Doc."),
//         bind::def<"batch_cosine_similarity(query, corpus)", &sim::batch_cosine_similarity_impl,
//                   bind::release_gil>("Doc."),
//         bind::Class<cls::ClassificationResult>("ClassificationResult", "Doc.")
//             .property<"confidence", &cls::ClassificationResult::confidence>()
//             .repr<&cls::ClassificationResult::repr>(),
//         bind::Class<cls::TaskClassifier>("TaskClassifier", "Doc.")
//             .init<"TaskClassifier(position_weight=0.1, negation_radius=20)", double, std::uint64_t>()
//             .method<"classify($self, text)", &cls::TaskClassifier::classify>("Doc."),
//     };
//     return family;
//   }
//
// Core functions are declared directly when every parameter and the result
// have converters (text, numbers, optional values, std::vector and
// std::span<const T> of those, tuples, maps, float rows, JSON values, YAML
// documents, bound classes, structs declared with TupleOf or DictOf); a type
// without one is a compile error. A forwarder in the family file stays only
// where the Python shape differs from the core's. Family files use the public
// names of this layer, never bind::detail.
//
// Binding errors use the interpreter's wording ("f() missing 1 required
// positional argument: 'a'", ...). A conversion error keeps its class and
// message and gains the note "while processing '<param>'". Defaults written in
// the signature are applied when an argument is absent; a parameter with
// default None should have type std::optional<T> (None and absence are the
// same); a default written "..." means "omitted", declared as bind::Maybe<T>.
//
// C++ exceptions: the core's error types become the Python exceptions of the
// same name; bind::PythonError and interrupt::Interrupted mean "already set";
// anything else becomes the internal-error exception. To compute without the
// interpreter lock, tag the declaration with bind::release_gil or
// bind::long_call (arguments are converted before and the result after the
// unlocked call; bind/call.hpp); a forwarder that releases the lock for part
// of its body only uses bind::GilReleased.
//
// File paths: a parameter of type bind::Path (bind/path.hpp) takes a str or
// an os.PathLike whose os.fspath() is a str.
//
// Type stubs: every converter names its Python annotation at compile time
// (type_name.hpp) and every declaration records its typed signature
// (stub.hpp); the test-only generator in python-bindings/stubgen/ writes the
// stubs from them. A forwarder returning a Ref states its annotation with
// the tag bind::returns<"list[str]">.
#pragma once

#include "bind/call.hpp"
#include "bind/casters.hpp"
#include "bind/class.hpp"
#include "bind/errors.hpp"
#include "bind/json.hpp"
#include "bind/path.hpp"
#include "bind/ref.hpp"
#include "bind/rows.hpp"
#include "bind/signature.hpp"
#include "bind/stub.hpp"
#include "bind/type_name.hpp"
#include "bind/yaml_document.hpp"

#include <initializer_list>
#include <string>
#include <vector>

namespace bind {

namespace detail {
PyObject* create_function(PyMethodDef* def, PyObject* module);

template <FixedString Sig, auto Fn, LockMode Mode>
struct Function {
  static constexpr ParsedSignature sig = parse_signature(Sig.view());
  static inline CallSite site;
  static inline PyMethodDef method{};
  static inline std::string name;
  static inline std::string doc;
  using Params = typename FnTraits<decltype(Fn)>::Args;

  static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return invoke<Params, Mode>(site, args, PyVectorcall_NARGS(nargsf), kwnames,
                                   [](auto&&... a) -> decltype(auto) { return Fn(std::forward<decltype(a)>(a)...); });
  }
};
}  // namespace detail

// A module-level function: `Fn` is any function (a core function directly
// when its parameter and result types have converters). Tags: release_gil,
// long_call, interruptible (bind/call.hpp), bind::returns<"annotation">
// (bind/type_name.hpp).
template <FixedString Sig, auto Fn, auto... Tags>
Decl def(const char* description) {
  static_assert(!std::is_member_pointer_v<decltype(Fn)>, "def takes a function; methods go in a Class");
  using F = detail::Function<Sig, Fn, detail::lock_mode<Tags...>>;
  static_assert(F::sig.valid && !F::sig.has_self, "bad function signature");
  static_assert(detail::FnTraits<decltype(Fn)>::arity == F::sig.count,
                "signature and C++ parameters differ in number");
  std::string text = std::string(Sig.view()) + "\n--\n\n" + description;
  DeclStub stub;
  stub.function = CallableStub{&F::sig, detail::ParamTexts<typename F::Params>::value,
                               detail::result_text<typename detail::FnTraits<decltype(Fn)>::Ret, Tags...>(),
                               summary_of(description), description};
  return Decl{std::string(F::sig.name), [text](PyObject* module) -> PyObject* {
                detail::init_call_site(F::site, F::sig, std::string(F::sig.name));
                F::name = std::string(F::sig.name);
                F::doc = text;
                F::method = {F::name.c_str(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&F::call)),
                             METH_FASTCALL | METH_KEYWORDS, F::doc.c_str()};
                return detail::create_function(&F::method, module);
              },
              std::move(stub)};
}

// The declarations of one family, in any order (the module's registration
// table fixes the order of names).
struct Family {
  Family(std::initializer_list<Decl> list) : decls(list) {}
  std::vector<Decl> decls;
};

// Appends `name` to the module's __all__ (creating it) and sets the attribute.
// Steals `value`. Throws PythonError.
void add_to_module(PyObject* module, const char* name, PyObject* value);

}  // namespace bind
