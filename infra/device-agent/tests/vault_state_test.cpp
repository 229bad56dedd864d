#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "infra/device-agent/shared/vault_state.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/vault-crypto/base64url.h"
#include "infra/vault-crypto/labels.h"
#include "infra/vault-crypto/tests/peer_run.h"
#include "infra/vault-crypto/tests/wipe_watch.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::shared {
namespace {

namespace vc = vault_crypto;

std::string b64(std::string_view text) {
  return vc::base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class VaultStateTest : public ::testing::Test {
 protected:
  // Asks for a key and has the JavaScript sealer seal each item to it under
  // the use's binding with `place`.
  std::vector<std::string> key_and_seal(std::string_view use, std::optional<std::string> key_place,
                                        std::string_view place, const std::vector<std::string>& items,
                                        vc::VaultInstant now) {
    const auto key = vault_key_request(state_, desktop_.random(), use, std::move(key_place), now);
    EXPECT_TRUE(key);
    if (!key) return {};
    const std::vector<std::string_view> parts = {use, "item-1", "pc-1", place};
    const std::string binding = *vc::vault_binding_text(vc::labels::binding_use, parts);
    Json requests = Json::array();
    for (const auto& item : items) {
      requests.push_back({{"op", "seal"}, {"version", 2}, {"public", (*key)["public"]}, {"publicPq", (*key)["publicPq"]},
                          {"binding", binding}, {"plaintext", b64(item)}});
    }
    const Json answers = vc::testing::run_vault_peer("vault_sealer.mjs", Json{{"requests", requests}});
    EXPECT_TRUE(answers.contains("answers"));
    std::vector<std::string> texts;
    for (const auto& a : answers["answers"]) texts.push_back(a["text"].get<std::string>());
    return texts;
  }

  std::expected<Json, AgentError> put(std::string_view use, std::string_view place, std::string_view name,
                                      std::string sealed, vc::VaultInstant now) {
    return vault_put_item(state_, desktop_.random(),
                          VaultPutArguments{std::string(use), "item-1", "pc-1", std::string(place), std::string(name), std::move(sealed)},
                          now);
  }

  platform::sim::SimDesktop desktop_;
  VaultState state_ = vault_state_new(desktop_.random());
  vc::VaultInstant t_{5000, 250};
};

TEST_F(VaultStateTest, KeyRequestsAndTheirRefusals) {
  const auto refused = vault_key_request(state_, desktop_.random(), "", std::nullopt, t_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AgentErrorKind::bad_request);
  EXPECT_EQ(refused.error().message(), "use: 1 to 200 characters, no line breaks");
  EXPECT_FALSE(vault_key_request(state_, desktop_.random(), std::string(201, 'u'), std::nullopt, t_));
  const auto key = vault_key_request(state_, desktop_.random(), std::string(200, 'u'), std::string("web:https://a.example"), t_);
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)["public"].get<std::string>().size(), 43u);
  EXPECT_EQ((*key)["publicPq"].get<std::string>().size(), 1579u);
  EXPECT_EQ((*key)["place"], "web:https://a.example");
  EXPECT_EQ(vault_key_request(state_, desktop_.random(), "other", std::nullopt, t_).value()["place"], nullptr);

  for (int i = 0; i < 6; ++i) ASSERT_TRUE(vault_key_request(state_, desktop_.random(), "use " + std::to_string(i), std::nullopt, t_));
  const auto ninth = vault_key_request(state_, desktop_.random(), "ninth", std::nullopt, t_);
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().kind(), AgentErrorKind::conflict);
  EXPECT_EQ(ninth.error().message(), "too many uses of the vault are waiting on this computer; try again in a few minutes");
  EXPECT_TRUE(vault_key_request(state_, desktop_.random(), "use 3", std::nullopt, t_));
}

TEST_F(VaultStateTest, PutsOfPeerSealedItems) {
  const std::string bank = R"({"fields":{"password":"hunter22","totp":"otpauth://totp/b?secret=JBSWY3DPEHPK3PXP","username":"ana"}})";
  const std::string both = R"({"fields":{"code":"246810","totp":"otpauth://totp/b?secret=JBSWY3DPEHPK3PXP"}})";
  const std::string bad_totp = R"({"fields":{"totp":"not a seed"}})";
  std::string thirteen = R"({"fields":{)";
  for (int i = 0; i < 13; ++i) thirteen += (i ? "," : "") + std::string("\"f") + std::to_string(i) + "\":\"v\"";
  thirteen += "}}";
  const std::string long_name = R"({"fields":{"abcdefghijklmnopqrstuvwxy":"v"}})";
  const std::string long_value = R"({"fields":{"password":")" + std::string(2001, 'v') + R"("}})";
  // At every edge at once: twelve fields, a name of 24, a value of 2,000
  // characters (two-byte ones: characters are counted, not bytes).
  std::string twelve = R"({"fields":{"abcdefghijklmnopqrstuvwx":")";
  for (int i = 0; i < 2000; ++i) twelve += "\xC3\xA9";
  twelve += "\"";
  for (int i = 1; i < 12; ++i) twelve += ",\"f" + std::to_string(i) + "\":\"v\"";
  twelve += "}}";
  const std::string place = "web:https://bank.example";

  auto texts = key_and_seal("bank sign-in", place, place, {bank, bank}, t_);
  ASSERT_EQ(texts.size(), 2u);
  const auto elsewhere = put("bank sign-in", "computer", "bank", texts[0], t_);
  EXPECT_EQ(elsewhere.error().message(), "that isn't the use this key was made for");
  const auto consumed = put("bank sign-in", place, "bank", texts[0], t_);
  EXPECT_EQ(consumed.error().message(),
            "there is no key for this use here: it was used, it ran out, or it was made on another screen or computer");

  texts = key_and_seal("bank sign-in", place, place, {bank}, t_);
  for (const std::string_view name : {std::string_view("abcdefghijklmnopqrstuvwxyzabcdef"), std::string_view("1bank")}) {
    EXPECT_EQ(put("bank sign-in", place, name, texts[0], t_).error().message(),
              "a vault item: a name of a-z 0-9 _ up to 31, a use, an item, a computer and a place on one line each, and "
              "what was sealed");
  }
  const auto done = put("bank sign-in", place, "bank", texts[0], t_);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, Json::parse(R"({"placeholders":[{"name":"bank_password","kind":"password"},{"name":"bank_code","kind":"code"},{"name":"bank_username","kind":"text"}]})"));
  EXPECT_TRUE(state_.placeholders.at("bank_code").code);
  EXPECT_EQ(state_.placeholders.at("bank_code").field, "totp");

  texts = key_and_seal("codes", std::nullopt, "computer", {both}, t_);
  EXPECT_EQ(put("codes", "computer", "bank", texts[0], t_).value(),
            Json::parse(R"({"placeholders":[{"name":"bank_code","kind":"text"}]})"));
  texts = key_and_seal("bad", std::nullopt, "computer", {bad_totp}, t_);
  const std::uint64_t id_before = state_.next_item_id;
  EXPECT_EQ(put("bad", "computer", "bank", texts[0], t_).error().message(), "an item with nothing in it to type");
  EXPECT_EQ(state_.next_item_id, id_before + 1) << "refused after the id was taken";
  EXPECT_FALSE(state_.pending.contains("bad")) << "the key is consumed";
  for (const auto& item : {thirteen, long_name, long_value}) {
    texts = key_and_seal("many", std::nullopt, "computer", {item}, t_);
    ASSERT_EQ(texts.size(), 1u);
    const auto refused = put("many", "computer", "bank", texts[0], t_);
    ASSERT_FALSE(refused) << item.substr(0, 60);
    EXPECT_EQ(refused.error().message(), "an item: 1 to 12 fields, each named a-z 0-9 _ and at most 2000 characters")
        << item.substr(0, 60);
  }
  texts = key_and_seal("changed", std::nullopt, "computer", {bank}, t_);
  std::string changed = texts[0];
  changed[100] = changed[100] == 'A' ? 'B' : 'A';
  EXPECT_EQ(put("changed", "computer", "bank", changed, t_).error().message(),
            "what was sealed doesn't open here: it is for another key, use or place, or it was changed, or it isn't an item");
  EXPECT_FALSE(state_.pending.contains("changed"));
  EXPECT_EQ(state_.next_item_id, id_before + 1) << "refused before an id was taken";
  texts = key_and_seal("huge", std::nullopt, "computer", {bank}, t_);
  EXPECT_EQ(put("huge", "computer", "bank", texts[0] + std::string(65537 - texts[0].size(), 'A'), t_).error().kind(),
            AgentErrorKind::bad_request);
  EXPECT_TRUE(state_.pending.contains("huge")) << "refused before the key was taken";
  texts = key_and_seal("edges", std::nullopt, "computer", {twelve}, t_);
  ASSERT_EQ(texts.size(), 1u);
  const auto at_edges = put("edges", "computer", "edge", texts[0], t_);
  ASSERT_TRUE(at_edges) << at_edges.error().message();
  EXPECT_EQ((*at_edges)["placeholders"].size(), 12u) << at_edges->dump();
}

TEST_F(VaultStateTest, SecretsAndDrops) {
  ASSERT_TRUE(vault_put_secret(state_, desktop_.random(), "pin", "4321", "password", t_));
  const auto again = vault_put_secret(state_, desktop_.random(), "pin", "8765", "password", t_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, Json::parse(R"({"placeholders":[{"name":"pin","kind":"password"}]})"));
  ASSERT_EQ(state_.held.size(), 1u);
  EXPECT_EQ(state_.held.begin()->second.use, "given:pin");
  EXPECT_EQ(vault_mask_text(state_, "pin 8765, old 4321"), "pin {{pin}}, old 4321");
  EXPECT_EQ(vault_put_secret(state_, desktop_.random(), "pin", "1", "Password", t_).error().message(),
            "a secret: a name of a-z 0-9 _ up to 40, a value of 1 to 2000 characters, and its kind (password, code or text)");
  // The name's and the value's bounds, each at the edge and one past it;
  // the value counted in characters (two bytes each here).
  std::string most_value;
  for (int i = 0; i < 2000; ++i) most_value += "\xC3\xA9";
  const std::string name_40 = "n" + std::string(39, 'a');
  struct SecretCase {
    std::string name;
    std::string value;
    bool taken;
  };
  const SecretCase edges[] = {
      {name_40, "v", true},
      {name_40 + "a", "v", false},
      {"long", most_value, true},
      {"long", most_value + "x", false},
      {"empty", "", false},
  };
  for (const SecretCase& c : edges) {
    const auto put_secret = vault_put_secret(state_, desktop_.random(), c.name, c.value, "text", t_);
    EXPECT_EQ(put_secret.has_value(), c.taken) << c.name << " / " << c.value.size() << " bytes";
    if (!c.taken && !put_secret) {
      EXPECT_EQ(put_secret.error().message(), "a secret: a name of a-z 0-9 _ up to 40, a value of 1 to 2000 "
                                              "characters, and its kind (password, code or text)");
    }
    if (put_secret) EXPECT_TRUE(vault_drop(state_, "given:" + c.name, t_));
  }
  EXPECT_TRUE(vault_drop(state_, "given:pin", t_));
  EXPECT_FALSE(vault_drop(state_, "given:pin", t_));
  EXPECT_TRUE(state_.placeholders.empty());
}

TEST_F(VaultStateTest, HoldsExpireOnTheInstantAndTakeTheirPlaceholdersAndSurfaces) {
  ASSERT_TRUE(vault_put_secret(state_, desktop_.random(), "first", "value-one", "text", t_));
  const vc::VaultInstant later = t_.plus_seconds(100);
  ASSERT_TRUE(vault_put_secret(state_, desktop_.random(), "second", "value-two", "text", later));
  vault_note_typed_surface(state_, "window:42");
  const vc::VaultInstant just_before{t_.seconds + 300, t_.nanoseconds - 1};
  EXPECT_EQ(vault_typed_surfaces(state_, just_before), std::vector<std::string>{"window:42"});
  EXPECT_TRUE(state_.placeholders.contains("first"));
  EXPECT_EQ(vault_typed_surfaces(state_, t_.plus_seconds(300)), std::vector<std::string>{"window:42"}) << "the second is still held";
  EXPECT_FALSE(state_.placeholders.contains("first"));
  EXPECT_TRUE(state_.placeholders.contains("second"));
  EXPECT_TRUE(vault_typed_surfaces(state_, later.plus_seconds(300)).empty());
  EXPECT_TRUE(state_.placeholders.empty());

  // A key made at T is gone for a put at T + 900 s.
  ASSERT_TRUE(vault_key_request(state_, desktop_.random(), "late", std::nullopt, t_));
  EXPECT_EQ(put("late", "computer", "bank", "vs2.x", t_.plus_seconds(900)).error().kind(), AgentErrorKind::conflict);
}

TEST_F(VaultStateTest, MasksJsonAnswersInEveryPlaceAndKeepsTheShellLockForShortValues) {
  ASSERT_TRUE(vault_put_secret(state_, desktop_.random(), "card_pin", "7391-x", "password", t_));
  EXPECT_TRUE(vault_values_held(state_, t_));
  const Json answer = Json::parse(R"({"text":"the pin 7391-x is here","7391-x":[5,"7391-x"]})");
  EXPECT_EQ(vault_mask_json(state_, answer).dump(), R"({"text":"the pin {{card_pin}} is here","{{card_pin}}":[5,"{{card_pin}}"]})");
  // Deep JSON is walked without recursion.
  Json deep = "7391-x";
  for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
  const Json masked = vault_mask_json(state_, std::move(deep));
  const Json* inner = &masked;
  while (inner->is_array()) inner = &(*inner)[0];
  EXPECT_EQ(*inner, "{{card_pin}}");

  // Text written before (a kept tools/list answer's part) is masked as the
  // value it was written from, and the answer reads as the masked tree.
  const Json written = Json::parse(R"({"tools":[{"name":"7391-x","description":"types 7391-x é"}]})");
  Json kept = Json::object();
  kept["id"] = 1;
  kept["result"] = py_json_raw_text(py_json_dumps(written));
  EXPECT_EQ(py_json_dumps(vault_mask_json(state_, std::move(kept))),
            R"({"id": 1, "result": {"tools": [{"name": "{{card_pin}}", "description": "types {{card_pin}} \u00e9"}]}})");

  VaultState short_only = vault_state_new(desktop_.random());
  ASSERT_TRUE(vault_put_secret(short_only, desktop_.random(), "pin", "42", "password", t_));
  EXPECT_FALSE(vault_values_held(short_only, t_));
  EXPECT_TRUE(vault_item_held(short_only, t_));
  EXPECT_EQ(vault_mask_text(short_only, "pin 42"), "pin 42");
}

TEST_F(VaultStateTest, PlaceholderSyntax) {
  using Spans = std::vector<page::PlaceholderSpan>;
  EXPECT_EQ(vault_find_placeholders("a {{  pin }} b"), (Spans{{2, 12, "pin"}}));
  EXPECT_EQ(vault_find_placeholders("{{{pin}}"), (Spans{{1, 8, "pin"}}));
  EXPECT_TRUE(vault_find_placeholders("{{Pin}} {{1x}} {{a-b}} {{pin}").empty());
  std::string many;
  for (int i = 0; i < 1000000; ++i) many += "{{";
  EXPECT_TRUE(vault_find_placeholders(many).empty());
}

TEST_F(VaultStateTest, ResolvingTypingAndItsLimits) {
  ASSERT_TRUE(vault_put_secret(state_, desktop_.random(), "card_pin", "2468", "password", t_));
  std::mutex lock;
  {
    auto first = vault_resolve_fill(state_, "pin: {{ card_pin }} and {{card_pin}}; {{Card}} {{x}", t_, 59);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text.view(), "pin: 2468 and 2468; {{Card}} {{x}");
    EXPECT_EQ(first->names, (std::vector<std::string>{"card_pin", "card_pin"}));
    const auto second = vault_resolve_fill(state_, "{{card_pin}}", t_, 59);
    EXPECT_EQ(second.error().message(), "{{card_pin}} is being typed now; wait for that act to finish");
    VaultTypingGuard guard(lock, state_, first->names);
    guard.noted(t_);
  }
  EXPECT_EQ(state_.placeholders.at("card_pin").typed, 2);
  {
    auto third = vault_resolve_fill(state_, "{{card_pin}}", t_, 59);
    ASSERT_TRUE(third);
    VaultTypingGuard guard(lock, state_, third->names);  // released, not noted
  }
  EXPECT_FALSE(state_.placeholders.at("card_pin").busy);
  EXPECT_EQ(state_.placeholders.at("card_pin").typed, 2);
  {
    auto third = vault_resolve_fill(state_, "{{card_pin}}", t_, 59);
    ASSERT_TRUE(third);
    vault_note_typed(state_, third->names, t_);
  }
  EXPECT_FALSE(state_.held.begin()->second.sealed) << "the item's last typeable placeholder is used up";
  EXPECT_EQ(vault_resolve_fill(state_, "{{card_pin}}", t_, 59).error().message(),
            "{{card_pin}} came from the person's vault and was typed 3 times already; use the vault again to type it again");
  EXPECT_EQ(vault_resolve_fill(state_, "{{nope}}", t_, 59).error().message(),
            "there is no {{nope}} here; the person has not given one");
}

TEST_F(VaultStateTest, CodesAreMadeAtTypingTimeAndMasked) {
  const std::string item = R"({"fields":{"password":"pw-of-bank","totp":"otpauth://totp/b?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&algorithm=SHA1&digits=8"}})";
  const auto texts = key_and_seal("bank", std::nullopt, "computer", {item}, t_);
  ASSERT_TRUE(put("bank", "computer", "bank", texts[0], t_));
  EXPECT_EQ(vault_item_field_names(state_, VaultItemSelector::item, "item-1", t_), (std::vector<std::string>{"code", "password"}));
  auto first = vault_resolve_fill(state_, "{{bank_code}}", t_, 59);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text.view(), "94287082");  // the SHA-1 row of the published table at 59 s
  vault_release(state_, first->names);
  auto again = vault_resolve_fill(state_, "{{bank_code}}", t_, 31);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text.view(), "94287082") << "the same period";
  vault_release(state_, again->names);
  EXPECT_EQ(vault_mask_text(state_, "code 94287082 shown"), "code {{bank_code}} shown");
}


// The masks of texts, bytes and JSON with two given secrets held.
class VaultMaskTest : public VaultStateTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vault_put_secret(state_, desktop_.random(), "bank", "hunter22", "password", t_));
    ASSERT_TRUE(vault_put_secret(state_, desktop_.random(), "pin", "4711", "password", t_));
  }
};

TEST_F(VaultMaskTest, TextsAndBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"pw hunter22, PIN 4711", "pw {{bank}}, PIN {{pin}}"},
      {"hunter22hunter22", "{{bank}}{{bank}}"},
      {"hunter2", "hunter2"},
      {"", ""},
      {"47114711", "{{pin}}{{pin}}"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(vault_mask_text(state_, text), expected) << text;
    EXPECT_EQ(vault_mask_bytes(state_, text), expected) << text;
  }
  // Text comes out as valid UTF-8; bytes stay bytes.
  EXPECT_EQ(vault_mask_text(state_, "\xFF" "4711\xE2\x82"), "\xEF\xBF\xBD{{pin}}\xEF\xBF\xBD");
  EXPECT_EQ(vault_mask_bytes(state_, "\xFF" "4711\xE2\x82"), "\xFF{{pin}}\xE2\x82");
  // An error keeps its kind and status.
  const AgentError masked = vault_mask_error(state_, AgentError::py("RuntimeError", "typed hunter22"));
  EXPECT_EQ(masked, AgentError::py("RuntimeError", "typed {{bank}}"));
  EXPECT_EQ(vault_mask_error(state_, AgentError::conflict("4711")), AgentError::conflict("{{pin}}"));
}

TEST_F(VaultMaskTest, JsonStringsAndMemberNamesInOrder) {
  const Json value = Json::parse(
      R"({"text": "code 4711", "hunter22": {"list": ["4711", 4711, null, true, {"4711": "a"}]}, "n": 4711.5,
          "{{pin}}": 1, "4711": 2})");
  // Names that become equal collapse at the first one's place with the later
  // value.
  EXPECT_EQ(compact(vault_mask_json(state_, value)),
            R"({"text":"code {{pin}}","{{bank}}":{"list":["{{pin}}",4711,null,true,{"{{pin}}":"a"}]},"n":4711.5,"{{pin}}":2})");
  Json object = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  // Every name changes: the rebuilt object is one pass, not one per member.
  for (int i = 0; i < 20000; ++i) members.emplace_back("k4711-" + std::to_string(i), i);
  const Json many = vault_mask_json(state_, std::move(object));
  ASSERT_EQ(many.size(), 20000u);
  EXPECT_EQ(many.begin().key(), "k{{pin}}-0");
}

TEST_F(VaultStateTest, NothingMarkedMakesNoCopyOfAnAnswer) {
  ASSERT_TRUE(vault_put_secret(state_, desktop_.random(), "pin", "42", "password", t_));  // too short to mark
  Json answer = Json{{"text", std::string(1 << 20, 'a')}};
  const std::string* text = &answer["text"].get_ref<const std::string&>();
  const char* bytes = text->data();
  const Json out = vault_mask_json(state_, std::move(answer));
  EXPECT_EQ(&out["text"].get_ref<const std::string&>(), text);
  EXPECT_EQ(out["text"].get_ref<const std::string&>().data(), bytes);
}

std::string oathtool_code(std::string_view algorithm, int digits, std::string_view base32, std::uint64_t now) {
  const std::string command = "oathtool --totp=" + std::string(algorithm) + " -d " + std::to_string(digits) +
                              " -b -N @" + std::to_string(now) + " " + std::string(base32) + " 2>&1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(VaultStateTest, CodesAgreeWithOathtoolAndAreMaskedWhereverTheyShow) {
  struct Row {
    std::string_view algorithm;
    int digits;
    std::string_view base32;  // a seed of its own: codes of one seed share their last digits
  };
  const std::uint64_t now = 1766100000;  // the start of a 30-second period
  const Row rows[] = {{"SHA1", 6, "JBSWY3DPEHPK3PXP"},
                      {"SHA256", 8, "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"},
                      {"SHA512", 6, "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U"},
                      {"SHA512", 8, "KRUGKIDROVUWG2ZAMJZG653OEBTG66BA"}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(std::string(rows[i].algorithm) + " " + std::to_string(rows[i].digits));
    const std::string base32(rows[i].base32);
    const std::string item = R"({"fields":{"totp":"otpauth://totp/b?secret=)" + base32 + "&algorithm=" +
                             std::string(rows[i].algorithm) + "&digits=" + std::to_string(rows[i].digits) + R"("}})";
    const std::string use = "codes " + std::to_string(i);
    const auto texts = key_and_seal(use, std::nullopt, "computer", {item}, t_);
    ASSERT_EQ(texts.size(), 1u);
    const std::string name = "bank" + std::to_string(i);
    ASSERT_TRUE(vault_put_item(state_, desktop_.random(), VaultPutArguments{use, "item-1", "pc-1", "computer", name, texts[0]}, t_));
    const std::string placeholder = "{{" + name + "_code}}";
    auto first = vault_resolve_fill(state_, placeholder, t_, now);
    ASSERT_TRUE(first);
    const std::string code(first->text.view());
    EXPECT_EQ(code, oathtool_code(rows[i].algorithm, rows[i].digits, base32, now));
    vault_note_typed(state_, first->names, t_);
    auto second = vault_resolve_fill(state_, placeholder, t_, now + 29 - now % 30);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text.view(), code) << "the same period gives the same code";
    vault_release(state_, second->names);
    EXPECT_EQ(vault_mask_text(state_, "the code is " + code + "."), "the code is " + placeholder + ".");
    vault_drop(state_, use, t_);  // each row's code alone
  }
}

TEST_F(VaultStateTest, EveryReleasedValueBufferIsZeroed) {
  const std::string item = R"({"fields":{"password":"pw-of-bank-77","totp":"JBSWY3DPEHPK3PXP","username":"ana"}})";
  const auto texts = key_and_seal("bank", std::nullopt, "computer", {item}, t_);  // before the watch: the peer's buffers are its own
  ASSERT_EQ(texts.size(), 1u);
  vault_crypto::testing::WipeWatch watch;
  ASSERT_TRUE(vault_put_item(state_, desktop_.random(), VaultPutArguments{"bank", "item-1", "pc-1", "computer", "bank", texts[0]}, t_));
  ASSERT_TRUE(vault_put_secret(state_, desktop_.random(), "card_pin", "1234-5678", "password", t_));
  {
    auto resolved = vault_resolve_fill(state_, "{{bank_password}} {{bank_code}} {{card_pin}}", t_, 59);
    ASSERT_TRUE(resolved);
    vault_note_typed(state_, resolved->names, t_);
  }
  EXPECT_TRUE(vault_drop(state_, "bank", t_));
  EXPECT_TRUE(vault_drop(state_, "given:card_pin", t_));
  EXPECT_GT(watch.blocks(), 0u);
  EXPECT_EQ(watch.dirty(), 0u);
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
