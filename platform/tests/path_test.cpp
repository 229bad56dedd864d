#include "platform/path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace zor::platform {
namespace {

std::string shown(std::u16string_view text) { return utf16_to_utf8(text); }

std::string shown(const std::optional<std::u16string_view>& text) {
  return text ? "\"" + utf16_to_utf8(*text) + "\"" : "(none)";
}

std::string shown(const std::optional<std::u16string>& text) {
  return text ? "\"" + utf16_to_utf8(*text) + "\"" : "(none)";
}

TEST(PlatformPath, PrefixKindsAndAbsolutePaths) {
  using K = PathPrefixKind;
  struct Case {
    std::u16string_view path;
    PathPrefixKind kind;
    bool absolute;
  };
  const Case cases[] = {
      {u"C:\\x", K::drive, true},
      {u"c:/x", K::drive, true},
      {u"C:\\", K::drive, true},
      {u"C:x", K::drive, false},
      {u"C:", K::drive, false},
      {u"\\x", K::none, false},
      {u"/x", K::none, false},
      {u"x\\y", K::none, false},
      {u"", K::none, false},
      {u"1:\\x", K::none, false},
      {u"\\\\srv\\share\\x", K::unc, true},
      {u"//srv/share", K::unc, true},
      {u"\\\\srv", K::unc, true},
      {u"\\\\?\\C:\\x", K::verbatim_drive, true},
      {u"\\\\?\\C:", K::verbatim_drive, true},
      {u"\\\\?\\UNC\\srv\\share\\x", K::verbatim_unc, true},
      {u"\\\\?\\unc\\srv\\share", K::verbatim_unc, true},
      {u"\\\\?\\Volume{0b1a}\\x", K::verbatim, true},
      {u"\\\\?\\C:/Users", K::verbatim, true},
      {u"\\\\.\\COM1", K::device, true},
      {u"\\\\.\\C:\\x", K::device, true},
      {u"//./C:/x", K::device, true},
      {u"//?/C:/x", K::device, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_prefix(c.path).kind, c.kind) << shown(c.path);
    EXPECT_EQ(is_absolute_path(c.path), c.absolute) << shown(c.path);
  }

  const PathPrefix unc = path_prefix(u"\\\\srv\\share\\x");
  EXPECT_EQ(unc.server, u"srv");
  EXPECT_EQ(unc.share, u"share");
  EXPECT_EQ(unc.length, 11u);
  const PathPrefix verbatim_unc = path_prefix(u"\\\\?\\UNC\\srv\\share\\x");
  EXPECT_EQ(verbatim_unc.server, u"srv");
  EXPECT_EQ(verbatim_unc.share, u"share");
  EXPECT_EQ(verbatim_unc.length, 17u);
  EXPECT_EQ(path_prefix(u"\\\\?\\c:\\x").drive, u'c');
  EXPECT_EQ(path_prefix(u"\\\\?\\C:/Users").name, u"C:/Users");
  EXPECT_EQ(path_prefix(u"\\\\.\\COM1\\x").name, u"COM1");
  EXPECT_TRUE(path_prefix(u"\\\\?\\C:\\x").is_verbatim());
  EXPECT_FALSE(path_prefix(u"\\\\.\\C:\\x").is_verbatim());
}

// Components written as "P:text" (prefix), "R:text" (root), "C:." (current),
// "..", or the name.
std::vector<std::string> component_texts(std::u16string_view path) {
  std::vector<std::string> out;
  for (const auto& c : path_components(path)) {
    switch (c.kind) {
      case PathComponentKind::prefix: out.push_back("P:" + shown(c.text)); break;
      case PathComponentKind::root: out.push_back("R:" + shown(c.text)); break;
      case PathComponentKind::current: out.push_back("C:" + shown(c.text)); break;
      case PathComponentKind::parent: out.push_back(".."); break;
      case PathComponentKind::normal: out.push_back(shown(c.text)); break;
    }
  }
  return out;
}

TEST(PlatformPath, Components) {
  struct Case {
    std::u16string_view path;
    std::vector<std::string> components;
  };
  const Case cases[] = {
      {u"c:/USERS/ana/./docs", {"P:c:", "R:/", "USERS", "ana", "docs"}},
      {u"C:\\a\\..\\b\\\\c\\", {"P:C:", "R:\\", "a", "..", "b", "c"}},
      {u"C:x\\y", {"P:C:", "x", "y"}},
      {u"a/./b", {"a", "b"}},
      {u"./a", {"a"}},
      {u"\\x\\\\y", {"R:\\", "x", "y"}},
      {u"\\\\srv\\share", {"P:\\\\srv\\share", "R:"}},
      {u"\\\\srv\\share\\x", {"P:\\\\srv\\share", "R:\\", "x"}},
      {u"//srv/share/x/./y", {"P://srv/share", "R:/", "x", "y"}},
      // Verbatim: only "\" separates, "." is kept.
      {u"\\\\?\\C:\\a\\.\\..\\b", {"P:\\\\?\\C:", "R:\\", "a", "C:.", "..", "b"}},
      {u"\\\\?\\C:\\a/b", {"P:\\\\?\\C:", "R:\\", "a/b"}},
      {u"\\\\?\\C:", {"P:\\\\?\\C:", "R:"}},
      {u"\\\\?\\UNC\\srv\\share\\x", {"P:\\\\?\\UNC\\srv\\share", "R:\\", "x"}},
      {u"\\\\?\\C:/Users", {"P:\\\\?\\C:/Users", "R:"}},
      {u"\\\\.\\C:\\x", {"P:\\\\.\\C:", "R:\\", "x"}},
      {u"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(component_texts(c.path), c.components) << shown(c.path);
  }
}

TEST(PlatformPath, ParentsAndFileNames) {
  struct Case {
    std::u16string_view path;
    std::optional<std::u16string_view> parent;
    std::optional<std::u16string_view> name;
  };
  const Case cases[] = {
      // Roots and shares have no parent.
      {u"C:\\", std::nullopt, std::nullopt},
      {u"C:/", std::nullopt, std::nullopt},
      {u"C:", std::nullopt, std::nullopt},
      {u"\\\\srv\\share", std::nullopt, std::nullopt},
      {u"\\\\srv\\share\\", std::nullopt, std::nullopt},
      {u"\\\\?\\C:\\", std::nullopt, std::nullopt},
      {u"\\\\?\\C:", std::nullopt, std::nullopt},
      {u"\\\\?\\UNC\\srv\\share", std::nullopt, std::nullopt},
      {u"\\\\.\\C:\\", std::nullopt, std::nullopt},
      {u"\\", std::nullopt, std::nullopt},
      {u"", std::nullopt, std::nullopt},
      // Names.
      {u"C:\\a", u"C:\\", u"a"},
      {u"C:\\a\\b.txt", u"C:\\a", u"b.txt"},
      {u"C:\\a\\b\\", u"C:\\a", u"b"},
      {u"C:\\a\\.\\b", u"C:\\a", u"b"},
      {u"C:\\a\\.", u"C:\\", u"a"},
      {u"C:\\a\\..", u"C:\\a", std::nullopt},
      {u"\\\\srv\\share\\x", u"\\\\srv\\share\\", u"x"},
      {u"\\\\?\\C:\\a", u"\\\\?\\C:\\", u"a"},
      {u"\\\\?\\C:\\a\\.", u"\\\\?\\C:\\a", std::nullopt},
      {u"\\\\?\\UNC\\srv\\share\\x", u"\\\\?\\UNC\\srv\\share\\", u"x"},
      {u"\\\\.\\C:\\x", u"\\\\.\\C:\\", u"x"},
      {u"C:x", u"C:", u"x"},
      {u"\\x", u"\\", u"x"},
      {u"x", u"", u"x"},
      {u"x\\y", u"x", u"y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(parent_path(c.path)), shown(c.parent)) << shown(c.path);
    EXPECT_EQ(shown(path_file_name(c.path)), shown(c.name)) << shown(c.path);
  }
}

TEST(PlatformPath, Joins) {
  struct Case {
    std::u16string_view base;
    std::u16string_view more;
    std::u16string_view joined;
  };
  const Case cases[] = {
      {u"C:\\a", u"b", u"C:\\a\\b"},
      {u"C:\\a\\", u"b", u"C:\\a\\b"},
      {u"C:\\a/", u"b", u"C:\\a/b"},
      {u"C:", u"b", u"C:b"},
      {u"a", u"b", u"a\\b"},
      {u"", u"b", u"b"},
      {u"C:\\a", u"", u"C:\\a\\"},
      // A root without a prefix keeps the base's prefix.
      {u"C:\\a\\b", u"\\x", u"C:\\x"},
      {u"\\\\srv\\share\\a", u"\\x", u"\\\\srv\\share\\x"},
      {u"a\\b", u"\\x", u"\\x"},
      // A prefix or an absolute path replaces.
      {u"C:\\a", u"D:\\b", u"D:\\b"},
      {u"C:\\a", u"D:b", u"D:b"},
      {u"C:\\a", u"C:b", u"C:b"},
      {u"C:\\a", u"\\\\srv\\share", u"\\\\srv\\share"},
      {u"C:\\a", u"\\\\?\\C:\\x", u"\\\\?\\C:\\x"},
      {u"\\\\?\\C:\\a", u"D:\\x", u"D:\\x"},
      // Onto a verbatim base, component by component.
      {u"\\\\?\\C:\\a", u"b/../c/./d", u"\\\\?\\C:\\a\\c\\d"},
      {u"\\\\?\\C:\\a", u"..\\..\\x", u"\\\\?\\C:\\x"},
      {u"\\\\?\\C:\\a\\b", u"\\x", u"\\\\?\\C:\\x"},
      {u"\\\\?\\C:", u"x", u"\\\\?\\C:\\x"},
      {u"\\\\?\\UNC\\srv\\share\\a", u"..\\b", u"\\\\?\\UNC\\srv\\share\\b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8(join_paths(c.base, c.more)), shown(c.joined)) << shown(c.base) << " + " << shown(c.more);
  }
}

TEST(PlatformPath, Normalisation) {
  struct Case {
    std::u16string_view path;
    std::optional<std::u16string_view> normal;
  };
  const Case cases[] = {
      {u"c:/USERS/ana/./docs", u"c:\\USERS\\ana\\docs"},
      {u"C:\\a\\\\b\\..\\c", u"C:\\a\\c"},
      {u"C:\\..\\..\\x", u"C:\\x"},
      {u"C:\\a\\b. . ", u"C:\\a\\b"},
      {u"C:\\a. \\b", u"C:\\a. \\b"},
      {u"C:\\a\\b. \\", u"C:\\a\\b. \\"},
      {u"C:\\a\\...", u"C:\\a"},
      {u"C:\\a\\b\\..", u"C:\\a"},
      {u"C:\\a\\b\\..\\", u"C:\\a\\"},
      {u"C:\\a\\.", u"C:\\a"},
      {u"C:\\", u"C:\\"},
      {u"C:/", u"C:\\"},
      {u"C:\\..", u"C:\\"},
      {u"\\\\srv\\share\\..\\x", u"\\\\srv\\share\\x"},
      {u"//srv/share/a/./b", u"\\\\srv\\share\\a\\b"},
      {u"\\\\srv\\share", u"\\\\srv\\share"},
      {u"\\\\srv\\share\\", u"\\\\srv\\share\\"},
      {u"\\\\.\\C:\\a\\..\\..\\b", u"\\\\.\\C:\\b"},
      {u"//?/C:/x/./y", u"\\\\?\\C:\\x\\y"},
      // Verbatim paths are never normalised.
      {u"\\\\?\\C:\\Users\\.\\x", u"\\\\?\\C:\\Users\\.\\x"},
      {u"\\\\?\\C:/Users", u"\\\\?\\C:/Users"},
      {u"\\\\?\\C:\\a\\b. ", u"\\\\?\\C:\\a\\b. "},
      // Not absolute: nothing.
      {u"C:x", std::nullopt},
      {u"\\x", std::nullopt},
      {u"x", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(normalize_path(c.path)), shown(c.normal)) << shown(c.path);
    if (c.normal) {
      // Normalising twice changes nothing.
      EXPECT_EQ(shown(normalize_path(*c.normal)), shown(c.normal)) << shown(c.path);
    }
  }
}

TEST(PlatformPath, FullPathNames) {
  struct Case {
    std::u16string_view path;
    std::u16string_view current;
    std::optional<std::u16string_view> full;
  };
  const std::u16string_view ana = u"C:\\Users\\Ana";
  const std::u16string_view share = u"\\\\srv\\share\\dir";
  const Case cases[] = {
      {u"x", ana, u"C:\\Users\\Ana\\x"},
      {u"..\\Bob\\.\\x", ana, u"C:\\Users\\Bob\\x"},
      {u"\\x", ana, u"C:\\x"},
      {u"/x/../y", ana, u"C:\\y"},
      {u"C:x", ana, u"C:\\Users\\Ana\\x"},
      {u"c:x", ana, u"C:\\Users\\Ana\\x"},
      {u"C:", ana, u"C:\\Users\\Ana"},
      {u"D:x", ana, u"D:\\x"},
      {u"D:", ana, u"D:\\"},
      {u"C:\\a\\..\\b", ana, u"C:\\b"},
      {u"\\\\?\\C:\\a\\..", ana, u"\\\\?\\C:\\a\\.."},
      {u"x", u"C:\\", u"C:\\x"},
      {u"\\x", share, u"\\\\srv\\share\\x"},
      {u"..\\..\\x", share, u"\\\\srv\\share\\x"},
      {u"C:x", share, u"C:\\x"},
      {u"..\\x", u"\\\\?\\C:\\a\\b", u"\\\\?\\C:\\a\\x"},
      {u"", ana, std::nullopt},
      {u"x", u"relative", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(full_path_name(c.path, c.current)), shown(c.full)) << shown(c.path) << " in " << shown(c.current);
  }
}

TEST(PlatformPath, NamesCompareBySimpleUpperCasing) {
  EXPECT_TRUE(names_equal(u"Users", u"USERS"));
  EXPECT_TRUE(names_equal(u"caf\u00e9", u"CAF\u00c9"));
  EXPECT_TRUE(names_equal(u"\u01c6", u"\u01c4"));  // dž and DŽ
  EXPECT_TRUE(names_equal(u"Stra\u00dfe", u"STRA\u00dfE"));
  // No full case folding: "ß" is not "SS", nor "ẞ".
  EXPECT_FALSE(names_equal(u"Stra\u00dfe", u"STRASSE"));
  EXPECT_FALSE(names_equal(u"\u00df", u"\u1e9e"));
  EXPECT_FALSE(names_equal(u"a", u"ab"));
  // Surrogates are kept as they are, paired or not.
  const std::u16string lone{u'a', 0xD800};
  EXPECT_TRUE(names_equal(lone, std::u16string{u'A', 0xD800}));
  EXPECT_FALSE(names_equal(lone, std::u16string{u'A', 0xD801}));
  EXPECT_EQ(upcase_name(u"docs\U0001F600"), u"DOCS\U0001F600");
  EXPECT_EQ(upcase_unit(0xDC00), 0xDC00);
}

TEST(PlatformPath, ValidFileNames) {
  EXPECT_TRUE(is_valid_file_name(u"a"));
  EXPECT_TRUE(is_valid_file_name(u" a."));
  EXPECT_TRUE(is_valid_file_name(u"..."));
  EXPECT_TRUE(is_valid_file_name(std::u16string(255, u'a')));
  EXPECT_FALSE(is_valid_file_name(std::u16string(256, u'a')));
  EXPECT_FALSE(is_valid_file_name(u""));
  EXPECT_FALSE(is_valid_file_name(u"."));
  EXPECT_FALSE(is_valid_file_name(u".."));
  for (const char16_t c : std::u16string_view(u"<>:\"/\\|?*\x01\x1f")) {
    EXPECT_FALSE(is_valid_file_name(std::u16string{u'a', c})) << static_cast<int>(c);
  }
  EXPECT_FALSE(is_valid_file_name(std::u16string(u"a\0b", 3)));
}

// Hostile text costs its length and nothing more: no recursion, no blow-up.
TEST(PlatformPath, HostileTextIsLinear) {
  std::u16string many = u"C:";
  for (int i = 0; i < 200000; ++i) many += u"\\a";
  EXPECT_EQ(path_components(many).size(), 200002u);
  EXPECT_EQ(parent_path(many)->size(), many.size() - 2);
  std::u16string up = u"C:\\x";
  for (int i = 0; i < 200000; ++i) up += u"\\..";
  EXPECT_EQ(*normalize_path(up), u"C:\\");
  std::u16string separators(300000, u'/');
  EXPECT_TRUE(is_absolute_path(separators));  // a UNC path with empty names
  (void)normalize_path(separators);
  (void)full_path_name(std::u16string(300000, u'.'), u"C:\\");
  const std::u16string nuls(1000, u'\0');
  EXPECT_EQ(path_components(nuls).size(), 1u);
  EXPECT_FALSE(is_absolute_path(nuls));
}

}  // namespace
}  // namespace zor::platform
