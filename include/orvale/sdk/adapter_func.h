// The adapter function contract. Every adapter hands its rule to Run as a
// plain callable; the runtime accepts it only when it takes one reference to
// the document's record and gives one std::int64_t exit code. AdapterFunc
// holds any value and remembers its shape, so the check happens at run time,
// before the call, with the system's own messages. An author who wants the
// compiler to ask the same questions adds checkRule (or RuleFor) beside main.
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

namespace detail {

template <class R>
inline constexpr std::size_t kResultCount = 1;
template <>
inline constexpr std::size_t kResultCount<void> = 0;
template <class... Rs>
inline constexpr std::size_t kResultCount<std::tuple<Rs...>> = sizeof...(Rs);
template <class A, class B>
inline constexpr std::size_t kResultCount<std::pair<A, B>> = 2;

/// The runtime's questions, answered from the types alone, in Run's order:
/// the index of the first that fails (0 not a function, 1 not one argument,
/// 2 not one result, 3 not a pointer or reference, 4 not the record, 5 not
/// std::int64_t), or 6 when the rule fits.
template <class F, class Record>
constexpr int firstRuleRefusal() {
  using S = Shape<std::decay_t<F>>;
  if constexpr (!S::known) {
    return 0;
  } else if constexpr (std::tuple_size_v<typename S::Params> != 1) {
    return 1;
  } else if constexpr (kResultCount<std::remove_cv_t<typename S::Result>> != 1) {
    return 2;
  } else {
    using P = std::tuple_element_t<0, typename S::Params>;
    using Bare = std::remove_cvref_t<P>;
    if constexpr (!std::is_pointer_v<Bare> && !std::is_lvalue_reference_v<P>) {
      return 3;
    } else {
      using Referred = std::remove_cv_t<std::conditional_t<std::is_pointer_v<Bare>, std::remove_pointer_t<Bare>, Bare>>;
      if constexpr (!std::is_same_v<Referred, std::remove_cv_t<Record>>) {
        return 4;
      } else if constexpr (!std::is_same_v<std::remove_cv_t<typename S::Result>, std::int64_t>) {
        return 5;
      } else {
        return 6;
      }
    }
  }
}

}  // namespace detail

/// A rule that Run calls for a document of type `Record` (the record whose
/// pointer goes to New): one parameter, a `Record*` (or `Record&`), and one
/// `std::int64_t` result. Run itself takes any value and refuses one that
/// does not fit when it runs, with its logged text and exit code 1; this
/// asks the compiler the same questions.
template <class F, class Record>
concept RuleFor = (detail::firstRuleRefusal<F, Record>() == 6);

/// Stops the build when `rule` is not a rule for `Record`, saying which of
/// Run's questions it fails, in Run's order; gives true otherwise. Opt-in,
/// beside main:
///
///   static_assert(orvale::sdk::checkRule<gate::State>(&gate::decide));
template <class Record, class F>
constexpr bool checkRule(const F& /*rule*/) {
  constexpr int refusal = detail::firstRuleRefusal<F, Record>();
  static_assert(refusal != 0,
                "the rule handed to Run should be a function: a function, a function pointer or an object with one "
                "call operator (not a template), taking a pointer to the record handed to New and returning "
                "std::int64_t");
  static_assert(refusal != 1, "the rule handed to Run should receive only one argument: a pointer to the record");
  static_assert(refusal != 2, "the rule handed to Run should return only one value: the exit code, std::int64_t");
  static_assert(refusal != 3,
                "the rule handed to Run should have a pointer argument: take the record as Record* (or Record&), "
                "not by value");
  static_assert(refusal != 4,
                "the rule handed to Run should have one argument that matches the record handed to New: take a "
                "pointer to that record type");
  static_assert(refusal != 5,
                "the rule handed to Run should return only one std::int64_t value: the exit code (not int, bool or "
                "another integer type)");
  return refusal == 6;
}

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
