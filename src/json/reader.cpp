// The reader's byte-level work: the syntax test, the failure texts, and the
// decoding cursor's steps over a checked text (passing over values in bulk,
// resolving key escapes, matching keys, taking raw values).
#include "orvale/json/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bulk_walk_internal.h"
#include "scanner_internal.h"

namespace orvale::json {

Result<> checkSyntax(std::string_view text) {
  detail::NoLayout layout;
  if (detail::bulkWalk(text, layout)) return {};
  detail::CheckOnly sink;
  return detail::scanText(text, sink);
}

Result<> checkSyntax(std::string_view text, ContainerEnds& ends) {
  ends.spans.clear();
  detail::EndsLayout layout(text, ends);
  if (detail::bulkWalk(text, layout)) {
    std::sort(ends.spans.begin(), ends.spans.end());
    return {};
  }
  // Only a failure, or a text the bulk walk leaves to the scanner: no index.
  ends.spans.clear();
  detail::CheckOnly sink;
  return detail::scanText(text, sink);
}

Result<> checkSyntax(std::string_view text, ContainerEnds& ends, TextArrival& arrival) {
  ends.spans.clear();
  detail::EndsLayout layout(text, ends);
  if (detail::bulkWalkArriving(text, layout, arrival)) {
    std::sort(ends.spans.begin(), ends.spans.end());
    return {};
  }
  ends.spans.clear();
  (void)arrival.waitFor(text.size());
  detail::CheckOnly sink;
  return detail::scanText(text, sink);
}

std::size_t ContainerEnds::endOf(std::size_t at) const {
  const auto found = std::lower_bound(
      spans.begin(), spans.end(), at,
      [](const std::pair<std::size_t, std::size_t>& span, std::size_t offset) { return span.first < offset; });
  return found != spans.end() && found->first == at ? found->second : 0;
}

namespace detail {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex2(std::string& out, unsigned char c) {
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0xF];
}

/// The offending byte as it stands between the single quotes of a syntax
/// failure: the character whose number is the byte's value, printable ones
/// as themselves (in UTF-8), the others escaped.
void appendQuotedByte(std::string& out, unsigned char c) {
  switch (c) {
    case '\'':
      out += "\\'";
      return;
    case '\\':
      out += "\\\\";
      return;
    case 0x07:
      out += "\\a";
      return;
    case 0x08:
      out += "\\b";
      return;
    case 0x09:
      out += "\\t";
      return;
    case 0x0A:
      out += "\\n";
      return;
    case 0x0B:
      out += "\\v";
      return;
    case 0x0C:
      out += "\\f";
      return;
    case 0x0D:
      out += "\\r";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    appendHex2(out, c);
  } else if (c < 0x7F) {
    out += static_cast<char>(c);
  } else if (c <= 0xA0 || c == 0xAD) {
    out += "\\u00";
    appendHex2(out, c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::object:
      return "object";
    case Kind::array:
      return "array";
    case Kind::string:
      return "string";
    case Kind::number:
      return "number";
    case Kind::boolean:
      return "bool";
    case Kind::null:
      return "null";
  }
  return "null";
}

bool isScalarByte(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || c == 'E' || c == '-' || c == '+' || c == '.';
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

/// The code unit of the four hexadecimal digits at `p`, or -1 when there are
/// not four of them before `end`.
std::int32_t hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  std::int32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = byteAt(p + i);
    std::int32_t digit = 0;
    if (isDigit(c)) {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

/// The text of a string body [p, end): escapes resolved (a surrogate pair
/// into one character, a lone surrogate into U+FFFD), each byte that belongs
/// to no valid UTF-8 sequence kept as read.
void unescape(const char* p, const char* end, std::string& out) {
  while (p < end) {
    const unsigned char c = byteAt(p);
    if (c == '\\') {
      if (end - p < 2) return;
      const char e = p[1];
      p += 2;
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          const std::int32_t unit = hex4(p, end);
          if (unit < 0) return;
          p += 4;
          auto cp = static_cast<std::uint32_t>(unit);
          if (cp >= 0xD800 && cp < 0xDC00) {
            const std::int32_t low = (end - p >= 6 && p[0] == '\\' && p[1] == 'u') ? hex4(p + 2, end) : -1;
            if (low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
              p += 6;
            } else {
              cp = kReplacement;
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = kReplacement;
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          out += e;
          break;  // \" \\ \/
      }
      continue;
    }
    if (c < 0x80) {
      const char* run = p + 1;
      while (run < end && byteAt(run) < 0x80 && *run != '\\') ++run;
      out.append(p, run);
      p = run;
      continue;
    }
    // Bytes from 0x80 are kept as read, whether they form UTF-8 or not.
    const char* run = p + 1;
    while (run < end && *run != '\\') ++run;
    out.append(p, run);
    p = run;
  }
}

/// One unit of a key under case folding: an ASCII letter in lower case,
/// KELVIN SIGN as k, LATIN SMALL LETTER LONG S as s, any other byte as
/// itself (kept apart from ASCII).
unsigned foldedUnit(const char*& p, const char* end) {
  const unsigned char c = byteAt(p);
  if (c < 0x80) {
    ++p;
    return (c >= 'A' && c <= 'Z') ? c + 0x20u : c;
  }
  if (c == 0xE2 && end - p >= 3 && byteAt(p + 1) == 0x84 && byteAt(p + 2) == 0xAA) {
    p += 3;
    return 'k';
  }
  if (c == 0xC5 && end - p >= 2 && byteAt(p + 1) == 0xBF) {
    p += 2;
    return 's';
  }
  ++p;
  return 0x100u + c;
}

bool foldedEqual(std::string_view a, std::string_view b) {
  const char* p = a.data();
  const char* const pEnd = p + a.size();
  const char* q = b.data();
  const char* const qEnd = q + b.size();
  while (p != pEnd && q != qEnd) {
    if (foldedUnit(p, pEnd) != foldedUnit(q, qEnd)) return false;
  }
  return p == pEnd && q == qEnd;
}

}  // namespace

std::string invalidCharacter(unsigned char c, std::string_view context) {
  std::string out = "invalid character '";
  appendQuotedByte(out, c);
  out += "' ";
  out += context;
  return out;
}

void Decoder::skipValue() {
  if (p_ == end_) return;
  switch (*p_) {
    case '"':
      p_ = skipCheckedString(p_, end_);
      return;
    case '{':
    case '[':
      if (ends_ != nullptr) {
        if (const std::size_t after = ends_->endOf(static_cast<std::size_t>(p_ - begin_)); after != 0) {
          p_ = begin_ + after;
          return;
        }
      }
      p_ = skipContainer(p_, end_);
      return;
    default:
      // A number or a word; at least one byte, so that a text that was not
      // checked still moves the cursor on.
      ++p_;
      while (p_ != end_ && isScalarByte(byteAt(p_))) ++p_;
      return;
  }
}

bool Decoder::enter(char close) {
  ++p_;
  skipSpace();
  if (p_ == end_) return false;
  if (*p_ == close) {
    ++p_;
    return false;
  }
  return true;
}

bool Decoder::next() {
  skipSpace();
  if (p_ == end_) return false;
  if (*p_ == ',') {
    ++p_;
    skipSpace();
    return p_ != end_;
  }
  ++p_;  // the closing bracket
  return false;
}

std::string_view Decoder::key() {
  std::string_view key;
  if (p_ != end_ && *p_ == '"') {
    const char* body = p_ + 1;
    const char* stop = findQuoteOrBackslash(body, end_);
    if (stop != end_ && *stop == '"') {
      key = std::string_view(body, static_cast<std::size_t>(stop - body));
      p_ = stop + 1;
    } else {
      // Escapes: resolved before the key is matched (\u0070ull is pull).
      const char* after = skipCheckedString(p_, end_);
      const char* bodyEnd = (after > body && after[-1] == '"') ? after - 1 : after;
      scratch_.clear();
      unescape(body, bodyEnd, scratch_);
      key = scratch_;
      p_ = after;
    }
  }
  skipSpace();
  if (p_ != end_ && *p_ == ':') ++p_;
  skipSpace();
  return key;
}

bool Decoder::takeBool() {
  const bool value = *p_ == 't';
  const std::ptrdiff_t length = value ? 4 : 5;
  p_ = end_ - p_ < length ? end_ : p_ + length;
  return value;
}

RawValue Decoder::takeRaw() {
  const std::string_view bytes = takeValue();
  // The decoder's text passed the syntax test (or its caller says so).
  if (owner_) return RawValue(RawValue::FromCheckedText{}, owner_, bytes);
  return RawValue(RawValue::FromCheckedText{}, std::string(bytes));
}

void Decoder::readString(std::string& text) {
  const char* after = skipCheckedString(p_, end_);
  const char* body = p_ + 1;
  const char* bodyEnd = (after > body && after[-1] == '"') ? after - 1 : after;
  text.clear();
  unescape(body, bodyEnd, text);
  p_ = after;
}

void Decoder::mismatch(Kind found, const PathNode* path, TypeNameFn type, std::string_view shown) {
  ++met_;
  if (first_ && every_ == nullptr) return;
  // The path is spelled as declared, whatever spelling selected the field.
  std::string text = "cannot read ";
  text += kindName(found);
  if (!shown.empty()) {
    text += ' ';
    text += shown;
  }
  appendPlace(text, path, type);
  remember(path, std::move(text), path);
}

void Decoder::missing(const PathNode* path, TypeNameFn type) {
  ++met_;
  if (first_ && every_ == nullptr) return;
  std::string text = "missing required member ";
  text += pathText(path);
  text += " of type ";
  type(text);
  // Validators name the object that lacks the member.
  remember(path, std::move(text), path == nullptr ? nullptr : path->parent);
}

void Decoder::refuseKey(std::string_view key, const PathNode* path, TypeNameFn type) {
  ++met_;
  if (first_ && every_ == nullptr) return;
  std::string text = "cannot read key ";
  text += key;
  appendPlace(text, path, type);
  remember(path, std::move(text), path);
}

void Decoder::refuseLimit(Kind found, const PathNode* path, TypeNameFn type, std::string_view shown,
                          std::string_view reason) {
  ++met_;
  if (first_ && every_ == nullptr) return;
  std::string text = "cannot read ";
  text += kindName(found);
  if (!shown.empty()) {
    text += ' ';
    text += shown;
  }
  appendPlace(text, path, type);
  text += ": ";
  text += reason;
  remember(path, std::move(text), path);
}

void Decoder::keepSecrets(const char* start) {
  // Outside strings a checked value holds no quote, so each quote from the
  // start on opens a string.
  const char* p = start;
  while (p < p_) {
    if (*p != '"') {
      ++p;
      continue;
    }
    const char* after = skipCheckedString(p, p_);
    const char* body = p + 1;
    const char* bodyEnd = (after > body && after[-1] == '"') ? after - 1 : after;
    const char* next = after;
    while (next < p_ && (*next == ' ' || *next == '\n' || *next == '\r' || *next == '\t')) ++next;
    if (next == p_ || *next != ':') {
      std::string text;
      unescape(body, bodyEnd, text);
      if (!text.empty() && std::find(secrets_.begin(), secrets_.end(), text) == secrets_.end()) {
        secrets_.push_back(std::move(text));
      }
    }
    p = after;
  }
}

void Decoder::appendPlace(std::string& text, const PathNode* path, TypeNameFn type) {
  text += " into ";
  text += path == nullptr ? std::string("the document") : pathText(path);
  text += " of type ";
  type(text);
}

namespace {

/// `place` moved on over the bytes [from, to): a line feed begins a line, a
/// UTF-8 character or a byte that begins none is one column.
void advance(TextPlace& place, const char* from, const char* to) {
  while (from < to) {
    const unsigned char lead = byteAt(from);
    if (lead == '\n') {
      ++place.line;
      place.column = 1;
      ++from;
      continue;
    }
    std::ptrdiff_t length = 1;
    if (lead >= 0xC2 && lead < 0xE0) {
      length = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      length = 4;
    }
    bool whole = to - from >= length;
    for (std::ptrdiff_t k = 1; whole && k < length; ++k) whole = (byteAt(from + k) & 0xC0u) == 0x80u;
    from += whole ? length : 1;
    ++place.column;
  }
}

}  // namespace

TextPlace placeIn(std::string_view text, const char* at) {
  TextPlace place{1, 1};
  const char* const begin = text.data();
  advance(place, begin, at < begin + text.size() ? at : begin + text.size());
  return place;
}

TextPlace Decoder::placeOf(const PathNode* at) {
  const char* where = at != nullptr ? at->at : nullptr;
  if (where == nullptr) {
    where = begin_;
    while (where != end_ && (*where == ' ' || *where == '\n' || *where == '\r' || *where == '\t')) ++where;
  }
  // Counted on from the last place: failures come mostly in document order.
  if (placedAt_ == nullptr || where < placedAt_) {
    placedAt_ = begin_;
    placed_ = TextPlace{1, 1};
  }
  advance(placed_, placedAt_, where);
  placedAt_ = where;
  return placed_;
}

void Decoder::remember(const PathNode* path, std::string text, const PathNode* at) {
  if (every_ != nullptr) {
    const TextPlace place = placeOf(at);
    every_->push_back(Failure{pathText(path), text, pathPointer(at), place.line, place.column});
  }
  if (!first_) first_ = Error{std::move(text)};
}

namespace {

/// Calls `step` on each node of `path`, from the top of the document down to
/// `path` itself: the nodes link the other way, leaf to top.
template <class Step>
void walkRootFirst(const PathNode* path, Step step) {
  std::vector<const PathNode*> nodes;
  for (const PathNode* node = path; node != nullptr; node = node->parent) nodes.push_back(node);
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) step(**it);
}

}  // namespace

std::string pathPointer(const PathNode* path) {
  std::string pointer;
  walkRootFirst(path, [&](const PathNode& node) {
    pointer += '/';
    if (node.element) {
      pointer += std::to_string(node.index);
      return;
    }
    for (const char c : node.hasWritten ? node.written : node.key) {
      if (c == '~') {
        pointer += "~0";
      } else if (c == '/') {
        pointer += "~1";
      } else {
        pointer += c;
      }
    }
  });
  return pointer;
}

std::string pathText(const PathNode* path) {
  std::string text;
  walkRootFirst(path, [&](const PathNode& node) {
    if (node.element) {
      text += '[';
      text += std::to_string(node.index);
      text += ']';
      return;
    }
    if (!text.empty()) text += '.';
    text += node.key;
  });
  return text;
}

bool parseDouble(std::string_view digits, double& value) {
  const char* const first = digits.data();
  const char* const end = first + digits.size();
  double parsed = 0;
  const auto [ptr, ec] = std::from_chars(first, end, parsed);
  if (ec == std::errc{} && ptr == end) {
    value = parsed;
    return true;
  }
  if (ec != std::errc::result_out_of_range || ptr != end) return false;
  // Out of range either way: too large, or too small for the smallest
  // subnormal, which reads as zero. The decimal exponent of the first
  // significant digit tells which.
  const bool negative = digits.front() == '-';
  std::string_view rest = negative ? digits.substr(1) : digits;
  const std::size_t mark = rest.find_first_of("eE");
  const std::string_view mantissa = rest.substr(0, mark);
  long long exponent = 0;
  if (mark != std::string_view::npos) {
    std::string_view e = rest.substr(mark + 1);
    const bool down = !e.empty() && e.front() == '-';
    if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
    for (const char c : e) {
      exponent = std::min<long long>(exponent * 10 + (c - '0'), 1LL << 40);  // far beyond any double
    }
    if (down) exponent = -exponent;
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t whole = point == std::string_view::npos ? mantissa.size() : point;
  long long position = static_cast<long long>(whole) - 1;  // of the digit at the front
  for (const char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') break;
    --position;
  }
  if (position + exponent >= 0) return false;
  value = negative ? -0.0 : 0.0;
  return true;
}

int selectField(const std::string_view* keys, std::size_t count, std::string_view key) {
  for (std::size_t i = 0; i < count; ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (foldedEqual(keys[i], key)) return static_cast<int>(i);
  }
  return -1;
}

bool parsePath(std::string_view path, std::vector<PathNode>& steps) {
  steps.clear();
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '[') {
      const std::size_t close = path.find(']', i);
      if (close == std::string_view::npos || close == i + 1) return false;
      std::size_t index = 0;
      const char* const first = path.data() + i + 1;
      const char* const last = path.data() + close;
      const auto [ptr, ec] = std::from_chars(first, last, index);
      if (ec != std::errc{} || ptr != last) return false;
      steps.push_back(PathNode{{}, nullptr, index, true});
      i = close + 1;
      if (i < path.size() && path[i] != '[' && path[i] != '.') return false;
      continue;
    }
    if (path[i] == '.') {
      if (steps.empty()) return false;  // a path does not begin with a full stop
      ++i;
    }
    const std::size_t end = std::min(path.find_first_of(".[]", i), path.size());
    if (end == i || (end < path.size() && path[end] == ']')) return false;
    steps.push_back(PathNode{path.substr(i, end - i)});
    i = end;
  }
  for (std::size_t k = 1; k < steps.size(); ++k) steps[k].parent = &steps[k - 1];
  return true;
}

Result<std::string_view> valueAt(std::string_view text, const std::vector<PathNode>& steps) {
  std::string_view at = text;
  for (const PathNode& step : steps) {
    Decoder d(at, nullptr);
    d.skipSpace();
    std::optional<std::string_view> found;
    if (step.element) {
      if (d.kind() == Kind::array && d.enterArray()) {
        std::size_t index = 0;
        do {
          if (index++ == step.index) {
            found = d.takeValue();
          } else {
            d.skipValue();
          }
        } while (d.nextElement());
      }
    } else if (d.kind() == Kind::object && d.enterObject()) {
      do {
        if (d.key() == step.key) {
          found = d.takeValue();  // a repeated key: the last one counts, as when loading
        } else {
          d.skipValue();
        }
      } while (d.nextMember());
    }
    if (!found) return fail("no value at " + pathText(&step));
    at = *found;
  }
  return at;
}

TextPlace locate(std::string_view text, std::string_view path) {
  std::vector<PathNode> steps;
  if (!parsePath(path, steps)) return {};
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  for (const PathNode& step : steps) {
    Decoder d(std::string_view(at, static_cast<std::size_t>(end - at)), nullptr);
    d.skipSpace();
    const char* found = nullptr;
    if (step.element) {
      if (d.kind() == Kind::array && d.enterArray()) {
        std::size_t index = 0;
        do {
          if (index++ == step.index) found = d.here();
          d.skipValue();
        } while (d.nextElement());
      }
    } else if (d.kind() == Kind::object && d.enterObject()) {
      // As the load selects: the key as spelled, else one equal under case
      // folding; of several, the last, whose value the load keeps.
      const char* folded = nullptr;
      do {
        const std::string_view key = d.key();
        if (key == step.key) {
          found = d.here();
        } else if (foldedEqual(key, step.key)) {
          folded = d.here();
        }
        d.skipValue();
      } while (d.nextMember());
      if (found == nullptr) found = folded;
    }
    if (found == nullptr) return {};
    at = found;
  }
  if (steps.empty()) {
    while (at != end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) ++at;
  }
  return placeIn(text, at);
}

std::string topMismatch(Kind found, std::string_view name) {
  std::string text = "cannot read ";
  text += kindName(found);
  text += " into the document of type ";
  text += name;
  return text;
}

}  // namespace detail

std::string maskStrings(std::string_view text, const Secrets& secrets) {
  std::string out;
  if (secrets.empty() || !checkSyntax(text)) {
    out = text;
    secrets.mask(out);
    return out;
  }
  const char* p = text.data();
  const char* end = p + text.size();
  std::string decoded;
  while (p < end) {
    const char* quote = std::find(p, end, '"');
    out.append(p, quote);
    if (quote == end) break;
    const char* after = detail::skipCheckedString(quote, end);
    decoded.clear();
    detail::unescape(quote + 1, after - 1, decoded);
    if (secrets.mask(decoded)) {
      out += "\"***\"";
    } else {
      out.append(quote, after);
    }
    p = after;
  }
  return out;
}

}  // namespace orvale::json
