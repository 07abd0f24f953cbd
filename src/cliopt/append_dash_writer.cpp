#include "orvale/cliopt/append_dash_writer.h"

#include <string>

namespace orvale::cliopt {

Result<std::size_t> AppendDashWriter::write(std::string_view bytes) {
  // A usage entry begins "  -NAME"; it goes out as "  --NAME" in one write,
  // so that the entry stays whole on standard error.
  if (bytes.starts_with("  -")) {
    std::string rewritten;
    rewritten.reserve(bytes.size() + 1);
    rewritten += "  --";
    rewritten += bytes.substr(3);
    static_cast<void>(underlying_->write(rewritten));
  } else {
    static_cast<void>(underlying_->write(bytes));
  }
  // What the underlying output reported is of no use to the option set,
  // which has nowhere else to say it: the whole length counts as written.
  return bytes.size();
}

std::unique_ptr<Output> appendDashWriter(Output& underlying) { return std::make_unique<AppendDashWriter>(underlying); }

}  // namespace orvale::cliopt
