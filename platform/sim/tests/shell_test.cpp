#include "platform/sim/shell.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/sim/desktop.h"
#include "platform/text.h"
#include "tests/tools/shell_link_writer.h"

namespace zor::platform::sim {
namespace {

std::unique_ptr<SimDesktop> shell_desktop(const Json& fixture) {
  auto loaded = SimDesktop::from_json(fixture);
  EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error());
  return loaded ? std::move(*loaded) : std::make_unique<SimDesktop>();
}

Json link_volume(const std::string& bytes) {
  return Json{{"volume",
               {{"drives", Json::array({Json{{"letter", "C"}}})},
                {"entries", Json::array({Json{{"path", "C:\\Links"}, {"kind", "directory"}},
                                         Json{{"path", "C:\\Links\\app.lnk"},
                                              {"kind", "file"},
                                              {"content_hex", test_tools::shell_link_hex(bytes)}},
                                         Json{{"path", "C:\\Links\\to-app.lnk"},
                                              {"kind", "file_symlink"},
                                              {"target", "app.lnk"}},
                                         Json{{"path", "C:\\Links\\junk.lnk"}, {"kind", "file"}, {"content", "junk"}}})}}}};
}

// Runs `body` on a thread of its own inside a single-threaded apartment.
template <class Body>
void in_apartment(Platform& platform, Body body) {
  std::thread([&] {
    ASSERT_FALSE(platform.accessibility().initialize_com(Apartment::single_threaded).failed());
    body();
    platform.accessibility().uninitialize_com();
  }).join();
}

TEST(SimShellLink, ReadsAWrittenShortcut) {
  const std::string bytes =
      test_tools::write_shell_link({.target = u"C:\\Program Files\\\u00c9diteur\\app.exe", .arguments = u" -x  "});
  auto desktop = shell_desktop(link_volume(bytes));
  // Outside every apartment there is no shell link.
  std::thread([&] {
    const auto refused = desktop->shell().create_shell_link();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().value, hresult::co_not_initialized);
  }).join();
  in_apartment(*desktop, [&] {
    auto link = desktop->shell().create_shell_link();
    ASSERT_TRUE(link && *link);
    EXPECT_EQ((*link)->path(261), std::u16string());  // nothing loaded yet
    EXPECT_FALSE((*link)->query_persist_file().failed());
    ASSERT_FALSE((*link)->load(u"C:\\Links\\to-app.lnk", stgm_read).failed());  // through the link
    EXPECT_EQ((*link)->path(261), std::u16string(u"C:\\Program Files\\\u00c9diteur\\app.exe"));
    EXPECT_EQ((*link)->path(6), std::u16string(u"C:\\Pr"));
    EXPECT_EQ((*link)->arguments(1025), std::u16string(u" -x  "));
    EXPECT_EQ((*link)->load(u"C:\\Links\\missing.lnk", stgm_read).value,
              hresult_from_os_error(os_error::file_not_found).value);
    EXPECT_EQ((*link)->load(u"C:\\Links\\junk.lnk", stgm_read).value, hresult::fail);
    EXPECT_EQ((*link)->load(u"C:\\Links", stgm_read).value, hresult_from_os_error(os_error::invalid_function).value);
  });
  EXPECT_EQ(desktop->open_handles(), 0u);
}

TEST(SimShellLink, ParserStaysInsideTheBytes) {
  const std::string bytes = test_tools::write_shell_link({.target = u"C:\\a.exe", .arguments = u"--b"});
  ASSERT_EQ(parse_shell_link(bytes), (ShellLinkContents{u"C:\\a.exe", u"--b"}));
  // Every shorter prefix is refused or read without its tail, never past it.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    const auto parsed = parse_shell_link(std::string_view(bytes).substr(0, size));
    if (parsed) {
      EXPECT_EQ(parsed->target, u"C:\\a.exe") << size;
    }
  }
  // Offsets and counts that point past the end.
  std::string broken = bytes;
  broken[0x4C] = '\xFF';  // LinkInfo size
  broken[0x4D] = '\xFF';
  EXPECT_EQ(parse_shell_link(broken), std::nullopt);
  broken = bytes;
  broken[0x4C + 0x10] = '\x7F';  // the local base path's offset
  EXPECT_EQ(parse_shell_link(broken), std::nullopt);
  broken = bytes;
  broken[4] = '\x02';  // another class
  EXPECT_EQ(parse_shell_link(broken), std::nullopt);
  // An address shortcut: an id list, no local path.
  EXPECT_EQ(parse_shell_link(test_tools::write_shell_link({.link_info = false})), (ShellLinkContents{}));
}

TEST(SimFixtureVolume, FileBytesAndWriteTimes) {
  const auto volume = [](const Json& entry) {
    return Json{{"volume", {{"drives", Json::array({Json{{"letter", "C"}}})}, {"entries", Json::array({entry})}}}};
  };
  auto desktop = shell_desktop(volume(Json{{"path", "C:\\b.bin"}, {"kind", "file"}, {"content_hex", "00ff 4C\n0a"}}));
  EXPECT_EQ(desktop->file_content(u"C:\\b.bin"), std::optional<std::string>(std::string("\x00\xff\x4c\x0a", 4)));
  for (const Json& refused : {Json{{"path", "C:\\b"}, {"kind", "file"}, {"content_hex", "0f0"}},
                              Json{{"path", "C:\\b"}, {"kind", "file"}, {"content_hex", "zz"}},
                              Json{{"path", "C:\\b"}, {"kind", "directory"}, {"content_hex", "00"}},
                              Json{{"path", "C:\\b"}, {"kind", "file"}, {"content", "a"}, {"content_hex", "00"}},
                              Json{{"path", "C:\\b"}, {"kind", "file"}, {"last_write", {{"error", 0}}}},
                              Json{{"path", "C:\\b"}, {"kind", "file"}, {"last_write", -1}}}) {
    EXPECT_FALSE(SimDesktop::from_json(volume(refused))) << refused.dump();
  }
}

TEST(SimSystem, EnvironmentVariables) {
  auto desktop = shell_desktop(Json{{"environment", Json::array({Json{{"name", "APPDATA"}, {"value", "C:\\R"}},
                                                                 Json{{"name", "Odd"}, {"value_units", {0xDC00}}}})}});
  EXPECT_EQ(desktop->system().environment_variable(u"appdata"), std::u16string(u"C:\\R"));
  EXPECT_EQ(desktop->system().environment_variable(u"Odd"), std::u16string(1, char16_t{0xDC00}));
  const auto unset = desktop->system().environment_variable(u"ProgramData");
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().code, os_error::envvar_not_found);
  EXPECT_EQ(desktop->errors().last_error(), os_error::envvar_not_found);
  for (const char* refused : {R"({"environment": [{"name": "A", "value": "1"}, {"name": "a", "value": "2"}]})",
                              R"({"environment": [{"name": "A=B", "value": "1"}]})",
                              R"({"environment": [{"name": "A"}]})",
                              R"({"environment": [{"name": "A", "value": "1", "extra": 1}]})"}) {
    EXPECT_FALSE(SimDesktop::from_text(refused)) << refused;
  }
}

// DWORD values of the registry as RegGetValueW answers them: names ignore
// case, a missing value and a value of another type fail with their codes
// and leave the last error alone; the fixture refuses what the registry
// could not hold.
TEST(SimSystem, RegistryDwords) {
  auto desktop = shell_desktop(Json{{"registry", Json::array({
      Json{{"key", "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"},
           {"value", "AppsUseLightTheme"}, {"dword", 0}},
      Json{{"key", "HKEY_LOCAL_MACHINE\\Software\\Vorn"}, {"value", "Mode"}, {"text", "on"}},
      Json{{"key", "HKEY_LOCAL_MACHINE\\Software\\Vorn"}, {"value", ""}, {"dword", 4294967295u}}})}});
  ASSERT_NE(desktop, nullptr);
  auto& system = desktop->system();
  constexpr std::u16string_view kPersonalize = u"software\\microsoft\\windows\\currentversion\\themes\\personalize";
  desktop->errors().set_last_error(7);
  EXPECT_EQ(system.registry_dword(RegistryRoot::current_user, kPersonalize, u"appsuselighttheme"), 0u);
  EXPECT_EQ(system.registry_dword(RegistryRoot::local_machine, u"Software\\Vorn", u""), 4294967295u);
  struct Row {
    RegistryRoot root;
    std::u16string_view key, value;
    std::uint32_t code;
  };
  for (const Row& row : {Row{RegistryRoot::local_machine, kPersonalize, u"AppsUseLightTheme", os_error::file_not_found},
                         Row{RegistryRoot::current_user, kPersonalize, u"SystemUsesLightTheme", os_error::file_not_found},
                         Row{RegistryRoot::local_machine, u"Software\\Vorn", u"Mode", os_error::unsupported_type}}) {
    EXPECT_EQ(system.registry_dword(row.root, row.key, row.value), std::unexpected(OsError{row.code}));
  }
  EXPECT_EQ(desktop->errors().last_error(), 7u);
  // Set and removed while the desktop runs.
  desktop->set_registry_dword(RegistryRoot::current_user, kPersonalize, u"AppsUseLightTheme", 1);
  EXPECT_EQ(system.registry_dword(RegistryRoot::current_user, kPersonalize, u"AppsUseLightTheme"), 1u);
  desktop->set_registry_dword(RegistryRoot::current_user, kPersonalize, u"AppsUseLightTheme", std::nullopt);
  EXPECT_EQ(system.registry_dword(RegistryRoot::current_user, kPersonalize, u"AppsUseLightTheme"),
            std::unexpected(OsError{os_error::file_not_found}));
  for (const char* refused : {
           R"({"registry": [{"key": "HKEY_USERS\\S", "value": "A", "dword": 1}]})",
           R"({"registry": [{"key": "HKEY_CURRENT_USER\\", "value": "A", "dword": 1}]})",
           R"({"registry": [{"key": "HKEY_CURRENT_USER\\A\\\\B", "value": "A", "dword": 1}]})",
           R"({"registry": [{"key": "HKEY_CURRENT_USER\\A", "value": "A", "dword": -1}]})",
           R"({"registry": [{"key": "HKEY_CURRENT_USER\\A", "value": "A", "dword": 4294967296}]})",
           R"({"registry": [{"key": "HKEY_CURRENT_USER\\A", "value": "A"}]})",
           R"({"registry": [{"key": "HKEY_CURRENT_USER\\A", "value": "A", "dword": 1, "text": "x"}]})",
           R"({"registry": [{"key": "HKEY_CURRENT_USER\\A", "value": "v", "dword": 1},
                            {"key": "HKEY_CURRENT_USER\\a", "value": "V", "dword": 2}]})"}) {
    EXPECT_FALSE(SimDesktop::from_text(refused)) << refused;
  }
  std::string long_name(256, 'k');
  EXPECT_FALSE(SimDesktop::from_json(Json{{"registry", Json::array({Json{
      {"key", "HKEY_CURRENT_USER\\" + long_name}, {"value", "A"}, {"dword", 1}}})}}));
  Json many = Json::array();
  for (int i = 0; i < 257; ++i) many.push_back(Json{{"key", "HKEY_CURRENT_USER\\A"}, {"value", std::to_string(i)}, {"dword", 1}});
  EXPECT_FALSE(SimDesktop::from_json(Json{{"registry", many}}));
}

TEST(SimProcesses, PackageIdentities) {
  auto desktop = shell_desktop(Json::parse(R"({"processes": [
    {"pid": 10, "image": "C:\\a.exe"},
    {"pid": 20, "image": "C:\\b.exe", "package_family_name": "Pkg_8w"},
    {"pid": 30, "image": "C:\\c.exe", "package_family_name": "Pkg_8w", "aumid": "Pkg_8w!App"}
  ]})"));
  auto& processes = desktop->processes();
  const auto open = [&](ProcessId pid, std::uint32_t access = process_access::query_limited_information) {
    return *processes.open_process(pid, access);
  };
  const auto plain = open(10);
  EXPECT_EQ(processes.package_family_name(plain, 128), (PackageIdentityAnswer{os_error::appmodel_no_package, {}}));
  EXPECT_EQ(processes.application_user_model_id(plain, 256),
            (PackageIdentityAnswer{os_error::appmodel_no_package, {}}));
  const auto no_app = open(20);
  EXPECT_EQ(processes.package_family_name(no_app, 128), (PackageIdentityAnswer{0, u"Pkg_8w"}));
  EXPECT_EQ(processes.application_user_model_id(no_app, 256),
            (PackageIdentityAnswer{os_error::appmodel_no_application, {}}));
  const auto app = open(30);
  EXPECT_EQ(processes.application_user_model_id(app, 256), (PackageIdentityAnswer{0, u"Pkg_8w!App"}));
  EXPECT_EQ(processes.application_user_model_id(app, 11), (PackageIdentityAnswer{0, u"Pkg_8w!App"}));
  EXPECT_EQ(processes.application_user_model_id(app, 10),
            (PackageIdentityAnswer{os_error::insufficient_buffer, {}}));
  const auto rightless = open(30, process_access::synchronize);
  EXPECT_EQ(processes.package_family_name(rightless, 128).result, os_error::access_denied);
  for (const auto handle : {plain, no_app, app, rightless}) ASSERT_TRUE(processes.close_handle(handle));
  EXPECT_EQ(processes.package_family_name(app, 128).result, os_error::invalid_handle);
  EXPECT_FALSE(SimDesktop::from_text(R"({"processes": [{"pid": 1, "image": "C:\\a.exe", "aumid": "A!B"}]})"));
}

}  // namespace
}  // namespace zor::platform::sim
