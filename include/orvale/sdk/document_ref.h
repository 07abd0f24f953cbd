// A type-erased reference to an adapter's document record. The store reads
// and writes through it and the function contract compares types with it;
// neither knows the record itself.
#pragma once

#include <any>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "orvale/error.h"
#include "orvale/json/fields.h"
#include "orvale/json/reader.h"
#include "orvale/json/secret.h"
#include "orvale/json/writer.h"
#include "orvale/log/mask.h"
#include "orvale/output.h"

namespace orvale::sdk {

/// A record whose failed load logs every failure of the document, not only
/// the first, declares it once:
///
///   static constexpr bool logEveryLoadFailure = true;
///
/// The load then logs each failure json::check finds, in document order, one
/// error entry each (JSON lines carry its `path` as a field), the first
/// entry's message the load's own failure text; runInMemory logs the same.
template <class T>
concept LogsEveryLoadFailure = json::Record<T> && requires {
  requires static_cast<bool>(T::logEveryLoadFailure);
};

class DocumentRef {
 public:
  using DecodeFn = Result<> (*)(void* record, std::string_view text, const json::ReadOptions& options);
  using EncodeFn = Result<std::string> (*)(const void* record, const json::WriteOptions& options);
  using EncodeToFn = Result<> (*)(const void* record, Output& output, const json::WriteOptions& options);
  using AssignFn = bool (*)(void* record, const std::any& value);
  using SnapshotFn = std::any (*)(const void* record);
  using CheckFn = std::vector<json::Failure> (*)(std::string_view text);

  /// An absent document.
  DocumentRef() = default;

  /// A reference to `record` (which may be null); the record stays the
  /// caller's and must outlive every use of the reference.
  template <json::Record T>
  DocumentRef(T* record)  // NOLINT(google-explicit-constructor): a record pointer is a document
      : ptr_(record),
        type_(typeid(T)),
        pointer_(true),
        decode_(&decodeAs<T>),
        encode_(&encodeAs<T>),
        encodeTo_(&encodeToAs<T>),
        assign_(&assignAs<T>),
        snapshot_(&snapshotAs<T>),
        check_(LogsEveryLoadFailure<T> ? &checkAs<T> : nullptr) {}

  /// A document handed by value: it names its type but references nothing,
  /// so loading into it is refused.
  template <class T>
  [[nodiscard]] static DocumentRef byValue() {
    DocumentRef d;
    d.type_ = std::type_index(typeid(T));
    return d;
  }

  /// Any value as a document: a pointer to a record references it; anything
  /// else is a document by value.
  template <class D>
  [[nodiscard]] static DocumentRef from(D&& document) {
    using V = std::remove_cvref_t<D>;
    if constexpr (std::is_same_v<V, DocumentRef>) {
      return document;
    } else if constexpr (std::is_pointer_v<V> && json::Record<std::remove_cv_t<std::remove_pointer_t<V>>> &&
                         !std::is_const_v<std::remove_pointer_t<V>>) {
      return DocumentRef(document);
    } else {
      return byValue<V>();
    }
  }

  [[nodiscard]] bool isPointer() const { return pointer_; }
  [[nodiscard]] bool isNull() const { return ptr_ == nullptr; }
  [[nodiscard]] void* get() const { return ptr_; }
  [[nodiscard]] std::type_index type() const { return type_; }

  /// Reads `text` into the record; each text the document holds under a
  /// member marked json::secret (a repeated key's and a refused one's
  /// included) is masked in the log from then on (log::mask), even when the
  /// read fails, and the failure's text is masked as a log line is.
  [[nodiscard]] Result<> decode(std::string_view text, const json::ReadOptions& options) const;
  /// Writes the record as JSON text.
  [[nodiscard]] Result<std::string> encode(const json::WriteOptions& options) const;
  /// Writes the record as JSON text to `output`, in pieces as it is made.
  [[nodiscard]] Result<> encodeTo(Output& output, const json::WriteOptions& options) const;
  /// Replaces the record's whole content by `value`, a record of the same
  /// type held by value. False when `value` holds anything else.
  [[nodiscard]] bool assign(const std::any& value) const;
  /// A copy of the record, held by value, for assign to put back; empty
  /// for no record.
  [[nodiscard]] std::any snapshot() const;
  /// Every failure of `text` as a document of the record (json::check),
  /// masked as log lines are, when the record logs every load failure
  /// (LogsEveryLoadFailure); else none.
  [[nodiscard]] std::vector<json::Failure> everyLoadFailure(std::string_view text) const {
    return check_ == nullptr ? std::vector<json::Failure>{} : check_(text);
  }

 private:
  struct NoDocument {};

  template <class T>
  static Result<> decodeAs(void* record, std::string_view text, const json::ReadOptions& options) {
    json::Secrets found;
    json::ReadOptions reading = options;
    reading.secrets = &found;
    Result<> read = json::read(text, *static_cast<T*>(record), reading);
    for (const std::string& value : found.values()) log::mask(value);
    json::forEachSecret(*static_cast<const T*>(record), [](std::string_view value) { log::mask(value); });
    if (!read) log::applyMasks(read.error().message);
    return read;
  }
  template <class T>
  static Result<std::string> encodeAs(const void* record, const json::WriteOptions& options) {
    return json::write(*static_cast<const T*>(record), options);
  }
  template <class T>
  static Result<> encodeToAs(const void* record, Output& output, const json::WriteOptions& options) {
    return json::writeTo(output, *static_cast<const T*>(record), options);
  }
  template <class T>
  static std::vector<json::Failure> checkAs(std::string_view text) {
    std::vector<json::Failure> failures = json::check<T>(text);
    for (json::Failure& failure : failures) log::applyMasks(failure);
    return failures;
  }
  template <class T>
  static bool assignAs(void* record, const std::any& value) {
    const T* source = std::any_cast<T>(&value);
    if (source == nullptr) return false;
    *static_cast<T*>(record) = *source;
    return true;
  }

  template <class T>
  static std::any snapshotAs(const void* record) {
    return std::any(*static_cast<const T*>(record));
  }

  void* ptr_ = nullptr;
  std::type_index type_ = std::type_index(typeid(NoDocument));
  bool pointer_ = false;
  DecodeFn decode_ = nullptr;
  EncodeFn encode_ = nullptr;
  EncodeToFn encodeTo_ = nullptr;
  AssignFn assign_ = nullptr;
  SnapshotFn snapshot_ = nullptr;
  CheckFn check_ = nullptr;
};

}  // namespace orvale::sdk
