// The in-memory adapter runtime. An embedding program installs one before
// New: the document is then filled from memory, the adapter function checked
// and called as usual, and the outcome kept for the program to read. No
// option is parsed, no file touched, the logger is left as it is and the
// process is not ended.
//
//   auto mock = std::make_shared<sdk::MockAdapterSDK>(State{...});
//   sdk::MockAdapterGuard installed(mock);        // installs, uninstalls at scope end
//   State state;
//   sdk::New("name", &state)->Run(&controller);   // returns here
//   mock->GetExitCode(); mock->GetSavedData().get()  // == &state
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "orvale/error.h"
#include "orvale/log/mock_logger.h"
#include "orvale/sdk/adapter_func.h"
#include "orvale/sdk/document_ref.h"
#include "orvale/sdk/sdk.h"

namespace orvale::sdk {

class MockAdapterSDK final : public AdapterSDK {
 public:
  MockAdapterSDK() = default;
  /// `loadData` is a record of the document's type, held by value.
  explicit MockAdapterSDK(std::any data, std::shared_ptr<log::MockLogger> logger = nullptr)
      : loadData(std::move(data)), mockLogger(std::move(logger)) {}

  std::any loadData;                            ///< the content load copies into the caller's record
  DocumentRef savedData;                        ///< the document after the last Run: the same reference as userData
  DocumentRef userData;                         ///< the document reference load received
  std::shared_ptr<log::MockLogger> mockLogger;  ///< kept for the embedding program; the runtime never logs to it
  std::int64_t exitCode = 0;
  std::optional<Error> refusal;  ///< why the last load refused the document, if it did

  /// Called by New with its document; always gives this runtime. A
  /// document that is not a pointer is refused with "the load data should
  /// be a pointer value", a null pointer with "the load data should not be a
  /// null pointer", and loadData that is absent or of another type than the
  /// document with "the load data should be a value of the document's
  /// type": the text is logged through the shared logger and kept in
  /// `refusal`, and the record and userData are untouched. Otherwise loadData
  /// replaces the record's content and userData is the document.
  [[nodiscard]] AdapterSDK* load(const DocumentRef& val);

  /// After a refused load: calls nothing, sets exitCode to 1 and savedData
  /// to an absent document. Otherwise checks and calls fn on userData, logs
  /// a refusal of fn through the shared logger, sets savedData and exitCode.
  /// Returns in every case.
  void Run(AdapterFunc fn) override;

  [[nodiscard]] std::int64_t GetExitCode() const { return exitCode; }
  [[nodiscard]] const DocumentRef& GetSavedData() const { return savedData; }
  /// The text the last load logged when it refused the document.
  [[nodiscard]] const std::optional<Error>& GetRefusal() const { return refusal; }
  /// Null until a captured logger has been filled in.
  [[nodiscard]] const std::shared_ptr<log::MockLogger>& GetLogger() const { return mockLogger; }
};

/// The installed in-memory runtime, or null. New consults it on every call.
[[nodiscard]] std::shared_ptr<MockAdapterSDK> defaultMockAdapter();
/// Installs `mock` (null uninstalls) and gives back the previous one.
std::shared_ptr<MockAdapterSDK> setDefaultMockAdapter(std::shared_ptr<MockAdapterSDK> mock);

/// Installs a runtime for the scope and puts the previous one back after.
class MockAdapterGuard {
 public:
  explicit MockAdapterGuard(std::shared_ptr<MockAdapterSDK> mock) : previous_(setDefaultMockAdapter(std::move(mock))) {}
  MockAdapterGuard(const MockAdapterGuard&) = delete;
  MockAdapterGuard& operator=(const MockAdapterGuard&) = delete;
  ~MockAdapterGuard() { setDefaultMockAdapter(std::move(previous_)); }

 private:
  std::shared_ptr<MockAdapterSDK> previous_;
};

}  // namespace orvale::sdk
