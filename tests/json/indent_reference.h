// The indented layout as the tests expect it, written apart from the
// writer's own so that the two can be compared: a plain walk over the tokens
// of a compact, well-formed JSON text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvale::json::testing {

/// `compact` laid out with `prefix` after each line feed and `unit` once per
/// level: the first token in a container begins a line one level deeper
/// (an empty container stays "{}" or "[]"), a comma ends a line, a closing
/// bracket after elements begins a line one level up, a colon is followed by
/// a space. No final line feed is added.
inline std::string indent(std::string_view compact, std::string_view prefix, std::string_view unit) {
  std::string out;
  std::size_t depth = 0;
  bool pending = false;
  const auto lineBreak = [&] {
    out += '\n';
    out += prefix;
    for (std::size_t i = 0; i < depth; ++i) out += unit;
  };
  for (std::size_t i = 0; i < compact.size();) {
    const char c = compact[i];
    if (pending && c != '}' && c != ']') {
      pending = false;
      ++depth;
      lineBreak();
    }
    switch (c) {
      case '{':
      case '[':
        out += c;
        pending = true;
        ++i;
        break;
      case ',':
        out += c;
        lineBreak();
        ++i;
        break;
      case ':':
        out += ": ";
        ++i;
        break;
      case '}':
      case ']':
        if (pending) {
          pending = false;
        } else {
          --depth;
          lineBreak();
        }
        out += c;
        ++i;
        break;
      case '"': {
        std::size_t after = i + 1;
        while (compact[after] != '"') after += compact[after] == '\\' ? std::size_t{2} : std::size_t{1};
        out.append(compact.substr(i, after + 1 - i));
        i = after + 1;
        break;
      }
      default: {
        const std::size_t word = i;
        while (i < compact.size() && std::string_view(",:]}").find(compact[i]) == std::string_view::npos) ++i;
        out.append(compact.substr(word, i - word));
        break;
      }
    }
  }
  return out;
}

}  // namespace orvale::json::testing
