#include "infra/page/args.h"

#include "common/json_text.h"

namespace zor::infra::page {

namespace contract = driver::contract;
namespace fields = driver::contract::fields;

namespace {

// Any value but null, which leaves the field absent.
contract::Read<Json> read_any_value(const Json& value) { return value; }

}  // namespace

const contract::Record<LocatorStep>& locator_step_record() {
  static const contract::Record<LocatorStep> record(
      "LocatorStep",
      {fields::required("by", &LocatorStep::by, contract::read_string),
       fields::optional("value", &LocatorStep::value, contract::read_string),
       fields::optional("name", &LocatorStep::name, contract::read_string),
       fields::optional("exact", &LocatorStep::exact, contract::read_bool),
       fields::optional("regex", &LocatorStep::regex, contract::read_bool),
       fields::optional("flags", &LocatorStep::flags, contract::read_string),
       fields::optional("n", &LocatorStep::n, contract::read_i32)},
      {.unknown = contract::Unknown::skip, .array_form = true});
  return record;
}

const contract::Record<GwWebPage>& web_page_record() {
  static const contract::Record<GwWebPage> record(
      "GwWebPage",
      {fields::required("action", &GwWebPage::action, contract::read_string),
       fields::optional("tab", &GwWebPage::tab, contract::read_string),
       fields::optional("url", &GwWebPage::url, contract::read_string),
       fields::optional_records("locator", &GwWebPage::locator, locator_step_record()),
       fields::optional("value", &GwWebPage::value, contract::read_string),
       fields::optional("state", &GwWebPage::state, contract::read_string),
       fields::optional("timeout", &GwWebPage::timeout, contract::read_u32),
       fields::optional("arg", &GwWebPage::arg, read_any_value),
       fields::optional("full_page", &GwWebPage::full_page, contract::read_bool),
       fields::optional("max_chars", &GwWebPage::max_chars, contract::read_u32)},
      {.unknown = contract::Unknown::skip, .array_form = true});
  return record;
}

contract::Read<std::optional<std::vector<LocatorStep>>> locator_steps_read(const Json& value) {
  if (value.is_null()) {
    return std::optional<std::vector<LocatorStep>>{};
  }
  auto steps = contract::read_records(value, locator_step_record());
  if (!steps) {
    return std::unexpected(std::move(steps.error()));
  }
  return std::optional<std::vector<LocatorStep>>{std::move(*steps)};
}

contract::Read<GwWebPage> read_web_page(const Json& value) { return web_page_record().read(value); }

contract::Read<GwWebPage> read_web_page_text(std::string_view text) {
  JsonTextOptions options;
  options.refuse_duplicate_members = true;
  auto parsed = read_json_text(text, options);
  if (!parsed) {
    return std::unexpected(parsed.error().description);
  }
  return read_web_page(*parsed);
}

}  // namespace zor::infra::page
