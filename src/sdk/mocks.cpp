#include "orvale/sdk/mocks.h"

#include "orvale/log/exported.h"

namespace orvale::sdk {
namespace {

std::shared_ptr<MockAdapterSDK>& installed() {
  static std::shared_ptr<MockAdapterSDK> slot;
  return slot;
}

}  // namespace

std::shared_ptr<MockAdapterSDK> defaultMockAdapter() { return installed(); }

std::shared_ptr<MockAdapterSDK> setDefaultMockAdapter(std::shared_ptr<MockAdapterSDK> mock) {
  return std::exchange(installed(), std::move(mock));
}

AdapterSDK* MockAdapterSDK::load(const DocumentRef& val) {
  if (!val.isPointer()) {
    log::Error("the load data should be a pointer value");
    return nullptr;
  }
  if (val.isNull()) {
    log::Error("the load data should not be a null pointer");
    return nullptr;
  }
  if (!val.assign(loadData)) {
    log::Error("the load data should be a value of the document's type");
    return nullptr;
  }
  userData = val;
  return this;
}

void MockAdapterSDK::Run(AdapterFunc fn) {
  FuncOutcome outcome = runAdapterFunc(fn, userData);
  if (outcome.failure) log::Error(*outcome.failure);
  savedData = userData;
  exitCode = outcome.exitCode;
}

}  // namespace orvale::sdk
