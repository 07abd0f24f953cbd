/*
 * Forwards operations on a type-erased record to stored callables, handing each the record's
 * address. Decoding and encoding report an unbound reference as a failure, while assign answers
 * false and snapshot gives an empty std::any.
 */
#include "orvale/sdk/document_ref.h"

namespace orvale::sdk {

Result<> DocumentRef::decode(std::string_view text, const json::ReadOptions& options) const {
  if (decode_ == nullptr || ptr_ == nullptr) return fail("the document references no record");
  return decode_(ptr_, text, options);
}

Result<std::string> DocumentRef::encode(const json::WriteOptions& options) const {
  if (encode_ == nullptr || ptr_ == nullptr) return fail("the document references no record");
  return encode_(ptr_, options);
}

Result<> DocumentRef::encodeTo(Output& output, const json::WriteOptions& options) const {
  if (encodeTo_ == nullptr || ptr_ == nullptr) return fail("the document references no record");
  return encodeTo_(ptr_, output, options);
}

bool DocumentRef::assign(const std::any& value) const {
  // The null tests stand first so that && stops before calling through an empty assign_.
  return assign_ != nullptr && ptr_ != nullptr && assign_(ptr_, value);
}

std::any DocumentRef::snapshot() const {
  return snapshot_ != nullptr && ptr_ != nullptr ? snapshot_(ptr_) : std::any();
}

}  // namespace orvale::sdk
