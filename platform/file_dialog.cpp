#include "platform/file_dialog.h"

#include <cctype>

#include "platform/platform.h"
#include "platform/text.h"

namespace zor::platform {

namespace {

class NoFileDialog final : public FileDialog {
 public:
  void open_file(OpenFileDialog, DialogReply) override {}
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  if (!is_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

FileDialog& no_file_dialog() {
  static NoFileDialog dialog;
  return dialog;
}

FileDialog& Platform::file_dialog() { return no_file_dialog(); }

void FileDialog::show_message(MessageDialog, std::function<void(MessageAnswer)> reply) {
  if (reply) reply(MessageAnswer::none);
}

std::optional<std::u16string> path_from_file_url(std::string_view url) {
  constexpr std::size_t kMaxUrlBytes = 32767;
  if (url.size() > kMaxUrlBytes) return std::nullopt;
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t slash = rest.find('/');
  std::string host(rest.substr(0, slash));
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);

  std::vector<std::string> segments;
  while (true) {
    const std::size_t next = path.find('/');
    auto decoded = percent_decode(path.substr(0, next));
    if (!decoded) return std::nullopt;
    if (decoded->find_first_of(std::string_view("\\/\0", 3)) != std::string::npos) return std::nullopt;
    segments.push_back(std::move(*decoded));
    if (next == std::string_view::npos) break;
    path.remove_prefix(next + 1);
  }

  std::string out;
  if (!host.empty() && host != "localhost") {
    // A network share: \\server\share\...
    if (host.find_first_of("\\%") != std::string::npos) return std::nullopt;
    out = "\\\\" + host;
    for (const auto& segment : segments) out += "\\" + segment;
  } else {
    const std::string& drive = segments.front();
    if (drive.size() != 2 || !std::isalpha(static_cast<unsigned char>(drive[0])) || (drive[1] != ':' && drive[1] != '|')) {
      return std::nullopt;
    }
    out = std::string(1, drive[0]) + ":";
    if (segments.size() == 1) out += "\\";
    for (std::size_t i = 1; i < segments.size(); ++i) out += "\\" + segments[i];
  }
  return utf8_to_utf16(out);
}

}  // namespace zor::platform
