// The registered secrets: one json::Secrets replaced whole on each
// registration (copy on write), read by every log call through one atomic
// flag and, only when something is registered, a snapshot taken under a lock.
#include "orvale/log/mask.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "log_internal.h"

namespace orvale::log {
namespace {

struct Registry {
  std::mutex mu;
  std::shared_ptr<const json::Secrets> secrets = std::make_shared<const json::Secrets>();
  std::atomic<bool> any{false};
};

Registry& registry() {
  static Registry r;
  return r;
}

void install(Registry& r, std::shared_ptr<const json::Secrets> secrets) {
  r.any.store(!secrets->empty(), std::memory_order_release);
  r.secrets = std::move(secrets);
}

// A piece as %q and the text formatter's quoting write it inside the quotes:
// that form stands in a message once it is formatted, after the arguments
// were read.
void appendQuotedForm(std::string& out, std::string_view piece) {
  std::string q;
  detail::appendQuoted(q, piece);
  out.append(q, 1, q.size() - 2);
}

std::shared_ptr<const json::Secrets> snapshot() {
  Registry& r = registry();
  if (!r.any.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(r.mu);
  return r.secrets;
}

}  // namespace

void mask(std::string_view value) {
  if (value.empty()) return;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto next = std::make_shared<json::Secrets>(*r.secrets);
  next->add(value, &appendQuotedForm);
  install(r, std::move(next));
}

bool applyMasks(std::string& text) {
  const std::shared_ptr<const json::Secrets> secrets = snapshot();
  return secrets != nullptr && secrets->mask(text);
}

void applyMasks(json::Failure& failure) {
  if (const std::shared_ptr<const json::Secrets> secrets = snapshot()) secrets->mask(failure);
}

MaskSaver::MaskSaver() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  saved_ = r.secrets;
}

MaskSaver::~MaskSaver() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  install(r, std::move(saved_));
}

}  // namespace orvale::log
