// Secrets: the forms of each value kept out of sight, and the one masking of
// a text that the reader's failures and the log's entries go through.
#include "orvale/json/secret.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "orvale/json/writer.h"

namespace orvale::json {
namespace {

// The value whole and, when it spans lines, each non-empty line of it.
std::vector<std::string_view> piecesOf(std::string_view value) {
  std::vector<std::string_view> pieces{value};
  if (value.find('\n') == std::string_view::npos) return pieces;
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) pieces.push_back(line);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return pieces;
}

void appendJsonForm(std::string& out, std::string_view piece) {
  std::string quoted;
  appendString(quoted, piece);
  out.append(quoted, 1, quoted.size() - 2);
}

void appendPointerForm(std::string& out, std::string_view piece) {
  for (const char c : piece) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
}

}  // namespace

void Secrets::add(std::string_view value, FormFn extra) {
  if (value.empty() || std::find(values_.begin(), values_.end(), value) != values_.end()) return;
  values_.emplace_back(value);
  const auto addForm = [this](std::string form) {
    if (!form.empty() && std::find(forms_.begin(), forms_.end(), form) == forms_.end()) {
      forms_.push_back(std::move(form));
    }
  };
  for (const std::string_view piece : piecesOf(value)) {
    addForm(std::string(piece));
    for (const FormFn fn : {&appendJsonForm, &appendPointerForm, extra}) {
      if (fn == nullptr) continue;
      std::string form;
      fn(form, piece);
      addForm(std::move(form));
    }
  }
  // Longest first: where two forms start at one place, the longer is masked.
  std::sort(forms_.begin(), forms_.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
}

bool Secrets::mask(std::string& text) const {
  std::size_t first = std::string::npos;
  for (const std::string& form : forms_) first = std::min(first, text.find(form));
  if (first == std::string::npos) return false;

  std::string out(text, 0, first);
  std::size_t i = first;
  while (i < text.size()) {
    const auto found = std::find_if(forms_.begin(), forms_.end(),
                                    [&](const std::string& form) { return text.compare(i, form.size(), form) == 0; });
    if (found == forms_.end()) {
      out += text[i++];
    } else {
      out += "***";
      i += found->size();
    }
  }
  text = std::move(out);
  return true;
}

void Secrets::mask(Failure& failure) const {
  mask(failure.path);
  mask(failure.message);
  mask(failure.pointer);
}

}  // namespace orvale::json
