// The folding of map keys that read back alike once written: the keys of a
// std::map<std::string, T> that differ only in bytes the writer writes as
// \ufffd are one key, on reading and on writing. Included by codec.h
// (include that).
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace orvale::json {
namespace detail {
/// The text a key reads back as once written: each byte that belongs to no
/// valid UTF-8 sequence becomes U+FFFD (the writer writes it as \ufffd).
/// Empty when that is the key itself.
[[nodiscard]] std::string keyAsWritten(std::string_view key);
/// Whether a key's written text holds U+FFFD: only such keys can read back
/// alike while their bytes differ ("a\xff", "a\xfe" and "a\ufffd").
[[nodiscard]] bool writtenWithReplacement(std::string_view key);

/// Keys of one map that read back as the same text once written. Reading, a
/// key drops the earlier entries written alike (the later wins, as for a
/// repeated key); the index of such keys is made on the first key that needs
/// it, so a map without them pays one test per key.
class KeysWrittenAlike {
 public:
  template <class T>
  void dropOthers(std::map<std::string, T>& map, const std::string& key) {
    if (!writtenWithReplacement(key)) return;
    if (!indexed_) {
      indexed_ = true;
      for (const auto& entry : map) {
        if (writtenWithReplacement(entry.first)) byText_.insert_or_assign(asRead(entry.first), entry.first);
      }
    }
    auto [found, added] = byText_.try_emplace(asRead(key), key);
    if (!added) {
      if (found->second != key) map.erase(found->second);
      found->second = key;
    }
  }

  /// The keys of a map not to write: of the keys written alike, a valid one
  /// wins over the others, else the last in byte order. Empty for a map
  /// without such keys.
  template <class T>
  [[nodiscard]] static std::set<std::string_view> losers(const std::map<std::string, T>& map) {
    std::set<std::string_view> out;
    std::map<std::string, std::string_view> winner;  // by the text read back
    for (const auto& entry : map) {
      if (!writtenWithReplacement(entry.first)) continue;
      const std::string written = keyAsWritten(entry.first);
      const bool valid = written.empty();
      auto [found, added] = winner.try_emplace(valid ? entry.first : written, entry.first);
      if (added) continue;
      if (keyAsWritten(found->second).empty() && !valid) {
        out.insert(entry.first);  // the valid key written first stays
      } else {
        out.insert(found->second);
        found->second = entry.first;
      }
    }
    return out;
  }

 private:
  static std::string asRead(const std::string& key) {
    std::string written = keyAsWritten(key);
    return written.empty() ? key : written;
  }
  bool indexed_ = false;
  std::map<std::string, std::string> byText_;
};
}  // namespace detail
}  // namespace orvale::json
