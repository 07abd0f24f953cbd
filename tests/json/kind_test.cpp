// A kind is one specialisation of json::Codec: read, written, found empty
// and described in the record's JSON Schema. And an adapter's schema text
// laid out as the rest, with the field's description and marking.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvale/json/codec.h"
#include "orvale/json/reader.h"
#include "orvale/json/schema.h"
#include "orvale/json/writer.h"

/// A new built-in kind, as one more specialisation beside the others would
/// be: a set, kept as a JSON array with each element once, in order.
template <class T>
struct orvale::json::Codec<std::set<T>> {
  static constexpr bool takesNull = true;
  static void appendTypeName(std::string& out) {
    out += "set of ";
    detail::appendTypeName<T>(out);
  }
  // Read and written as a list, whose failures name the set's type.
  static void read(ValueReader& in, std::set<T>& value) {
    const Kind found = in.kind();
    std::vector<T> elements;
    Codec<std::vector<T>>::read(in, elements);
    if (found == Kind::array || found == Kind::null) value = std::set<T>(elements.begin(), elements.end());
  }
  static void write(ValueWriter& out, const std::set<T>& value) {
    Codec<std::vector<T>>::write(out, std::vector<T>(value.begin(), value.end()));
  }
  static bool empty(const std::set<T>& value) { return value.empty(); }
  static void writeSchema(SchemaWriter& out, const SchemaUse& use) {
    out.open(use);
    out.type("array", use.nullable);
    out.key("items");
    out.held<T>("items", {}, SchemaUse::plain(!detail::kRefusesNull<T>));
    out.key("uniqueItems");
    out.word("true");
    out.close();
  }
};

namespace orvale::json::testing {

/// A kind of an adapter's own that gives its schema as compact text, spaces
/// and all.
struct Port {
  std::int64_t Number = 0;
};

}  // namespace orvale::json::testing

template <>
struct orvale::json::Codec<orvale::json::testing::Port> {
  static constexpr std::string_view typeName = "port";
  static constexpr std::string_view schema = R"( { "type": "integer", "x-note": "a<b & \"c\"" , "y": [ ], "z": { } } )";
  static void read(ValueReader& in, testing::Port& value) {
    if (!in.at(Kind::number)) return;
    const std::string_view digits = in.number();
    if (!detail::parseWhole(digits, value.Number)) in.refuse(Kind::number, digits);
  }
  static void write(ValueWriter& out, const testing::Port& value) { out.number(std::to_string(value.Number)); }
  static bool empty(const testing::Port& value) { return value.Number == 0; }
};

namespace orvale::json::testing {
namespace {

struct Tagged {
  std::set<std::string> Tags;
  std::optional<std::set<std::int32_t>> Ports;
  static constexpr auto fields = std::tuple{field("tags", &Tagged::Tags, required, "each tag once"),
                                            field("ports", &Tagged::Ports, omitWhenEmpty)};
};

std::string failureOf(const Result<>& result) { return result ? "(success)" : result.error().message; }

TEST(Kinds, AKindIsOneSpecialisation) {
  Tagged doc;
  ASSERT_EQ(failureOf(read(R"({"tags":["b","a","b"],"ports":[443,80,443]})", doc)), "(success)");
  EXPECT_EQ(doc.Tags, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(doc.Ports, (std::set<std::int32_t>{80, 443}));
  EXPECT_EQ(write(doc).value(), "{\"tags\":[\"a\",\"b\"],\"ports\":[80,443]}\n");
  doc.Ports.reset();
  doc.Tags.clear();
  EXPECT_EQ(write(doc).value(), "{\"tags\":[]}\n");  // absent: left out

  struct Case {
    std::string_view input;
    std::string_view failure;
  };
  constexpr Case kCases[] = {
      {R"({"tags":3})", "cannot read number into tags of type set of string"},
      {R"({"tags":["a",1]})", "cannot read number into tags[1] of type string"},
      {R"({"tags":null})", "cannot read null into tags of type set of string"},
      {R"({"tags":[],"ports":[1.5]})", "cannot read number 1.5 into ports[0] of type int32"},
  };
  for (const Case& c : kCases) {
    Tagged other;
    EXPECT_EQ(failureOf(read(c.input, other)), c.failure) << c.input;
  }

  EXPECT_EQ(schema<Tagged>(), R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "type": "object",
  "properties": {
    "tags": {
      "description": "each tag once",
      "type": "array",
      "items": {
        "type": [
          "string",
          "null"
        ]
      },
      "uniqueItems": true
    },
    "ports": {
      "type": [
        "array",
        "null"
      ],
      "items": {
        "type": [
          "integer",
          "null"
        ],
        "minimum": -2147483648,
        "maximum": 2147483647
      },
      "uniqueItems": true
    }
  },
  "patternProperties": {
    "^(?!tags$|.*\\n)[tT][aA][gG][sSſ]$": {
      "$ref": "#/properties/tags"
    },
    "^(?!ports$|.*\\n)[pP][oO][rR][tT][sSſ]$": {
      "$ref": "#/properties/ports"
    }
  },
  "required": [
    "tags"
  ]
}
)");
}

struct Listener {
  Port Main;
  Port Admin;
  static constexpr auto fields = std::tuple{field("main", &Listener::Main, required, "the public port"),
                                            field("admin", &Listener::Admin, none, "the admin port")};
};

TEST(Kinds, ASchemaTextIsLaidOutWithTheFieldsAnnotations) {
  // Not null where required: the description opens the text's
  // own object; else the text and null are its "anyOf".
  EXPECT_EQ(schema<Listener>(), R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "type": "object",
  "properties": {
    "main": {
      "description": "the public port",
      "type": "integer",
      "x-note": "a<b & \"c\"",
      "y": [],
      "z": {}
    },
    "admin": {
      "description": "the admin port",
      "anyOf": [
        {
          "type": "integer",
          "x-note": "a<b & \"c\"",
          "y": [],
          "z": {}
        },
        {
          "type": "null"
        }
      ]
    }
  },
  "patternProperties": {
    "^(?!main$|.*\\n)[mM][aA][iI][nN]$": {
      "$ref": "#/properties/main"
    },
    "^(?!admin$|.*\\n)[aA][dD][mM][iI][nN]$": {
      "$ref": "#/properties/admin"
    }
  },
  "required": [
    "main"
  ]
}
)");
}

}  // namespace
}  // namespace orvale::json::testing
