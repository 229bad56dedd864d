// The result validators check the window state and the action result without
// building their records; the readers build them. Both must give the same
// verdict and the same first text for every input: the seed documents of the
// fuzz targets and every one-member change of them (each member given each
// kind of wrong value, or left out), at the top and inside the rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/outputs/action_result.h"
#include "driver/contract/windows/window_state.h"

namespace zor::driver::contract {
namespace {

using CheckedVerdict = std::function<Verdict(const Json&)>;

std::string typed_check_text(const Verdict& verdict) { return verdict ? std::string("ok") : verdict.error(); }

struct TypedCheckForms {
  const char* name;
  CheckedVerdict check;  // the validator: no record built
  CheckedVerdict read;   // the reader, then the rules on the record
};

const std::vector<TypedCheckForms>& typed_check_forms() {
  static const std::vector<TypedCheckForms> forms = {
      {"window state", windows::validate_get_window_state_output,
       [](const Json& v) { return verdict_of(windows::read_window_state_output(v), windows::check_window_state_output); }},
      {"action result", outputs::deserialize_action_result,
       [](const Json& v) { return verdict_of(outputs::read_action_result(v), outputs::validate_action_result); }},
  };
  return forms;
}

// Every seed document: the fuzz corpora (read whole, and without the byte
// that picks a tool) and a few written here.
std::vector<Json> typed_check_seeds() {
  std::vector<Json> seeds;
  for (const char* folder : {"fuzz/corpus/contract_results", "fuzz/corpus/action_result", "fuzz/corpus/typed_result"}) {
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(folder, error)) {
      std::ifstream in(file.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      const std::string bytes = text.str();
      for (std::string_view candidate : {std::string_view(bytes), std::string_view(bytes).substr(bytes.empty() ? 0 : 1)}) {
        if (auto parsed = parse_json(candidate)) seeds.push_back(std::move(*parsed));
      }
    }
  }
  for (const char* text : {
           R"({"pid":1,"window_id":2,"elements":[{"element_index":0,"role":"button","depth":0,"label":"OK",)"
           R"("actions":["press"],"custom_actions":[{"name":"n","raw":"r"}],"frame":{"x":0,"y":0,"w":1,"h":1}}],)"
           R"("observations":[{"role":"text","depth":1,"frame":[0,0,1,1]}],"returned_element_count":1,)"
           R"("total_element_count":1,"tree_markdown":"- button","screenshot_width":2,"screenshot_height":3,)"
           R"("window_bounds":{"x":0,"y":0,"width":2,"height":3}})",
           R"({"effect":"partial","route":"dom","delivery":{"mode":"background","delivered_count":2},)"
           R"("evidence":[{"kind":"window_change","detail":"d"}],"committed":"unproven","summary":"s","hint":"h",)"
           R"("next_call":{"tool":"t","arguments":{"a":1}},"fast_path":{"x":1}})",
           R"({"effect":"refused","route":"dom","error":{"code":"c"},"evidence":null})",
       }) {
    seeds.push_back(Json::parse(text));
  }
  return seeds;
}

// One value of each kind a member may wrongly (or rightly) hold.
const std::vector<Json>& typed_check_replacements() {
  static const std::vector<Json> values = {
      Json(),        Json(true),          Json(0),          Json(-1),          Json(7),
      Json(4294967296ull), Json(1.5),    Json("x"),        Json("confirmed"), Json::array(),
      Json::object(), Json::parse("[1]"), Json::parse(R"(["x"])"), Json::parse(R"({"x":1})"),
      Json::parse(R"([{"kind":"window_change"}])")};
  return values;
}

// `visit` sees `root` and every document made by changing one member (or
// element) of it down to `depth` levels: each replacement value, and, for
// object members, the member left out.
void each_typed_check_variant(Json& root, Json& node, int depth, const std::function<void(const Json&)>& visit) {
  if (depth == 0 || !node.is_structured()) return;
  const std::size_t count = node.size();
  for (std::size_t i = 0; i < count; ++i) {
    Json& child = node.is_object() ? std::next(node.begin(), static_cast<std::ptrdiff_t>(i)).value() : node[i];
    const Json saved = child;
    for (const Json& value : typed_check_replacements()) {
      child = value;
      visit(root);
    }
    child = saved;
    each_typed_check_variant(root, child, depth - 1, visit);
  }
  if (node.is_object()) {
    for (std::size_t i = 0; i < count; ++i) {
      Json without = Json::object();
      std::size_t j = 0;
      for (auto it = node.begin(); it != node.end(); ++it, ++j) {
        if (j != i) without[it.key()] = it.value();
      }
      std::swap(node, without);
      visit(root);
      std::swap(node, without);
    }
  }
}

TEST(TypedCheck, SameVerdictAndTextAsReadingOverSeedsAndTheirVariants) {
  const auto seeds = typed_check_seeds();
  ASSERT_GE(seeds.size(), 6u);
  std::size_t compared = 0;
  std::size_t failures = 0;
  for (Json seed : seeds) {
    const auto compare = [&](const Json& value) {
      if (::testing::Test::HasFailure()) return;  // the first difference is enough
      for (const auto& form : typed_check_forms()) {
        const std::string checked = typed_check_text(form.check(value));
        const std::string read = typed_check_text(form.read(value));
        ++compared;
        failures += checked != "ok";
        ASSERT_EQ(checked, read) << form.name << ": " << compact(value);
      }
    };
    compare(seed);
    each_typed_check_variant(seed, seed, 4, compare);
  }
  // Both verdicts were met: the variants reach the failure texts.
  EXPECT_GT(failures, 0u);
  EXPECT_LT(failures, compared);
}

}  // namespace
}  // namespace zor::driver::contract
