#include "orvale/sdk/adapter_func.h"

#include <array>
#include <string>
#include <string_view>

namespace orvale::sdk {
namespace {

// The six refusals, in the order they are checked. Their spelling
// ("recevied", "an Pointer") and the trailing space of four first lines are
// relied on by the pipelines that read these lines: do not correct them.
constexpr std::string_view kSignatureLine = "func adapterFn(data TypeOfTheSecondArgReceivedByNew) (exitCode int)";
constexpr std::array<std::string_view, 6> kFirstLines = {
    "the argument recevied by AdapterSDK.Run should be a function: ",
    "the function recevied by AdapterSDK.Run should receive only one argument: ",
    "the function recevied by AdapterSDK.Run should return only one value: ",
    "the function recevied by AdapterSDK.Run should have an Pointer argument:",
    "the function recevied by AdapterSDK.Run should have one argument that matched the type of the second argument "
    "received by New:",
    "the function recevied by AdapterSDK.Run should return only one int value: ",
};

FuncOutcome refuse(std::size_t check) {
  std::string text(kFirstLines[check]);
  text.append("\n\t").append(kSignatureLine);
  return FuncOutcome{1, Error{std::move(text)}};
}

}  // namespace

FuncOutcome runAdapterFunc(const AdapterFunc& fn, const DocumentRef& document) {
  const Signature& sig = fn.signature();
  if (!sig.callable) return refuse(0);
  if (sig.params.size() != 1) return refuse(1);
  if (sig.results.size() != 1) return refuse(2);
  if (!sig.params[0].reference) return refuse(3);
  if (!document.isPointer() || sig.params[0].type != document.type()) return refuse(4);
  if (sig.results[0].type != std::type_index(typeid(std::int64_t))) return refuse(5);
  return FuncOutcome{fn.call(document.get()), std::nullopt};
}

}  // namespace orvale::sdk
