// The settings of one read and one write: who keeps the input alive for the
// raw values that view it, the index of its large containers, and the layout
// of written text. Included by reader.h and writer.h.
#pragma once

#include <memory>
#include <string>

#include "orvale/json/container_ends.h"
#include "orvale/json/pieces.h"

namespace orvale::json {

class Secrets;

/// Settings of one read.
struct ReadOptions {
  /// Keeps the input alive for the raw values that view it. Without an owner
  /// raw values copy their bytes.
  std::shared_ptr<const void> owner{};
  /// The caller has already run checkSyntax on exactly these bytes.
  bool syntaxChecked = false;
  /// What checkSyntax indexed of exactly these bytes, or nothing.
  const ContainerEnds* ends = nullptr;
  /// Receives each text the document holds under a member marked secret
  /// (secret.h), a repeated key's and a refused one's included, or nothing.
  Secrets* secrets = nullptr;
  /// The large values the text left in its file, or nothing: their places
  /// in the text hold brackets only. `ends` then indexes the file.
  const TextHoles* holes = nullptr;
};

/// Layout of written text.
struct WriteOptions {
  bool indent = false;  ///< false: compact
  std::string prefix;   ///< written after each line feed of the indented layout
  std::string unit;     ///< the indentation unit, written once per depth
};

}  // namespace orvale::json
