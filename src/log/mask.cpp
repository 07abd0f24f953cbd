// The registered secrets: a list replaced whole on each registration (copy on
// write), longest value first, read by every log call through one atomic
// flag and, only when something is registered, a snapshot taken under a lock.
#include "orvale/log/mask.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "log_internal.h"

namespace orvale::log {
namespace {

using List = std::vector<std::string>;

struct Registry {
  std::mutex mu;
  std::shared_ptr<const List> values = std::make_shared<const List>();
  std::atomic<bool> any{false};
};

Registry& registry() {
  static Registry r;
  return r;
}

void install(Registry& r, std::shared_ptr<const List> values) {
  r.any.store(!values->empty(), std::memory_order_release);
  r.values = std::move(values);
}

}  // namespace

void mask(std::string_view value) {
  if (value.empty()) return;
  std::vector<std::string_view> pieces{value};
  if (value.find('\n') != std::string_view::npos) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      std::string_view line = rest.substr(0, end);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!line.empty()) pieces.push_back(line);
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  // Each piece also as %q and the text formatter's quoting write it inside
  // the quotes: that form stands in a message once it is formatted, after
  // the arguments were read.
  std::vector<std::string> quoted;
  for (std::string_view piece : pieces) {
    std::string q;
    detail::appendQuoted(q, piece);
    q = q.substr(1, q.size() - 2);
    if (q != piece) quoted.push_back(std::move(q));
  }
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto next = std::make_shared<List>(*r.values);
  const auto add = [&next](std::string_view piece) {
    if (std::find(next->begin(), next->end(), piece) == next->end()) next->emplace_back(piece);
  };
  for (std::string_view piece : pieces) add(piece);
  for (const std::string& piece : quoted) add(piece);
  // Longest first: where two values start at one place, the longer is masked.
  std::sort(next->begin(), next->end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  install(r, std::move(next));
}

bool applyMasks(std::string& text) {
  Registry& r = registry();
  if (!r.any.load(std::memory_order_acquire)) return false;
  std::shared_ptr<const List> values;
  {
    std::lock_guard lock(r.mu);
    values = r.values;
  }
  std::size_t first = std::string::npos;
  for (const std::string& v : *values) first = std::min(first, text.find(v));
  if (first == std::string::npos) return false;

  std::string out(text, 0, first);
  std::size_t i = first;
  while (i < text.size()) {
    const auto found = std::find_if(values->begin(), values->end(),
                                    [&](const std::string& v) { return text.compare(i, v.size(), v) == 0; });
    if (found == values->end()) {
      out += text[i++];
    } else {
      out += "***";
      i += found->size();
    }
  }
  text = std::move(out);
  return true;
}

MaskSaver::MaskSaver() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  saved_ = r.values;
}

MaskSaver::~MaskSaver() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  install(r, std::move(saved_));
}

}  // namespace orvale::log
