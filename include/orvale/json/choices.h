// Choices: an enumeration kept in documents as one of its texts, declared
// once by the adapter; the codecs of a choice and of a map keyed by choices
// come with them:
//
//   enum class Verdict { pass, fail };
//   template <>
//   struct orvale::json::Choices<Verdict> {
//     static constexpr std::string_view typeName = "verdict";
//     static constexpr std::array values{std::pair{std::string_view("pass"), Verdict::pass},
//                                        std::pair{std::string_view("fail"), Verdict::fail}};
//   };
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "orvale/json/codec.h"
#include "orvale/json/detail/separator.h"

namespace orvale::json {

// json::Choices, and HasChoices, which tells a declaration of the shape read
// here, are declared in codec.h.

namespace detail {

/// "verdict (one of pass, fail)": the type of a text that is none of them.
template <class E>
void appendChoicesName(std::string& out) {
  out += std::string_view(Choices<E>::typeName);
  out += " (one of ";
  Separator comma;
  for (const auto& [text, value] : Choices<E>::values) {
    if (comma.needed()) out += ", ";
    out += text;
  }
  out += ')';
}

/// "verdict": the choices' own type name, the same in read and write texts
/// whether the choice is held as it is or in an optional.
template <class E>
void appendChoiceTypeName(std::string& out) {
  out += std::string_view(Choices<E>::typeName);
}

/// Whether the value is one of the table's.
template <class E>
[[nodiscard]] constexpr bool isChoice(E value) {
  for (const auto& entry : Choices<E>::values) {
    if (entry.second == value) return true;
  }
  return false;
}

}  // namespace detail

/// A choice: read from one of its texts (another text fails as "cannot read
/// string maybe into override.verdict of type verdict (one of pass, fail)";
/// null changes nothing), written as its text (a value outside the table
/// fails the write: "... of type verdict: 7 is not one of its choices"),
/// empty when it is the enumeration's zero value.
template <HasChoices E>
struct Codec<E> {
  static constexpr std::string_view typeName = Choices<E>::typeName;
  static void read(ValueReader& in, E& value) {
    if (!in.at(Kind::string)) return;
    const std::string text = in.text();
    for (const auto& [choice, choiceValue] : Choices<E>::values) {
      if (choice == text) {
        value = choiceValue;
        return;
      }
    }
    in.refuse(Kind::string, text, &detail::appendChoicesName<E>);
  }
  static void write(ValueWriter& out, const E& value) {
    for (const auto& [choice, choiceValue] : Choices<E>::values) {
      if (choiceValue == value) return out.text(choice);
    }
    std::string reason = std::to_string(static_cast<std::underlying_type_t<E>>(value));
    reason += " is not one of its choices";
    out.fail(reason, &detail::appendChoiceTypeName<E>);  // "verdict", in an optional too
  }
  static bool empty(const E& value) { return value == E{}; }
  /// An enum of its texts, null among them where null is accepted.
  static void writeSchema(SchemaWriter& out, const SchemaUse& use) {
    out.open(use);
    out.key("enum");
    out.openArray();
    for (const auto& [text, choice] : Choices<E>::values) out.text(text);
    if (use.nullable) out.word("null");
    out.closeArray();
    out.close();
  }
};

/// A JSON object whose keys are choices: each member added under the choice
/// its key names, byte for byte (a repeated key: the last wins; a key that
/// is none of the texts fails as "cannot read key critcal into budget of type
/// severity (one of critical, high, medium, low)", and its value's own
/// failures follow, at budget.critcal); null clears. A member
/// whose value is null follows the rule of std::map<std::string, T>. Written
/// with its keys in the choices' declared order; a key outside the table
/// fails the write as a choice does. The schema names the keys with
/// `propertyNames`.
template <HasChoices E, class T>
struct Codec<std::map<E, T>> {
  static constexpr bool takesNull = true;
  static void appendTypeName(std::string& out) {
    out += "map of ";
    detail::appendTypeName<T>(out);
    out += " by ";
    out += std::string_view(Choices<E>::typeName);
  }
  static void read(ValueReader& in, std::map<E, T>& value) {
    if (in.kind() == Kind::null) value.clear();
    if (!in.at(Kind::object)) return;
    detail::Decoder& d = in.cursor();
    if (!d.enterObject()) return;
    do {
      const std::string_view key = d.key();
      std::optional<std::string_view> text;  // the table's own, which outlives the read
      E choice{};
      for (const auto& [choiceText, choiceValue] : Choices<E>::values) {
        if (std::string_view(choiceText) == key) {
          text = std::string_view(choiceText);
          choice = choiceValue;
          break;
        }
      }
      if (!text) {
        // The value is still read, into nothing, so that json::check lists
        // its failures too, as validators do beside the refused key.
        const std::string refused(key);
        d.refuseKey(refused, in.path(), &detail::appendChoicesName<E>);
        T ignored{};
        readEntry(d, ignored, PathNode{refused, in.path(), 0, false, d.here()});
        continue;
      }
      readEntry(d, value.insert_or_assign(choice, T{}).first->second, PathNode{*text, in.path(), 0, false, d.here()});
    } while (d.nextMember());
  }
  static void readEntry(detail::Decoder& d, T& entry, const PathNode& node) {
    if (d.kind() == Kind::null && !detail::kTakesNull<T>) {
      d.mismatch(Kind::null, &node, &detail::appendTypeName<T>);
      d.skipValue();
      return;
    }
    detail::readMember(d, entry, &node);
  }
  static void write(ValueWriter& out, const std::map<E, T>& value) {
    for (const auto& entry : value) {
      if (!detail::isChoice(entry.first)) {
        std::string reason = std::to_string(static_cast<std::underlying_type_t<E>>(entry.first));
        reason += " is not one of its choices";
        return out.fail(reason);
      }
    }
    detail::Encoder& e = out.encoder();
    e.open('{');
    detail::Separator comma;
    for (const auto& [text, choice] : Choices<E>::values) {
      const auto found = value.find(choice);
      if (found == value.end()) continue;
      if (comma.needed()) e.comma();
      e.key(text);
      const PathNode node{text, out.path()};
      detail::writeMember(e, found->second, &node);
    }
    e.close('}');
  }
  static bool empty(const std::map<E, T>& value) { return value.empty(); }
  static void writeSchema(SchemaWriter& out, const SchemaUse& use) {
    out.open(use);
    out.type("object", use.nullable);
    out.key("propertyNames");
    detail::describeMember<E>(out, SchemaUse::plain(false));
    out.key("additionalProperties");
    out.held<T>("additionalProperties", {}, SchemaUse::plain(detail::kTakesNull<T>));
    out.close();
  }
};

}  // namespace orvale::json
