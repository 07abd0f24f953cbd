/*
 * Checks how a callable given as a rule is judged and then run on a record. AdapterFunc wraps what
 * it is given, even a number, and runAdapterFunc asks a fixed series of questions about its shape:
 * a refusal gives exit code 1 and a text and leaves the callable uncalled, while a fitting one is
 * called with the record and its result becomes the exit code. RuleFor and checkRule answer the
 * same questions at compile time, and a shared table of texts ties the two together.
 */
#include "orvale/sdk/adapter_func.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "orvale/json/fields.h"

namespace orvale::sdk {
namespace {

// The empty optional means untouched, so a test can tell whether a callable reached the record.
struct Doc {
  std::optional<bool> flag;
  static constexpr auto fields = std::tuple{json::field("flag", &Doc::flag)};
};
struct Other {  // another record: only its type is ever looked at
  std::optional<bool> flag;
  [[maybe_unused]] static constexpr auto fields = std::tuple{json::field("flag", &Other::flag)};
};

constexpr std::string_view kSig = "\n\tfunc adapterFn(data TypeOfTheSecondArgReceivedByNew) (exitCode int)";
std::string message(std::string_view first) { return std::string(first) + std::string(kSig); }
const std::string kNotFunction = message("the argument recevied by AdapterSDK.Run should be a function: ");
const std::string kOneArgument = message("the function recevied by AdapterSDK.Run should receive only one argument: ");
const std::string kOneValue = message("the function recevied by AdapterSDK.Run should return only one value: ");
// This text and kMatched end right at the colon, while the other four have a space after it; the
// tests compare them exactly.
const std::string kPointer = message("the function recevied by AdapterSDK.Run should have an Pointer argument:");
const std::string kMatched = message(
    "the function recevied by AdapterSDK.Run should have one argument that matched the type of the second argument "
    "received by New:");
const std::string kInt = message("the function recevied by AdapterSDK.Run should return only one int value: ");

std::int64_t fits(Doc* d) {
  d->flag = true;
  return 7;
}
struct Functor {
  std::int64_t operator()(Doc* d) const {
    d->flag = false;
    return 3;
  }
};

struct Refusal {
  const char* name;
  AdapterFunc fn;
  const std::string* expected;
};

TEST(RunAdapterFunc, RefusesEachWrongShapeWithItsMessage) {
  bool called = false;
  // Where a shape breaks more than one rule, the first question decides: a callable that takes Doc
  // by value and returns nothing gets kOneValue, not kPointer. A generic lambda has no single
  // signature to inspect, so it counts as no function, and a pair or tuple counts as several
  // results.
  const Refusal cases[] = {
      {"absent", AdapterFunc(), &kNotFunction},
      {"nullptr", nullptr, &kNotFunction},
      {"number", 42, &kNotFunction},
      {"text", std::string("controller"), &kNotFunction},
      {"generic lambda", [](auto*) -> std::int64_t { return 0; }, &kNotFunction},
      {"no parameter",
       [&]() -> std::int64_t {
         called = true;
         return 0;
       },
       &kOneArgument},
      {"two parameters",
       [&](Doc*, int) -> std::int64_t {
         called = true;
         return 0;
       },
       &kOneArgument},
      {"no result", [&](Doc*) { called = true; }, &kOneValue},
      {"two results",
       [&](Doc*) {
         called = true;
         return std::pair<std::int64_t, std::string>{0, ""};
       },
       &kOneValue},
      {"tuple of three",
       [&](Doc*) {
         called = true;
         return std::tuple<int, int, int>{};
       },
       &kOneValue},
      {"by value, no result", [&](Doc) { called = true; }, &kOneValue},
      {"by value",
       [&](Doc) -> std::int64_t {
         called = true;
         return 0;
       },
       &kPointer},
      {"other record",
       [&](Other*) -> std::int64_t {
         called = true;
         return 0;
       },
       &kMatched},
      {"32-bit result",
       [&](Doc*) -> std::int32_t {
         called = true;
         return 0;
       },
       &kInt},
      {"unsigned result",
       [&](Doc*) -> std::uint64_t {
         called = true;
         return 0;
       },
       &kInt},
      // long long has the width of std::int64_t but is another type here.
      {"long long result",
       [&](Doc*) -> long long {
         called = true;
         return 0;
       },
       &kInt},
      {"bool result",
       [&](Doc*) {
         called = true;
         return true;
       },
       &kInt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Doc doc;
    FuncOutcome out = runAdapterFunc(c.fn, DocumentRef(&doc));
    EXPECT_EQ(out.exitCode, 1);
    ASSERT_TRUE(out.failure.has_value());
    EXPECT_EQ(out.failure->message, *c.expected);
    EXPECT_FALSE(doc.flag.has_value());
  }
  // The lambdas that set this flag share it, so a single call among them would show here.
  EXPECT_FALSE(called);
}

TEST(RunAdapterFunc, CallsFittingCallablesThroughTheSameRecord) {
  std::function<std::int64_t(Doc*)> wrapped = [](Doc* d) -> std::int64_t {
    d->flag = true;
    return -1;
  };
  struct Row {
    const char* name;
    AdapterFunc fn;
    std::int64_t code;
    bool flag;
  };
  const Row rows[] = {
      {"function pointer", &fits, 7, true},
      {"function", fits, 7, true},
      {"functor", Functor{}, 3, false},
      {"std::function", wrapped, -1, true},
      {"mutable lambda",
       [n = std::int64_t{255}](Doc* d) mutable {
         d->flag = false;
         // n starts at 255 and is raised before it is returned, so 256 must come out whole;
         // nothing is cut to eight bits at this stage.
         return ++n;
       },
       256, false},
      {"reference parameter",
       [](Doc& d) -> std::int64_t {
         // A reference parameter fits as a pointer does and reaches the same record.
         d.flag = true;
         return 9;
       },
       9, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Doc doc;
    FuncOutcome out = runAdapterFunc(r.fn, DocumentRef(&doc));
    EXPECT_FALSE(out.failure.has_value());
    EXPECT_EQ(out.exitCode, r.code);
    EXPECT_EQ(doc.flag, std::optional<bool>(r.flag));
  }
}

TEST(RunAdapterFunc, DocumentByValueDoesNotMatchAPointerParameter) {
  // The record type is the same; only the by-value marking differs. The function does take a
  // pointer, so the refusal is kMatched and not kPointer.
  FuncOutcome out = runAdapterFunc(&fits, DocumentRef::byValue<Doc>());
  ASSERT_TRUE(out.failure.has_value());
  EXPECT_EQ(out.failure->message, kMatched);
}

TEST(RunAdapterFunc, ExceptionOfTheFunctionPassesThrough) {
  Doc doc;
  AdapterFunc fn = [](Doc*) -> std::int64_t { throw std::runtime_error("boom"); };
  EXPECT_THROW((void)runAdapterFunc(fn, DocumentRef(&doc)), std::runtime_error);
  // An empty callable of the right shape passes the checks; calling it raises.
  EXPECT_THROW((void)runAdapterFunc(std::function<std::int64_t(Doc*)>(), DocumentRef(&doc)), std::bad_function_call);
  // A null pointer that has a function type passes the shape checks and fails only when called,
  // unlike the plain nullptr refused above.
  EXPECT_THROW((void)runAdapterFunc(static_cast<std::int64_t (*)(Doc*)>(nullptr), DocumentRef(&doc)),
               std::bad_function_call);
}

// The compile-time check asks Run's questions in Run's order: for each shape,
// the question it fails first is the one whose text Run logs.
template <class F>
void expectSameVerdict(const char* name, F rule) {
  SCOPED_TRACE(name);
  // firstRuleRefusal gives the index of the first failed question into this table, 0 to 5, or 6
  // when none fails. A by-value Doc with an int result gives 3, kPointer, though question 5 would
  // fail too.
  const std::string* texts[] = {&kNotFunction, &kOneArgument, &kOneValue, &kPointer, &kMatched, &kInt};
  constexpr int refusal = detail::firstRuleRefusal<F, Doc>();
  Doc doc;
  const FuncOutcome outcome = runAdapterFunc(AdapterFunc(std::move(rule)), DocumentRef(&doc));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((RuleFor<F, Doc>), refusal == 6);
  if (refusal == 6) {
    EXPECT_EQ(outcome.failure, std::nullopt);
  } else {
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->message, *texts[refusal]);
  }
}

// Several shapes here break two rules at once, which is what shows the order: two parameters with
// no result must stop at kOneArgument, and a by-value Other at kPointer before its type is
// compared.
TEST(RuleFor, AsksRunsQuestionsInRunsOrder) {
  expectSameVerdict("number", 42);
  expectSameVerdict("generic lambda", [](auto*) -> std::int64_t { return 0; });
  expectSameVerdict("two parameters", [](Doc*, int) -> std::int64_t { return 0; });
  expectSameVerdict("two parameters, no result", [](Doc*, int) {});
  expectSameVerdict("two results", [](Doc*) { return std::pair<std::int64_t, int>{}; });
  expectSameVerdict("by value, int result", [](Doc) { return 0; });
  expectSameVerdict("other record by value", [](Other) -> std::int64_t { return 0; });
  expectSameVerdict("other record, int result", [](Other*) { return 0; });
  expectSameVerdict("long long result", [](Doc&) -> long long { return 0; });
  expectSameVerdict("function", &fits);
  expectSameVerdict("reference", [](Doc&) -> std::int64_t { return 0; });
  expectSameVerdict("const functor", Functor{});
  expectSameVerdict("std::function", std::function<std::int64_t(Doc*)>(&fits));
}

static_assert(checkRule<Doc>(&fits) && checkRule<Doc>(Functor{}));
// A pointer to const Doc fits as well, and a rule for one record does not fit another.
static_assert(RuleFor<std::int64_t (*)(const Doc*), Doc> && !RuleFor<std::int64_t (*)(Doc*), Other>);

}  // namespace
}  // namespace orvale::sdk
