/*
 * Plays the runtime for a test: load puts prepared data into the caller's record, then Run calls
 * the adapter function on it and keeps the outcome. A refusal noted by load makes Run skip the
 * function.
 */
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
  // Without this, a refusal from an earlier load would still stop Run after a good one.
  refusal.reset();
  if (!val.isPointer()) {
    refusal = Error{"the load data should be a pointer value"};
  } else if (val.isNull()) {
    refusal = Error{"the load data should not be a null pointer"};
  } else if (!val.assign(loadData)) {
    refusal = Error{"the load data should be a value of the document's type"};
  }
  if (refusal) {
    log::Error(*refusal);
    return this;  // never null: Run then records the refusal
  }
  userData = val;
  return this;
}

void MockAdapterSDK::Run(AdapterFunc fn) {
  if (refusal) {
    // Nothing was loaded: the function is not called and nothing is kept.
    savedData = DocumentRef();
    exitCode = 1;
    return;
  }
  FuncOutcome outcome = runAdapterFunc(fn, userData);
  if (outcome.failure) log::Error(*outcome.failure);
  // The record is kept even when the function failed; only a refusal leaves savedData empty.
  savedData = userData;
  exitCode = outcome.exitCode;
}

}  // namespace orvale::sdk
