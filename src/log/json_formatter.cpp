/*
 * Turns one log entry into one JSON line: the entry's fields are encoded first, then its time,
 * message and level are laid over them. Values travel as finished JSON text in a sorted map, and
 * appendObject joins such a map into an object, both for the optional nested object and for the
 * whole line. A field that holds a reserved key is renamed before the reserved member is written,
 * so the two do not collide. A number that JSON cannot hold ends the call with an error instead of
 * a line.
 */
#include "orvale/log/json_formatter.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "log_internal.h"
#include "orvale/json/detail/separator.h"
#include "orvale/json/writer.h"

namespace orvale::log {

namespace {

// The JSON text of one value.
Result<std::string> encode(std::string_view key, const Value& value) {
  std::string out;
  std::optional<orvale::Error> failure;
  std::visit(detail::Overloaded{[&](const std::string& s) { json::appendString(out, s); },
                                [&](const orvale::Error& e) { json::appendString(out, e.message); },
                                [&](bool b) { out += b ? "true" : "false"; },
                                [&](std::int64_t n) { detail::appendInt(out, n); },
                                [&](std::uint64_t n) { detail::appendUint(out, n); },
                                [&](double x) {
                                  // JSON has no spelling for NaN or infinity, so such a value
                                  // becomes an error that names the field.
                                  if (std::isfinite(x)) {
                                    detail::appendDouble(out, x);
                                    return;
                                  }
                                  std::string reason = "failed to marshal fields to JSON, field ";
                                  detail::appendQuoted(reason, key);
                                  reason += ": ";
                                  detail::appendDouble(reason, x);
                                  reason += " is not a finite number";
                                  failure = orvale::Error{std::move(reason)};
                                }},
             value.variant());
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

using Members = std::map<std::string, std::string, std::less<>>;  // key -> JSON text

// The text of a member is copied as it stands, so it has to be valid JSON already; only the key is
// escaped here. The map's order makes the output the same for equal members, and an empty map
// gives {}.
void appendObject(std::string& out, const Members& members) {
  out += '{';
  json::detail::Separator comma;
  for (const auto& [key, text] : members) {
    if (comma.needed()) out += ',';
    json::appendString(out, key);
    out += ':';
    out += text;
  }
  out += '}';
}

std::string reservedKey(const JSONFormatter& f, std::string_view key) {
  const auto found = f.FieldMap.find(key);
  return found == f.FieldMap.end() ? std::string(key) : found->second;
}

}  // namespace

Result<std::string> JSONFormatter::Format(const Entry& entry) const {
  Members fields;
  for (const auto& [key, value] : entry.Data) {
    Result<std::string> text = encode(key, value);
    if (!text) return std::unexpected(std::move(text.error()));
    fields.emplace(key, std::move(*text));
  }

  Members members;
  if (DataKey.empty()) {
    members = std::move(fields);
  } else {
    std::string nested;
    appendObject(nested, fields);
    members.emplace(DataKey, std::move(nested));
  }

  const std::string timeKey = reservedKey(*this, "time");
  const std::string msgKey = reservedKey(*this, "msg");
  const std::string levelKey = reservedKey(*this, "level");

  // A member under a reserved key moves aside, in the order time, msg, level.
  for (const std::string* key : {&timeKey, &msgKey, &levelKey}) {
    // Compared by address, not by text, since FieldMap may give two reserved members the same key.
    // Without a time stamp the time key is not reserved, and a field of that name keeps its place.
    if (key == &timeKey && DisableTimestamp) continue;
    auto clash = members.find(*key);
    if (clash == members.end()) continue;
    // Taken out before the erase, which invalidates the iterator. A field "time" ends up as
    // "fields.time", replacing a field already called that.
    std::string moved = std::move(clash->second);
    members.erase(clash);
    members.insert_or_assign("fields." + *key, std::move(moved));
  }

  if (!DisableTimestamp) {
    const sys::CivilTime t = detail::civilTime(entry.Time);
    std::string stamp;
    if (TimestampFormat.empty()) {
      detail::appendRfc3339(stamp, t);
    } else {
      detail::appendLayout(stamp, t, TimestampFormat);
    }
    std::string text;
    json::appendString(text, stamp);
    members.insert_or_assign(timeKey, std::move(text));
  }
  std::string msg;
  json::appendString(msg, entry.Message);
  members.insert_or_assign(msgKey, std::move(msg));
  std::string level;
  json::appendString(level, toString(entry.Level));
  members.insert_or_assign(levelKey, std::move(level));

  std::string out;
  appendObject(out, members);
  if (PrettyPrint) {
    // Every piece of the text is the writer's own, so it is well-formed.
    std::string pretty;
    const json::RawValue compact(json::RawValue::FromCheckedText{}, std::move(out));
    if (auto laid = json::appendRaw(pretty, compact, json::WriteOptions{true, "", "  "}); !laid) {
      return std::unexpected(std::move(laid.error()));
    }
    out = std::move(pretty);
  }
  // Added after the indented layout, so both forms end in a line feed.
  out += '\n';
  return out;
}

}  // namespace orvale::log
