// The writer in front of standard error for the command line's messages and
// usage text: it turns every usage entry's "  -name" into "  --name" while
// the header and error messages pass unchanged. The option set writes each
// usage entry in one write, which is what makes the rewriting work.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "orvale/error.h"
#include "orvale/output.h"

namespace orvale::cliopt {

/// Writes each write through unchanged, except that a write beginning with
/// two spaces and a hyphen goes out, still as one write, as two spaces, two
/// hyphens and the rest. Only the start of each write is examined. Always
/// reports the full length handed to it and no failure, whatever the
/// underlying output said: nothing can be done about an unwritable standard
/// error. Does not own `underlying`, which must outlive it.
class AppendDashWriter final : public Output {
 public:
  explicit AppendDashWriter(Output& underlying) : underlying_(&underlying) {}
  [[nodiscard]] Result<std::size_t> write(std::string_view bytes) override;

 private:
  Output* underlying_;
};

/// An AppendDashWriter over `underlying`.
[[nodiscard]] std::unique_ptr<Output> appendDashWriter(Output& underlying);

}  // namespace orvale::cliopt
