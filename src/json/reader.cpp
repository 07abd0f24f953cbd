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

const TextHoles::Hole* TextHoles::at(std::size_t offset) const {
  const auto found = std::lower_bound(holes.begin(), holes.end(), offset,
                                      [](const Hole& hole, std::size_t at) { return hole.at < at; });
  return found != holes.end() && found->at == offset ? &*found : nullptr;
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
  if (p_ == heldStart_) {
    p_ = heldEnd_;
    return;
  }
  switch (*p_) {
    case '"':
      p_ = skipCheckedString(p_, end_);
      return;
    case '{':
    case '[':
      if (holes_ != nullptr && holeAt(p_) != nullptr) {
        p_ += 2;
        return;
      }
      if (ends_ != nullptr) {
        if (const std::size_t after = ends_->endOf(base_ + static_cast<std::size_t>(p_ - begin_)); after > base_) {
          p_ = begin_ + (after - base_);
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

struct Decoder::Window {
  std::unique_ptr<PieceSource> source;
  std::string buffer;
  std::size_t used = 0;   // the bytes of the buffer that hold the file's
  std::size_t start = 0;  // the file offset of the buffer's first byte
  bool done = false;      // the file gave the hole's last byte
  bool object = false;    // the hole is an object: its values are members
  std::size_t depth = 0;  // the containers open in the hole, its own included
};

bool Decoder::enter(char close) {
  if (holes_ != nullptr) {
    if (const TextHoles::Hole* hole = holeAt(p_); hole != nullptr) {
      // A member takes more than the value's place: the cursor walks the
      // value in the file, through a window that slides along it.
      auto source = holes_->places->open(hole->offset, hole->length);
      if (!source) {
        if (!sourceFailure_) sourceFailure_ = std::move(source.error());
        p_ += 2;
        return false;
      }
      auto window = std::make_shared<Window>();
      window->source = std::move(*source);
      window->buffer.resize(std::max<std::size_t>(1, std::min(holes_->window, hole->length)));
      window->start = hole->offset;
      window->object = *p_ == '{';
      inHoles_.push_back(InHole{begin_, end_, p_ + 2, owner_, ends_, base_, window});
      window_ = window.get();
      begin_ = p_ = end_ = window->buffer.data();
      base_ = hole->offset;
      owner_ = nullptr;
      ends_ = fileEnds_;
      if (!slideWindow() || *p_ != (close == ']' ? '[' : '{')) {
        if (!sourceFailure_) sourceFailure_ = Error{"the file changed since it was read"};
        window_->depth = 0;
        leaveFinishedHole();
        return false;
      }
    }
  }
  ++p_;
  const bool hole = window_ != nullptr && ++window_->depth == 1;
  if (hole) {
    skipSpaceInWindow();
  } else {
    skipSpace();
  }
  if (p_ == end_) return false;
  if (*p_ == close) {
    ++p_;
    if (window_ != nullptr) --window_->depth;
    leaveFinishedHole();
    return false;
  }
  if (hole) holdWholeChild();
  return true;
}

bool Decoder::next() {
  const bool between = window_ != nullptr && window_->depth == 1;
  if (between) {
    skipSpaceInWindow();
  } else {
    skipSpace();
  }
  if (p_ == end_) return false;
  if (*p_ == ',') {
    ++p_;
    if (!between) {
      skipSpace();
    } else {
      skipSpaceInWindow();
      if (p_ != end_) holdWholeChild();
    }
    return p_ != end_;
  }
  ++p_;  // the closing bracket
  if (window_ != nullptr) --window_->depth;
  leaveFinishedHole();
  return false;
}

bool Decoder::slideWindow() {
  Window& w = *window_;
  const auto from = static_cast<std::size_t>(p_ - begin_);
  const auto kept = static_cast<std::size_t>(end_ - p_);
  if (from == 0 && w.used == w.buffer.size()) {
    w.buffer.resize(w.buffer.size() * 2);  // one value larger than the window
  } else if (from != 0) {
    std::memmove(w.buffer.data(), w.buffer.data() + from, kept);
    w.start += from;
    w.used = kept;
  }
  bool more = false;
  while (!w.done && w.used < w.buffer.size()) {
    Result<std::size_t> got = w.source->read(w.buffer.data() + w.used, w.buffer.size() - w.used);
    if (!got) {
      if (!sourceFailure_) sourceFailure_ = std::move(got.error());
      w.done = true;
    } else if (*got == 0) {
      w.done = true;
    } else {
      w.used += *got;
      more = true;
    }
  }
  begin_ = p_ = w.buffer.data();
  end_ = begin_ + w.used;
  base_ = w.start;
  heldStart_ = nullptr;
  return more;
}

void Decoder::skipSpaceInWindow() {
  for (;;) {
    skipSpace();
    if (p_ != end_ || !slideWindow()) return;
  }
}

void Decoder::holdWholeChild() {
  // Where the value at `p` ends, or `end_` when the window cuts it.
  const auto valueEnd = [this](const char* p) -> const char* {
    if (p == end_) return end_;
    switch (*p) {
      case '"':
        return skipCheckedString(p, end_);
      case '{':
      case '[':
        if (ends_ != nullptr) {
          if (const std::size_t after = ends_->endOf(base_ + static_cast<std::size_t>(p - begin_)); after > base_) {
            return after - base_ < window_->used ? begin_ + (after - base_) : end_;
          }
        }
        return skipContainer(p, end_);
      default:
        while (p != end_ && isScalarByte(byteAt(p))) ++p;
        return p;
    }
  };
  const auto spaces = [this](const char* p) {
    while (p != end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    return p;
  };
  for (;;) {
    const char* p = p_;
    if (window_->object) {
      p = spaces(skipCheckedString(p, end_));
      if (p != end_) p = spaces(p + 1);  // the colon
    }
    // A whole value has a byte after it in the hole: at least its bracket.
    if (const char* after = valueEnd(p); after != end_ || window_->done) {
      heldStart_ = p;  // passed over at once, should it be
      heldEnd_ = after;
      return;
    }
    (void)slideWindow();
  }
}

void Decoder::leaveFinishedHole() {
  if (window_ == nullptr || window_->depth != 0) return;
  const InHole back = inHoles_.back();
  inHoles_.pop_back();
  begin_ = back.begin;
  end_ = back.end;
  p_ = back.resume;
  owner_ = back.owner;
  ends_ = back.ends;
  base_ = back.base;
  window_ = nullptr;
  heldStart_ = nullptr;
}

const TextHoles::Hole* Decoder::holeAt(const char* p) const {
  if (!inHoles_.empty()) return nullptr;  // a value read from the file is whole
  return holes_->at(static_cast<std::size_t>(p - begin_));
}

const std::shared_ptr<const std::string>* Decoder::holeText(const TextHoles::Hole& hole) {
  for (const auto& [at, text] : read_) {
    if (at == hole.at) return &text;
  }
  if (sourceFailure_) return nullptr;
  std::string bytes;
  if (Result<> read = readPlace(*holes_->places, hole.offset, hole.length, bytes); !read) {
    sourceFailure_ = std::move(read.error());
    return nullptr;
  }
  read_.emplace_back(hole.at, std::make_shared<const std::string>(std::move(bytes)));
  return &read_.back().second;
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
  if (holes_ != nullptr) {
    if (const TextHoles::Hole* hole = holeAt(p_); hole != nullptr) {
      p_ += 2;
      return RawValue(RawValue::InFile{}, holes_->places, hole->offset, hole->length);
    }
    if (window_ != nullptr) {
      // The window moves on: the value is named by its place in the file.
      const char* const start = p_;
      skipValue();
      return RawValue(RawValue::InFile{}, holes_->places, base_ + static_cast<std::size_t>(start - begin_),
                      static_cast<std::size_t>(p_ - start));
    }
  }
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
  refuseLimit(found, path, type, shown, {});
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
  // The path is spelled as declared, whatever spelling selected the field.
  std::string text = "cannot read ";
  text += kindName(found);
  if (!shown.empty()) {
    text += ' ';
    text += shown;
  }
  appendPlace(text, path, type);
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  remember(path, std::move(text), path);
}

std::string_view Decoder::since(const char* start) {
  if (holes_ != nullptr && start + 2 == p_) {
    if (const TextHoles::Hole* hole = holeAt(start); hole != nullptr) {
      if (const std::shared_ptr<const std::string>* text = holeText(*hole); text != nullptr) return **text;
    }
  }
  return {start, static_cast<std::size_t>(p_ - start)};
}

void Decoder::keepSecrets(const char* start) {
  const char* from = start;
  if (holes_ != nullptr && inHoles_.empty()) {
    // The values left in the file between the start and the cursor are
    // read from there, each in its turn.
    const auto first = static_cast<std::size_t>(start - begin_);
    const auto last = static_cast<std::size_t>(p_ - begin_);
    const std::vector<TextHoles::Hole>& all = holes_->holes;
    auto hole = std::lower_bound(all.begin(), all.end(), first,
                                 [](const TextHoles::Hole& h, std::size_t at) { return h.at < at; });
    for (; hole != all.end() && hole->at < last; ++hole) {
      const char* const at = begin_ + hole->at;
      keepSecretsIn(from, at);
      if (const std::shared_ptr<const std::string>* text = holeText(*hole); text != nullptr) {
        keepSecretsIn((*text)->data(), (*text)->data() + (*text)->size());
      }
      from = at + 2;
    }
  }
  keepSecretsIn(from, p_);
}

void Decoder::keepSecretsIn(const char* start, const char* end) {
  // Outside strings a checked value holds no quote, so each quote from the
  // start on opens a string.
  const char* p = start;
  while (p < end) {
    if (*p != '"') {
      ++p;
      continue;
    }
    const char* after = skipCheckedString(p, end);
    const char* body = p + 1;
    const char* bodyEnd = (after > body && after[-1] == '"') ? after - 1 : after;
    const char* next = after;
    while (next < end && (*next == ' ' || *next == '\n' || *next == '\r' || *next == '\t')) ++next;
    if (next == end || *next != ':') {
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
    if (*from == '\n') {
      ++place.line;
      place.column = 1;
      ++from;
      continue;
    }
    const std::size_t length = utf8Length(from, to);
    from += length == 0 ? 1 : static_cast<std::ptrdiff_t>(length);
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
  // A text with holes has no places of the file's: a load that fails reads
  // the file whole for them.
  if (holes_ != nullptr) return TextPlace{};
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

namespace {

/// Where the value that `step` names within the value at `at` begins
/// (`end`: the text's end), as the load selects it; nullptr for none.
const char* stepInto(const char* at, const char* end, const PathNode& step) {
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
  return found;
}

const char* firstValue(const char* at, const char* end) {
  while (at != end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) ++at;
  return at;
}

}  // namespace

TextPlace locate(std::string_view text, std::string_view path) {
  std::vector<PathNode> steps;
  if (!parsePath(path, steps)) return {};
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  for (const PathNode& step : steps) {
    at = stepInto(at, end, step);
    if (at == nullptr) return {};
  }
  if (steps.empty()) at = firstValue(at, end);
  return placeIn(text, at);
}

TextPlace placeAfter(TextPlace place, std::string_view bytes) {
  advance(place, bytes.data(), bytes.data() + bytes.size());
  return place;
}

TextPlace locateInFile(std::string_view text, const TextHoles& holes, std::string_view path) {
  std::vector<PathNode> steps;
  if (!parsePath(path, steps)) return {};
  // The text walked (the one given, or a value read from the file) and the
  // file offset of its first byte; in the text given, each hole before a
  // place stands for its length less its two brackets.
  std::string_view walked = text;
  RawValue read;
  const TextHoles::Hole* in = nullptr;
  const char* at = text.data();
  const auto endOf = [&] { return walked.data() + walked.size(); };
  for (const PathNode& step : steps) {
    if (in == nullptr) {
      if (const TextHoles::Hole* hole = holes.at(static_cast<std::size_t>(firstValue(at, endOf()) - text.data()));
          hole != nullptr) {
        read = RawValue(RawValue::InFile{}, holes.places, hole->offset, hole->length);
        walked = read.text();
        if (walked.size() != hole->length) return {};
        in = hole;
        at = walked.data();
      }
    }
    at = stepInto(at, endOf(), step);
    if (at == nullptr) return {};
  }
  if (steps.empty()) at = firstValue(at, endOf());
  const auto within = static_cast<std::size_t>(at - walked.data());
  std::size_t offset = within;
  if (in != nullptr) {
    offset += in->offset;
  } else {
    for (const TextHoles::Hole& hole : holes.holes) {
      if (hole.at >= within) break;
      offset += hole.length - 2;
    }
  }
  // Counted over the file up to there, in pieces; a character cut by a
  // piece's end waits for the next.
  Result<std::unique_ptr<PieceSource>> source = holes.places->open(0, offset);
  if (!source) return {};
  TextPlace place{1, 1};
  std::string piece(std::size_t{1} << 20, '\0');
  std::size_t held = 0;
  for (;;) {
    Result<std::size_t> got = (*source)->read(piece.data() + held, piece.size() - held);
    if (!got) return {};
    const std::size_t size = held + *got;
    std::size_t whole = size;
    if (*got != 0) {
      // Up to three bytes of a character that may go on in the next piece.
      for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto c = static_cast<unsigned char>(piece[size - back]);
        if ((c & 0xC0) == 0x80) continue;
        if (c >= 0xC0) whole = size - back;
        break;
      }
    }
    place = placeAfter(place, std::string_view(piece.data(), whole));
    held = size - whole;
    std::memmove(piece.data(), piece.data() + whole, held);
    if (*got == 0) return place;
  }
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
