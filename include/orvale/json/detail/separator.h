// The one piece of bookkeeping every joined list needs: a separator goes
// before each item but the first. The codecs use it for the commas of the
// objects they write, the failure texts for their lists of choices, and the
// log for its messages and entries. Included where it is used.
#pragma once

#include <utility>

namespace orvale::json::detail {

/// Asked once before each item of a list: whether a separator goes first.
/// `if (comma.needed()) out += ',';`
class Separator {
 public:
  /// False the first time, true every time after.
  [[nodiscard]] bool needed() { return std::exchange(needed_, true); }

 private:
  bool needed_ = false;
};

}  // namespace orvale::json::detail
