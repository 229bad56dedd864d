#include "common/json_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zor {
namespace {

struct ReadCase {
  std::string text;
  std::string expected;  // compact form of the value read
};

TEST(JsonText, ReadsOneValueWithJsonWhiteSpaceAround) {
  const ReadCase cases[] = {
      {" \t\r\n{\"b\": [1, 2.5, null], \"a\": \"x\"} \r\n\t", R"({"b":[1,2.5,null],"a":"x"})"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"\"\\u00e9\\ud83d\\ude00\"", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"[]", "[]"},
      {"0", "0"},
  };
  for (const auto& c : cases) {
    const auto value = read_json_text(c.text);
    ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error().text();
    EXPECT_EQ(compact(*value), c.expected) << c.text;
  }
  EXPECT_TRUE(read_json_text("18446744073709551615")->is_number_unsigned());
  EXPECT_TRUE(read_json_text("-1")->is_number_integer());
  EXPECT_TRUE(read_json_text("1.0")->is_number_float());
}

struct ErrorCase {
  std::string text;
  std::string description_part;  // part of the reader's wording
  std::size_t line;
  std::size_t column;
};

TEST(JsonText, RefusesAnythingButOneValueAndPlacesTheFault) {
  const ErrorCase cases[] = {
      {"", "unexpected end of input", 1, 0},
      {"x", "invalid literal", 1, 1},
      {"1 2", "expected end of input", 1, 3},
      {"{} x", "expected end of input", 1, 4},
      {"[1,]", "unexpected ']'", 1, 4},
      {"{\n  \"a\": tru\n}", "invalid literal", 3, 0},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "unexpected number literal", 3, 7},
      {"[1] // a comment", "expected end of input", 1, 5},
      {"\"tab\tinside\"", "control character", 1, 5},
      {"\"\xFF\"", "invalid string", 1, 2},
      {"1e400", "number overflow", 1, 5},
      {"\xEF\xBB\xBF{}", "byte order mark", 1, 1},
      {"[1]\f", "expected end of input", 1, 4},
  };
  for (const auto& c : cases) {
    const auto value = read_json_text(c.text);
    ASSERT_FALSE(value.has_value()) << c.text;
    const JsonTextError& error = value.error();
    EXPECT_NE(error.description.find(c.description_part), std::string::npos) << c.text << ": " << error.description;
    EXPECT_EQ(error.line, c.line) << c.text << ": " << error.text();
    EXPECT_EQ(error.column, c.column) << c.text << ": " << error.text();
    EXPECT_EQ(error.text(), error.description + " at line " + std::to_string(c.line) + " column " +
                                std::to_string(c.column));
    EXPECT_EQ(error.description.find("[json.exception"), std::string::npos) << error.description;
  }
}

TEST(JsonText, RepeatedMembersKeepTheirFirstPlaceAndLastValueUnlessRefused) {
  const std::string text = R"({"a": 1, "b": 2, "a": {"x": 3}})";
  const auto kept = read_json_text(text);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(compact(*kept), R"({"a":{"x":3},"b":2})");

  const auto refused = read_json_text(text, {.refuse_duplicate_members = true});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "duplicate field `a` at line 1 column 20");

  // Members of different objects never clash; nested objects are checked too.
  EXPECT_TRUE(read_json_text(R"({"a": {"a": 1}, "b": {"a": 2}})", {.refuse_duplicate_members = true}));
  EXPECT_EQ(read_json_text("[{\"k\": 1,\n\"k\": 2}]", {.refuse_duplicate_members = true}).error().text(),
            "duplicate field `k` at line 2 column 3");
}

TEST(JsonText, LargeObjectsFindRepeatedMembersThroughTheirIndex) {
  std::string text = "{";
  for (int i = 0; i < 5000; ++i) {
    text += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  }
  text += "\"m17\": \"again\", \"m4999\": \"last\"}";
  const auto kept = read_json_text(text);
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->size(), 5000u);
  EXPECT_EQ((*kept)["m17"], "again");
  EXPECT_EQ((*kept)["m4999"], "last");
  EXPECT_EQ(kept->begin().key(), "m0");
  EXPECT_EQ(std::next(kept->begin(), 17).key(), "m17");

  const auto refused = read_json_text(text, {.refuse_duplicate_members = true});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().description == "duplicate field `m17`") << refused.error().text();
}

TEST(JsonText, RecordsTheObjectsThatRepeatedAMember) {
  struct Case {
    std::string text;
    std::vector<std::string> pointers;
  };
  const Case cases[] = {
      {R"({"a": 1, "b": 2})", {}},
      {R"({"a": 1, "a": 2, "a": 3})", {""}},
      {R"({"message": {"id": 1, "id": 2}, "x": [0, {"k": 1, "k": 1}]})", {"/message", "/x/1"}},
      {R"({"a/b": {"~": {"q": 1, "q": 2}}})", {"/a~1b/~0"}},
      {R"([{"m": [{"z": 0, "z": 0}], "m": 1}])", {"/0/m/0", "/0"}},
      {R"({"": {"": 1, "": 2}})", {"/"}},
  };
  for (const Case& c : cases) {
    RepeatedMembers repeated;
    const auto read = read_json_text(c.text, {.repeated_members = &repeated});
    ASSERT_TRUE(read.has_value()) << c.text;
    EXPECT_EQ(repeated.pointers, c.pointers) << c.text;
    EXPECT_FALSE(repeated.incomplete) << c.text;
  }
}

TEST(JsonText, RepeatRecordsAreBoundedByTheTextSize) {
  // Long keys nested deep, each level repeating a member: every pointer
  // repeats the whole path, so the records would outgrow the text many
  // times over. They stop at the bound and say so.
  const std::string key(4000, 'k');
  std::string text;
  constexpr int kLevels = 100;
  for (int i = 0; i < kLevels; ++i) {
    text += "{\"r\": 0, \"r\": 0, \"" + key + "\": ";
  }
  text += "0";
  for (int i = 0; i < kLevels; ++i) {
    text += "}";
  }
  RepeatedMembers repeated;
  ASSERT_TRUE(read_json_text(text, {.repeated_members = &repeated}).has_value());
  EXPECT_TRUE(repeated.incomplete);
  std::size_t recorded = 0;
  for (const std::string& pointer : repeated.pointers) {
    recorded += pointer.size();
  }
  EXPECT_LE(recorded, text.size() + 4096);
  ASSERT_FALSE(repeated.pointers.empty());
  EXPECT_EQ(repeated.pointers.front(), "");
}

TEST(JsonText, NestingIsBoundedAtTheLimit) {
  const auto nested = [](std::size_t depth, char open, char close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
      text += open;
      if (open == '{') {
        text += "\"k\":";
      }
    }
    text += "0";
    text.append(depth, close);
    return text;
  };
  EXPECT_TRUE(read_json_text(nested(128, '[', ']')).has_value());
  const auto arrays = read_json_text(nested(129, '[', ']'));
  ASSERT_FALSE(arrays.has_value());
  EXPECT_EQ(arrays.error().text(), "recursion limit exceeded at line 1 column 129");
  // Hostile depth far past the limit stops at the limit, without recursion.
  const auto objects = read_json_text(nested(100000, '{', '}'));
  ASSERT_FALSE(objects.has_value());
  EXPECT_EQ(objects.error().text(), "recursion limit exceeded at line 1 column 641");
  EXPECT_FALSE(read_json_text(nested(3, '[', ']'), {.max_depth = 2}).has_value());
}

TEST(JsonText, ValuesAreCountedAndBoundedAtTheLimit) {
  struct Case {
    std::string text;
    std::size_t values;  // every array, object, scalar and member name
  };
  const Case cases[] = {
      {"[1, 2, 3]", 4},
      {R"({"a": {"b": null}, "c": "x"})", 7},
      {R"({"k": 1, "k": 2})", 5},
      {"[[], {}, true, false, null, \"\", -1.5e3]", 8},
      {"7", 1},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(read_json_text(c.text, {.max_values = c.values}).has_value()) << c.text;
    const auto refused = read_json_text(c.text, {.max_values = c.values - 1});
    ASSERT_FALSE(refused.has_value()) << c.text;
    EXPECT_TRUE(refused.error().description == "more than " + std::to_string(c.values - 1) + " values and names")
        << refused.error().text();
  }
  // The count stops the reading where the value past the limit is: a huge
  // array is not read to its end.
  std::string zeros = "[0";
  for (int i = 0; i < 100000; ++i) {
    zeros += ",0";
  }
  zeros += "]";
  const auto stopped = read_json_text(zeros, {.max_values = 3});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().text(), "more than 3 values and names at line 1 column 7");
}

TEST(JsonText, KeepsTheTextsOfNumbersAtTheWantedPlaces) {
  struct Case {
    std::string text;
    std::string pointer;
    std::string kept;  // empty: nothing kept
  };
  const Case cases[] = {
      {R"({"m": {"id": 123456789012345678901234567890}})", "/m/id", "123456789012345678901234567890"},
      {R"({"m": {"id": -18446744073709551616}})", "/m/id", "-18446744073709551616"},
      {R"({"m": {"id": 1.50}})", "/m/id", "1.50"},
      {R"({"m": {"id": 1E2}})", "/m/id", "1E2"},
      {R"({"m": {"id": 2.5e-3}})", "/m/id", "2.5e-3"},
      {R"({"m": {"id": -0}})", "/m/id", "-0"},
      // The tree writes these as they came: nothing to keep.
      {R"({"m": {"id": 0}})", "/m/id", ""},
      {R"({"m": {"id": -7}})", "/m/id", ""},
      {R"({"m": {"id": 18446744073709551615}})", "/m/id", ""},
      {R"({"m": {"id": "1.50"}})", "/m/id", ""},
      // Other places are not kept.
      {R"({"m": {"x": {"id": 1.50}}, "id": 1.50})", "/m/id", ""},
      {R"({"m": [1.50, 2.50]})", "/m/id", ""},
      {R"({"m": [1.50, 2.50]})", "/m/1", "2.50"},
      {R"({"a/b": {"~": 1.50}})", "/a~1b/~0", "1.50"},
      {"1.50", "", "1.50"},
      // A member given twice: the text of the value the tree keeps.
      {R"({"m": {"id": 1.50, "id": 2.50}})", "/m/id", "2.50"},
  };
  for (const Case& c : cases) {
    NumberTexts texts{.wanted = {c.pointer}};
    const auto read = read_json_text(c.text, {.number_texts = &texts});
    ASSERT_TRUE(read.has_value()) << c.text;
    const std::string* kept = texts.text_at(c.pointer);
    EXPECT_EQ(kept != nullptr ? *kept : "", c.kept) << c.text;
    EXPECT_LE(texts.found.size(), 1u) << c.text;
  }
  // The tree itself still holds numbers.
  NumberTexts texts{.wanted = {"/id"}};
  const auto read = read_json_text(R"({"id": 1.50})", {.number_texts = &texts});
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE((*read)["id"].is_number_float());
}

// Our one-pass reader against the library's, on texts written to sit on the
// edges of the grammar and on random texts and mutations of them: whenever
// ours reads a text, the library reads it too, to the same tree and the
// same records; the library's faults stay faults.
class ReadersAgree {
 public:
  // Whether our reader read the text (false: it left it to the library).
  bool check(const std::string& text) {
    bool fast_read = false;
    for (const bool refuse : {false, true}) {
      for (const std::size_t depth : {std::size_t{3}, std::size_t{128}}) {
        for (const std::size_t values : {std::size_t{5}, std::numeric_limits<std::size_t>::max()}) {
          RepeatedMembers fast_repeats;
          RepeatedMembers library_repeats;
          NumberTexts fast_texts{.wanted = {"/id", "/m/1", ""}};
          NumberTexts library_texts{.wanted = fast_texts.wanted};
          const auto fast = detail::build_json_tree_fast(text, depth, refuse, &fast_repeats, values, &fast_texts);
          const auto library =
              detail::build_json_tree_by_library(text, depth, refuse, &library_repeats, values, &library_texts);
          if (!fast) {
            EXPECT_TRUE(fast_repeats.pointers.empty() && fast_texts.found.empty()) << text;
            continue;
          }
          fast_read = true;
          if (!library.has_value()) {
            ADD_FAILURE() << "only ours read " << testing::PrintToString(text);
            return true;
          }
          EXPECT_EQ(compact(*fast), compact(*library)) << text;
          EXPECT_TRUE(strict_equal(*fast, *library)) << text;
          EXPECT_EQ(fast_repeats.pointers, library_repeats.pointers) << text;
          EXPECT_EQ(fast_repeats.incomplete, library_repeats.incomplete) << text;
          EXPECT_EQ(fast_texts.found, library_texts.found) << text;
        }
      }
    }
    return fast_read;
  }
};

TEST(JsonText, OurReaderReadsWhatTheLibraryReadsAndNothingElse) {
  ReadersAgree agree;
  const std::string read_by_both[] = {
      "0", "-0", "7", "-7", " \t\r\n[1] \n", "1.5", "-1.5e-3", "1E+5", "1e5", "2.5E-07", "0.1",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "123456789012345678901234567890", "1.7976931348623157e308", "4.9e-324", "1e-400",
      "true", "false", "null", "\"\"", "[]", "{}", "[[],{}]", R"({"a":{"b":[1,{"c":null}]}})",
      R"({"id": 1.50, "m": [0, 1E2]})", R"({"a": 1, "a": 2, "b": {"c": 1, "c": [1]}})",
      R"("\" \\ \/ \b \f \n \r \t")", R"("\u0000\u001f\u0041\u00e9\u20ac\uD83D\uDE00\uffff")",
      "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF \xED\x9F\xBF\"",
      R"(["a", "b", {"k": "v", "k2": [true, false, null]}])", "{\"" + std::string(300, 'k') + "\": 1}",
      R"({"m": [1.0, 2.50, -0]})", "[" + std::string(3, '[') + std::string(3, ']') + "]",
  };
  for (const std::string& text : read_by_both) {
    EXPECT_TRUE(agree.check(text)) << "ours left it to the library: " << text;
  }
  // Faults, and the texts the library takes that ours leaves to it (a NUL
  // after the value is the library's end of input).
  const std::string faults[] = {
      "", " ", "[", "]", "{", "[1,]", "{\"a\" 1}", "{\"a\":}", "{,}", "[1 2]", "01", "-", "1.", "1e", "1e+",
      ".5", "+1", "1.5.5", "tru", "nul", "True", "\"abc", "\"\\x\"", "\"\\u12\"", "\"\\uD800\"", "\"\\uDC00\"",
      "\"\\uD800\\u0041\"", "\"\t\"", "\"\x01\"", "\"\xFF\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x82\"", "\"\xF0\x9F\x98\"", "1e400", "-1e400", std::string("[1]\0", 4), std::string("\0", 1),
      "\xEF\xBB\xBF[]", "// c\n[]", "[1] x", "{\"a\":1,}", "[\"\\", "\"\\",
  };
  for (const std::string& text : faults) {
    agree.check(text);
  }
  // Long strings without escapes are checked eight bytes at a time: one odd
  // byte (or a sequence across a word's edge) at each place of the words.
  const std::string fits[] = {" ", "\x7F", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\\n", "\\u00e9"};
  const std::string breaks[] = {std::string("\0", 1), "\x1F", "\x80", "\xC3", "\xED\xA0\x80", "\xFF", "\t", "\"x"};
  for (std::size_t at = 0; at <= 17; ++at) {
    const auto with = [at](const std::string& piece) {
      std::string text = "\"" + std::string(17, 'a') + "\"";
      text.insert(1 + at, piece);
      return text;
    };
    for (const std::string& piece : fits) {
      EXPECT_TRUE(agree.check(with(piece))) << "ours left it to the library: " << with(piece);
      EXPECT_TRUE(agree.check("[" + with(piece) + ",1]")) << "ours left it to the library: " << with(piece);
    }
    for (const std::string& piece : breaks) {
      agree.check(with(piece));
      agree.check("[" + with(piece) + ",1]");
    }
  }
  // Random documents, each read by ours, then byte mutations of them and
  // random texts from the grammar's pieces.
  std::mt19937 random(20240229);
  const auto pick = [&random](std::size_t count) { return static_cast<std::size_t>(random() % count); };
  const std::string spaces[] = {"", " ", "\n", "\t", "\r\n "};
  const std::string strings[] = {"\"\"", "\"k\"", "\"caf\xC3\xA9\"", "\"\\u00e9\\n\"", "\"\\uD83D\\uDE00\"",
                                 "\"\xF0\x9F\x98\x80\"", "\"\\\"\\\\\\/\"", "\"\\u0000\""};
  const std::string scalars[] = {"0", "-0", "12", "-3", "1.50", "1E2", "-2.5e-3", "18446744073709551616",
                                 "true", "false", "null"};
  std::function<std::string(int)> document = [&](int depth) -> std::string {
    const std::size_t kind = depth >= 4 ? pick(2) : pick(4);
    std::string text = spaces[pick(std::size(spaces))];
    if (kind == 0) {
      text += scalars[pick(std::size(scalars))];
    } else if (kind == 1) {
      text += strings[pick(std::size(strings))];
    } else {
      const bool object = kind == 3;
      text += object ? "{" : "[";
      const std::size_t count = pick(4);
      for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? "" : ",";
        if (object) {
          text += spaces[pick(std::size(spaces))] + strings[pick(3)] + ":";
        }
        text += document(depth + 1);
      }
      text += spaces[pick(std::size(spaces))] + (object ? "}" : "]");
    }
    return text + spaces[pick(std::size(spaces))];
  };
  for (int round = 0; round < 1500; ++round) {
    const std::string valid = document(0);
    EXPECT_TRUE(agree.check(valid)) << "ours left it to the library: " << valid;
    for (int mutation = 0; mutation < 3; ++mutation) {
      std::string text = valid;
      const std::size_t at = pick(text.size());
      switch (pick(3)) {
        case 0: text[at] = static_cast<char>(random() % 256); break;
        case 1: text.insert(at, 1, static_cast<char>(random() % 256)); break;
        default: text.erase(at, 1); break;
      }
      agree.check(text);
    }
  }
  const std::string pieces[] = {"[", "]", "{", "}", ",", ":", " ", "0", "-", "1", ".", "e", "+", "\"", "\\",
                                "u", "D8", "DC", "00", "true", "null", "\"k\":", "\xC3\xA9", "\xF0\x9F", "\xFF",
                                "\t", "1e400"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const std::size_t count = 1 + pick(16);
    for (std::size_t i = 0; i < count; ++i) {
      text += pieces[pick(std::size(pieces))];
    }
    agree.check(text);
  }
}

TEST(JsonText, RefusesTextOverTheSizeLimitBeforeReadingIt) {
  const auto refused = read_json_text("[1, 2, 3]", {.max_bytes = 4});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "JSON text of 9 bytes exceeds the limit of 4 bytes at line 1 column 4");
  EXPECT_TRUE(read_json_text("[1, 2, 3]", {.max_bytes = 9}).has_value());
}

}  // namespace
}  // namespace zor
