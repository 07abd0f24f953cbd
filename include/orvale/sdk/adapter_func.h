// The adapter function contract. Every adapter hands its rule to Run as a
// plain callable; the runtime accepts it only when it takes one reference to
// the document's record and gives one std::int64_t exit code. AdapterFunc
// holds any value and remembers its shape, so the check happens at run time,
// before the call, with the system's own messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "orvale/error.h"
#include "orvale/sdk/document_ref.h"

namespace orvale::sdk {

/// One parameter or result type. For a parameter, `reference` tells whether
/// it is a pointer or an lvalue reference, and `type` is then the referred type.
struct TypeDesc {
  std::type_index type;
  bool reference = false;
};

/// What the runtime can ask of a value before calling it.
struct Signature {
  bool callable = false;
  std::vector<TypeDesc> params;
  std::vector<TypeDesc> results;
};

namespace detail {

template <class T>
TypeDesc paramDesc() {
  using Bare = std::remove_cvref_t<T>;
  if constexpr (std::is_pointer_v<Bare>) {
    return TypeDesc{typeid(std::remove_cv_t<std::remove_pointer_t<Bare>>), true};
  } else if constexpr (std::is_lvalue_reference_v<T>) {
    return TypeDesc{typeid(Bare), true};
  } else {
    return TypeDesc{typeid(Bare), false};
  }
}

template <class R>
struct ResultDescs {
  static std::vector<TypeDesc> get() { return {TypeDesc{typeid(R), false}}; }
};
template <>
struct ResultDescs<void> {
  static std::vector<TypeDesc> get() { return {}; }
};
template <class... Rs>
struct ResultDescs<std::tuple<Rs...>> {
  static std::vector<TypeDesc> get() { return {TypeDesc{typeid(Rs), false}...}; }
};
template <class A, class B>
struct ResultDescs<std::pair<A, B>> {
  static std::vector<TypeDesc> get() { return {TypeDesc{typeid(A), false}, TypeDesc{typeid(B), false}}; }
};

template <class R, class... Args>
struct FnShape {
  using Result = R;
  using Params = std::tuple<Args...>;
  static Signature signature() {
    return Signature{true, {paramDesc<Args>()...}, ResultDescs<std::remove_cv_t<R>>::get()};
  }
};

// Function traits: plain functions, function pointers and the call operator
// of a class (lambdas, functors, std::function). Other values have no shape.
template <class F, class = void>
struct Shape {
  static constexpr bool known = false;
};
template <class R, class... Args>
struct Shape<R (*)(Args...), void> : FnShape<R, Args...> {
  static constexpr bool known = true;
};
template <class R, class... Args>
struct Shape<R (*)(Args...) noexcept, void> : FnShape<R, Args...> {
  static constexpr bool known = true;
};

template <class M>
struct MemberCall {
  static constexpr bool known = false;
};
#define ORVALE_MEMBER_CALL(QUALS)                                                                             \
  template <class C, class R, class... Args>                                                                  \
  struct MemberCall<R (C::*)(Args...) QUALS> : FnShape<R, Args...> { /* NOLINT(bugprone-macro-parentheses) */ \
    static constexpr bool known = true;                                                                       \
  };
ORVALE_MEMBER_CALL()
ORVALE_MEMBER_CALL(const)
ORVALE_MEMBER_CALL(&)
ORVALE_MEMBER_CALL(const&)
ORVALE_MEMBER_CALL(noexcept)
ORVALE_MEMBER_CALL(const noexcept)
ORVALE_MEMBER_CALL(&noexcept)
ORVALE_MEMBER_CALL(const& noexcept)
#undef ORVALE_MEMBER_CALL

template <class F>
struct Shape<F, std::void_t<decltype(&F::operator())>> : MemberCall<decltype(&F::operator())> {};

template <class F>
constexpr bool isNullFunctionPointer(const F& f) {
  if constexpr (std::is_pointer_v<F>) {
    return f == nullptr;
  } else {
    return false;
  }
}

}  // namespace detail

/// Any value handed to Run. Only a callable of the fitting shape (one
/// parameter referring to a record, one std::int64_t result) also keeps a
/// way to call it; every other value keeps just its Signature.
class AdapterFunc {
 public:
  /// An absent value: not a function.
  AdapterFunc() = default;
  AdapterFunc(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)

  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, AdapterFunc>)
      // NOLINTNEXTLINE(bugprone-forwarding-reference-overload): constrained away from AdapterFunc itself
      AdapterFunc(F&& value) {  // NOLINT(google-explicit-constructor): any value may be handed to Run
    using V = std::decay_t<F>;
    using S = detail::Shape<V>;
    if constexpr (S::known) {
      signature_ = S::signature();
      using Params = typename S::Params;
      if constexpr (std::tuple_size_v<Params> == 1 && std::is_same_v<typename S::Result, std::int64_t>) {
        using P = std::tuple_element_t<0, Params>;
        using Bare = std::remove_cvref_t<P>;
        if constexpr (std::is_pointer_v<Bare>) {
          using Record = std::remove_pointer_t<Bare>;
          call_ = [fn = V(std::forward<F>(value))](void* doc) mutable -> std::int64_t {
            if (detail::isNullFunctionPointer(fn)) throw std::bad_function_call();
            return std::invoke(fn, static_cast<Record*>(doc));
          };
        } else if constexpr (std::is_lvalue_reference_v<P>) {
          call_ = [fn = V(std::forward<F>(value))](void* doc) mutable -> std::int64_t {
            return std::invoke(fn, *static_cast<Bare*>(doc));
          };
        }
      }
    }
  }

  [[nodiscard]] const Signature& signature() const { return signature_; }

  /// Calls through with the record pointer. Only for a value whose
  /// signature passed the contract check.
  std::int64_t call(void* document) const { return call_(document); }

 private:
  Signature signature_;
  std::function<std::int64_t(void*)> call_;
};

/// The outcome of checking and calling an adapter function.
struct FuncOutcome {
  std::int64_t exitCode = 0;
  std::optional<Error> failure;  ///< set when the function was refused
};

/// Answers the six questions of the contract in order; the first that fails
/// gives exit code 1 and its message, and the function is not called.
/// Otherwise calls it once with the document's record and gives its result.
/// What the function throws passes through.
[[nodiscard]] FuncOutcome runAdapterFunc(const AdapterFunc& fn, const DocumentRef& document);

}  // namespace orvale::sdk
