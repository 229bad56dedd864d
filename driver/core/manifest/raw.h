#pragma once

// A capability manifest document as its author wrote it: the records the
// YAML reader fills, before any check. Strings are kept exactly as read
// (nothing trimmed), lists in document order with their repeats.
//
// Reading is strict: keys are compared exactly; a key a record does not
// have, a key given twice and a required key left out are refused; a record
// or list key followed by nothing takes its default and an optional key
// followed by nothing (or a null) is absent. Strings take any scalar's text
// (plain `true` is "true"); integers and booleans must be plain. A
// `files`.`read` or `files`.`write` entry is first typed whole: a string is
// a path, a mapping a folder (with `dir` and `recursive`, other keys
// skipped); anything else, a plain number included, is refused. A
// configuration `value` is any YAML value as JSON. Refusals carry the path
// of keys and positions and the line and column of the value at fault.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/core/manifest/raw_resources.h"
#include "lib/yaml/document.h"

namespace zor::driver::core::manifest {

// A running browser window whose existing profile the browser tools may
// attach to.
struct RawExistingProfile {
  std::int64_t pid = 0;
  std::uint64_t window_id = 0;
};

struct RawBrowserProfile {
  std::string kind;
};

struct RawBrowserResources {
  std::vector<RawExistingProfile> existing_profiles;
  std::vector<RawBrowserProfile> profiles;
  std::vector<std::string> origins;
};

struct RawDesktopWindow {
  std::int64_t pid = 0;
  std::uint64_t window_id = 0;
};

struct RawDesktopResources {
  std::vector<std::int64_t> applications;  // process ids
  std::vector<RawDesktopWindow> windows;
  bool display = false;
};

struct RawFileResources {
  std::vector<RawPathResource> read;
  std::vector<RawPathResource> write;
  std::vector<std::string> deny;
};

struct RawProcessResources {
  std::vector<std::int64_t> terminate;  // process ids
};

struct RawConfigurationChange {
  std::string key;
  Json value;  // object members in the order written
};

struct RawDriverConfigurationResources {
  std::vector<RawConfigurationChange> changes;
};

struct RawComputerHistoryResources {
  std::vector<std::string> operations;
};

struct RawSystemClipboard {
  std::vector<std::string> content_kind;
};

struct RawClipboardResources {
  std::optional<RawSystemClipboard> system_clipboard;
};

// The `resources` block; a missing block grants nothing.
struct RawResources {
  std::vector<RawApplicationResource> apps;
  RawBrowserResources browser;
  RawDesktopResources desktop;
  RawFileResources files;
  RawProcessResources processes;
  RawDriverConfigurationResources driver_configuration;
  RawComputerHistoryResources computer_history;
  RawClipboardResources clipboard;
};

struct RawToolSet {
  std::vector<std::string> tools;
};

// The document's root record.
struct RawManifest {
  std::uint32_t version = 0;
  std::optional<std::string> mode;
  std::optional<std::string> expires_after;
  std::optional<std::string> idle_timeout;
  RawResources resources;
  RawToolSet allow;
  RawToolSet deny;
  std::optional<RawToolSet> ask;
};

// Reads a text that must hold exactly one YAML document. No document at all
// fails with "EOF while parsing a value", a second one with the
// more-than-one-document text. Collections nest at most 128 deep, the root
// mapping being the first level.
yaml::Read<RawManifest> read_raw_manifest(std::string_view text);

}  // namespace zor::driver::core::manifest
