// Records for the JSON tests: one shaped like the adapter's state document,
// one like the orchestrator's log section, one that uses every member kind,
// and small ones for the other member kinds and for key selection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvale/json/fields.h"
#include "orvale/json/raw_value.h"

namespace orvale::json::testing {

struct PullScan {
  std::optional<bool> Pull;
  static constexpr auto fields = std::tuple{field("pull", &PullScan::Pull, omitWhenEmpty)};
};
struct EnvironmentSection {
  PullScan Scan;
  static constexpr auto fields = std::tuple{field("scan", &EnvironmentSection::Scan, omitWhenEmpty)};
};
struct FullScan {
  std::optional<bool> Full;
  static constexpr auto fields = std::tuple{field("full", &FullScan::Full, omitWhenEmpty)};
};
struct KestruneSection {
  FullScan Scan;
  static constexpr auto fields = std::tuple{field("scan", &KestruneSection::Scan, omitWhenEmpty)};
};

/// Shaped like the adapter's state document; declares its name.
struct StateDoc {
  EnvironmentSection Environment;
  KestruneSection Kestrune;
  std::vector<RawValue> Adapters;
  static constexpr std::string_view name = "State";
  static constexpr auto fields = std::tuple{field("environment", &StateDoc::Environment, omitWhenEmpty),
                                            field("kestrune", &StateDoc::Kestrune, omitWhenEmpty),
                                            field("adapters", &StateDoc::Adapters, omitWhenEmpty)};
};

struct LogSection {
  bool Debug = false;
  bool JSONLog = false;
  bool NewLog = false;
  static constexpr auto fields = std::tuple{field("debug", &LogSection::Debug), field("jsonlog", &LogSection::JSONLog),
                                            field("newlog", &LogSection::NewLog)};
};
struct OrvaleSection {
  LogSection Log;
  static constexpr auto fields = std::tuple{field("log", &OrvaleSection::Log)};
};

/// Shaped like the orchestrator's section; declares no name.
struct OrvaleDoc {
  OrvaleSection Orvale;
  static constexpr auto fields = std::tuple{field("orvale", &OrvaleDoc::Orvale)};
};

/// Every member kind, none of them marked.
struct Unmarked {
  bool Flag = false;
  std::optional<bool> Maybe;
  std::vector<RawValue> List;
  std::string Text;
  std::map<std::string, std::string> Labels;
  PullScan Nested;
  static constexpr auto fields = std::tuple{field("flag", &Unmarked::Flag),     field("maybe", &Unmarked::Maybe),
                                            field("list", &Unmarked::List),     field("text", &Unmarked::Text),
                                            field("labels", &Unmarked::Labels), field("nested", &Unmarked::Nested)};
};

/// Every member kind, all marked omit-when-empty.
struct Marked {
  bool Flag = false;
  std::optional<bool> Maybe;
  std::vector<RawValue> List;
  std::string Text;
  std::map<std::string, std::string> Labels;
  PullScan Nested;
  static constexpr auto fields =
      std::tuple{field("flag", &Marked::Flag, omitWhenEmpty),     field("maybe", &Marked::Maybe, omitWhenEmpty),
                 field("list", &Marked::List, omitWhenEmpty),     field("text", &Marked::Text, omitWhenEmpty),
                 field("labels", &Marked::Labels, omitWhenEmpty), field("nested", &Marked::Nested, omitWhenEmpty)};
};

/// Two keys that differ only in letter case, and one with a K and an S.
struct CaseKeys {
  std::optional<bool> Upper;
  std::optional<bool> Lower;
  std::optional<bool> Ks;
  static constexpr auto fields =
      std::tuple{field("Key", &CaseKeys::Upper), field("key", &CaseKeys::Lower), field("ks", &CaseKeys::Ks)};
};

/// One element of a list of records.
struct Target {
  std::string Name;
  std::int64_t Weight = 0;
  double Share = 0;
  static constexpr auto fields = std::tuple{field("name", &Target::Name), field("weight", &Target::Weight),
                                            field("share", &Target::Share, omitWhenEmpty)};
};

struct ImageSection {
  std::string Repository;
  std::string Tag;
  static constexpr auto fields =
      std::tuple{field("repository", &ImageSection::Repository), field("tag", &ImageSection::Tag)};
};

/// Every member kind, in a document shaped like a deploy step's.
struct Deploy {
  ImageSection Image;
  std::int64_t Retries = 0;
  std::int32_t Attempts = 0;
  std::uint64_t Bytes = 0;
  std::uint32_t Workers = 0;
  double Ratio = 0;
  std::string Note;
  RawValue Extra;
  std::optional<std::int64_t> Limit;
  std::vector<Target> Targets;
  std::map<std::string, std::string> Labels;
  std::map<std::string, double> Quotas;
  std::optional<std::vector<std::string>> Zones;
  std::vector<std::map<std::string, std::vector<double>>> Matrix;
  std::vector<RawValue> Adapters;
  static constexpr std::string_view name = "Deploy";
  static constexpr auto fields = std::tuple{
      field("image", &Deploy::Image),     field("retries", &Deploy::Retries), field("attempts", &Deploy::Attempts),
      field("bytes", &Deploy::Bytes),     field("workers", &Deploy::Workers), field("ratio", &Deploy::Ratio),
      field("note", &Deploy::Note),       field("extra", &Deploy::Extra),     field("limit", &Deploy::Limit),
      field("targets", &Deploy::Targets), field("labels", &Deploy::Labels),   field("quotas", &Deploy::Quotas),
      field("zones", &Deploy::Zones),     field("matrix", &Deploy::Matrix),   field("adapters", &Deploy::Adapters)};
};

/// Keeps the members it does not declare.
struct Keeper {
  bool Flag = false;
  std::vector<Keeper> Children;
  UndeclaredMembers Others;
  static constexpr auto keepUndeclared = &Keeper::Others;
  static constexpr auto fields =
      std::tuple{field("flag", &Keeper::Flag, omitWhenEmpty), field("children", &Keeper::Children, omitWhenEmpty)};
};

}  // namespace orvale::json::testing
