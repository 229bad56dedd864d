#include "infra/device-agent/shared/mime.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>
#include <tuple>

#include "common/utf8.h"

namespace zor::infra::device_agent::shared {

namespace {

constexpr std::string_view kUnknown = "application/octet-stream";

struct BuiltIn {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<BuiltIn, 149> kBuiltIn{{
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".doc", "application/msword"},
    {".dot", "application/msword"},
    {".wiz", "application/msword"},
    {".nq", "application/n-quads"},
    {".nt", "application/n-triples"},
    {".bin", "application/octet-stream"},
    {".a", "application/octet-stream"},
    {".dll", "application/octet-stream"},
    {".exe", "application/octet-stream"},
    {".o", "application/octet-stream"},
    {".obj", "application/octet-stream"},
    {".so", "application/octet-stream"},
    {".oda", "application/oda"},
    {".pdf", "application/pdf"},
    {".p7c", "application/pkcs7-mime"},
    {".ps", "application/postscript"},
    {".ai", "application/postscript"},
    {".eps", "application/postscript"},
    {".trig", "application/trig"},
    {".m3u", "application/vnd.apple.mpegurl"},
    {".m3u8", "application/vnd.apple.mpegurl"},
    {".xls", "application/vnd.ms-excel"},
    {".xlb", "application/vnd.ms-excel"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pot", "application/vnd.ms-powerpoint"},
    {".ppa", "application/vnd.ms-powerpoint"},
    {".pps", "application/vnd.ms-powerpoint"},
    {".pwz", "application/vnd.ms-powerpoint"},
    {".wasm", "application/wasm"},
    {".bcpio", "application/x-bcpio"},
    {".cpio", "application/x-cpio"},
    {".csh", "application/x-csh"},
    {".dvi", "application/x-dvi"},
    {".gtar", "application/x-gtar"},
    {".hdf", "application/x-hdf"},
    {".h5", "application/x-hdf5"},
    {".latex", "application/x-latex"},
    {".mif", "application/x-mif"},
    {".cdf", "application/x-netcdf"},
    {".nc", "application/x-netcdf"},
    {".p12", "application/x-pkcs12"},
    {".pfx", "application/x-pkcs12"},
    {".ram", "application/x-pn-realaudio"},
    {".pyc", "application/x-python-code"},
    {".pyo", "application/x-python-code"},
    {".sh", "application/x-sh"},
    {".shar", "application/x-shar"},
    {".swf", "application/x-shockwave-flash"},
    {".sv4cpio", "application/x-sv4cpio"},
    {".sv4crc", "application/x-sv4crc"},
    {".tar", "application/x-tar"},
    {".tcl", "application/x-tcl"},
    {".tex", "application/x-tex"},
    {".texi", "application/x-texinfo"},
    {".texinfo", "application/x-texinfo"},
    {".roff", "application/x-troff"},
    {".t", "application/x-troff"},
    {".tr", "application/x-troff"},
    {".man", "application/x-troff-man"},
    {".me", "application/x-troff-me"},
    {".ms", "application/x-troff-ms"},
    {".ustar", "application/x-ustar"},
    {".src", "application/x-wais-source"},
    {".xsl", "application/xml"},
    {".rdf", "application/xml"},
    {".wsdl", "application/xml"},
    {".xpdl", "application/xml"},
    {".zip", "application/zip"},
    {".3gp", "audio/3gpp"},
    {".3gpp", "audio/3gpp"},
    {".3g2", "audio/3gpp2"},
    {".3gpp2", "audio/3gpp2"},
    {".aac", "audio/aac"},
    {".adts", "audio/aac"},
    {".loas", "audio/aac"},
    {".ass", "audio/aac"},
    {".au", "audio/basic"},
    {".snd", "audio/basic"},
    {".mp3", "audio/mpeg"},
    {".mp2", "audio/mpeg"},
    {".opus", "audio/opus"},
    {".aif", "audio/x-aiff"},
    {".aifc", "audio/x-aiff"},
    {".aiff", "audio/x-aiff"},
    {".ra", "audio/x-pn-realaudio"},
    {".wav", "audio/x-wav"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".gif", "image/gif"},
    {".ief", "image/ief"},
    {".jpg", "image/jpeg"},
    {".jpe", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".heic", "image/heic"},
    {".heif", "image/heif"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".tiff", "image/tiff"},
    {".tif", "image/tiff"},
    {".ico", "image/vnd.microsoft.icon"},
    {".ras", "image/x-cmu-raster"},
    {".pnm", "image/x-portable-anymap"},
    {".pbm", "image/x-portable-bitmap"},
    {".pgm", "image/x-portable-graymap"},
    {".ppm", "image/x-portable-pixmap"},
    {".rgb", "image/x-rgb"},
    {".xbm", "image/x-xbitmap"},
    {".xpm", "image/x-xpixmap"},
    {".xwd", "image/x-xwindowdump"},
    {".eml", "message/rfc822"},
    {".mht", "message/rfc822"},
    {".mhtml", "message/rfc822"},
    {".nws", "message/rfc822"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".html", "text/html"},
    {".htm", "text/html"},
    {".n3", "text/n3"},
    {".txt", "text/plain"},
    {".bat", "text/plain"},
    {".c", "text/plain"},
    {".h", "text/plain"},
    {".ksh", "text/plain"},
    {".pl", "text/plain"},
    {".srt", "text/plain"},
    {".rtx", "text/richtext"},
    {".tsv", "text/tab-separated-values"},
    {".vtt", "text/vtt"},
    {".py", "text/x-python"},
    {".etx", "text/x-setext"},
    {".sgm", "text/x-sgml"},
    {".sgml", "text/x-sgml"},
    {".vcf", "text/x-vcard"},
    {".xml", "text/xml"},
    {".mp4", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".m1v", "video/mpeg"},
    {".mpa", "video/mpeg"},
    {".mpe", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".mov", "video/quicktime"},
    {".qt", "video/quicktime"},
    {".webm", "video/webm"},
    {".avi", "video/x-msvideo"},
    {".movie", "video/x-sgi-movie"},
}};

// Suffixes that stand for two extensions, matched lower-cased.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSuffixRewrites{{
    {".svgz", ".svg.gz"},
    {".tgz", ".tar.gz"},
    {".taz", ".tar.gz"},
    {".tz", ".tar.gz"},
    {".tbz2", ".tar.bz2"},
    {".txz", ".tar.xz"},
}};

// Compression suffixes, matched exactly.
constexpr std::array<std::string_view, 5> kCompression{".gz", ".Z", ".bz2", ".xz", ".br"};

// Schemes whose paths may carry ";" parameters.
constexpr std::array<std::string_view, 15> kParameterSchemes{
    "ftp", "hdl", "prospero", "http", "imap", "https", "shttp", "rtsp",
    "rtsps", "rtspu", "sip", "sips", "mms", "sftp", "tel"};

bool scheme_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool scheme_digit(char c) { return c >= '0' && c <= '9'; }

// Full Unicode lower case; ASCII text (nearly every extension) skips ICU.
std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// A lower-cased name held on the stack when it is ASCII and short (every
// extension and scheme a lookup meets in practice), else in a string.
class LoweredName {
 public:
  explicit LoweredName(std::string_view text) { assign(text); }

  void assign(std::string_view text) {
    if (text.size() <= inline_.size() &&
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        inline_[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
      view_ = std::string_view(inline_.data(), text.size());
      return;
    }
    spilled_ = unicode_lower(text);
    view_ = spilled_;
  }

  std::string_view view() const { return view_; }

 private:
  std::array<char, 64> inline_;
  std::string spilled_;
  std::string_view view_;
};

// The words of a media-type file's line: split at Unicode White_Space and
// U+001C to U+001F (the text is valid UTF-8).
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(line.size());
  while (at < length) {
    const std::int32_t begin = at;
    UChar32 cp = 0;
    U8_NEXT(line.data(), at, length, cp);
    const bool space = cp >= 0 && (is_unicode_white_space(static_cast<char32_t>(cp)) || (cp >= 0x1C && cp <= 0x1F));
    if (space) {
      if (start != std::string_view::npos) {
        words.push_back(line.substr(start, static_cast<std::size_t>(begin) - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = static_cast<std::size_t>(begin);
    }
  }
  if (start != std::string_view::npos) words.push_back(line.substr(start));
  return words;
}

bool is_utf8_text(std::string_view text) {
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (at < length) {
    UChar32 cp = 0;
    U8_NEXT(text.data(), at, length, cp);
    if (cp < 0) return false;
  }
  return true;
}

// The extension and the stem of split_extension, as views of `path`.
// One pass back from the end: the last "." of the last name, then anything
// but a "." before it in that name; a "/" first ends the name.
std::pair<std::string_view, std::string_view> extension_split(std::string_view path) {
  std::size_t dot = std::string_view::npos;
  for (std::size_t i = path.size(); i-- > 0;) {
    const char c = path[i];
    if (c == '/') break;
    if (dot == std::string_view::npos) {
      if (c == '.') dot = i;
    } else if (c != '.') {
      return {path.substr(0, dot), path.substr(dot)};
    }
  }
  return {path, std::string_view()};
}

std::string_view type_of_path(const MediaTypeTable& table, std::string_view path) {
  auto [stem, extension] = extension_split(path);
  LoweredName lowered(extension);
  // A rewritten name lives here (on the stack while it is short); each
  // rewrite makes the text longer by at most a few bytes and ends in a suffix
  // that is no rewrite, so this loop runs at most once or twice.
  std::array<std::array<char, 256>, 2> buffers;
  std::size_t next_buffer = 0;
  std::string rewritten;
  while (true) {
    const auto* rewrite = std::find_if(kSuffixRewrites.begin(), kSuffixRewrites.end(),
                                       [&](const auto& entry) { return entry.first == lowered.view(); });
    if (rewrite == kSuffixRewrites.end()) break;
    const std::size_t size = stem.size() + rewrite->second.size();
    std::string_view joined;
    if (size <= buffers[0].size()) {
      // The stem may lie in the other buffer: write into the one it is not in.
      char* out = buffers[next_buffer].data();
      next_buffer ^= 1U;
      std::copy(stem.begin(), stem.end(), out);
      std::copy(rewrite->second.begin(), rewrite->second.end(), out + stem.size());
      joined = std::string_view(out, size);
    } else {
      std::string next;
      next.reserve(size);
      next.append(stem).append(rewrite->second);
      rewritten = std::move(next);
      joined = rewritten;
    }
    std::tie(stem, extension) = extension_split(joined);
    lowered.assign(extension);
  }
  if (std::find(kCompression.begin(), kCompression.end(), extension) != kCompression.end()) {
    extension = extension_split(stem).second;
    lowered.assign(extension);
  }
  if (extension.empty()) return kUnknown;
  const std::string* found = table.find(lowered.view());
  return found == nullptr ? kUnknown : std::string_view(*found);
}

}  // namespace

const std::vector<std::string>& media_type_files() {
  static const std::vector<std::string> files{
      "/etc/mime.types",
      "/etc/httpd/mime.types",
      "/etc/httpd/conf/mime.types",
      "/etc/apache/mime.types",
      "/etc/apache2/mime.types",
      "/usr/local/etc/httpd/conf/mime.types",
      "/usr/local/lib/netscape/mime.types",
      "/usr/local/etc/httpd/conf/mime.types",
      "/usr/local/etc/mime.types",
  };
  return files;
}

MediaTypeTable::MediaTypeTable(const PathHost& host, const std::vector<std::string>& files) {
  entries_.reserve(512);
  for (const auto& [extension, type] : kBuiltIn) {
    entries_.emplace(std::string(extension), std::string(type));
  }
  for (const std::string& file : files) {
    // One byte past the bound tells a longer file from one of that size.
    auto text = host.read_file(file, kMaxMediaTypeFileBytes + 1);
    if (!text || text->size() > kMaxMediaTypeFileBytes || !is_utf8_text(*text)) continue;
    add_file_text(*text);
  }
}

const std::string* MediaTypeTable::find(std::string_view extension) const {
  const auto it = entries_.find(extension);
  return it == entries_.end() ? nullptr : &it->second;
}

void MediaTypeTable::add_file_text(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::vector<std::string_view> words = words_of(line);
    const auto comment = std::find_if(words.begin(), words.end(), [](std::string_view w) { return w.front() == '#'; });
    words.erase(comment, words.end());
    if (words.empty()) continue;
    for (std::size_t i = 1; i < words.size(); ++i) {
      std::string key = ".";
      key.append(words[i]);
      entries_.insert_or_assign(std::move(key), std::string(words[0]));
    }
  }
}

std::pair<std::string, std::string> split_extension(std::string_view path) {
  const auto [stem, extension] = extension_split(path);
  return {std::string(stem), std::string(extension)};
}

std::string guess_mime_type(const MediaTypeTable& table, std::string_view name) {
  // The URL split works on a copy without leading C0 controls and spaces,
  // and without tabs and line breaks anywhere.
  // Most names need neither: the copy is made only when one is there.
  std::size_t begin = 0;
  while (begin < name.size() && static_cast<unsigned char>(name[begin]) <= 0x20) ++begin;
  std::string cleaned;
  std::string_view url = name.substr(begin);
  // One pass over the bytes (find_first_of asks memchr once a byte).
  if (std::any_of(url.begin(), url.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; })) {
    cleaned.reserve(url.size());
    for (const char c : url) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    url = cleaned;
  }
  LoweredName lowered_scheme{std::string_view()};
  const std::size_t colon = url.find(':');
  if (colon != std::string::npos && colon > 0 && scheme_letter(url[0])) {
    bool ok = true;
    for (std::size_t i = 0; i < colon && ok; ++i) {
      const char c = url[i];
      ok = scheme_letter(c) || scheme_digit(c) || c == '+' || c == '-' || c == '.';
    }
    if (ok) lowered_scheme.assign(url.substr(0, colon));
  }
  const std::string_view scheme = lowered_scheme.view();
  if (scheme.size() <= 1) return std::string(type_of_path(table, name));

  std::string_view rest = url.substr(colon + 1);
  if (rest.starts_with("//")) {
    // A loop rather than find_first_of, which asks memchr once a byte.
    std::size_t end = 2;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#') ++end;
    rest = end == rest.size() ? std::string_view() : rest.substr(end);
  }
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  if (std::find(kParameterSchemes.begin(), kParameterSchemes.end(), scheme) != kParameterSchemes.end() &&
      rest.find(';') != std::string_view::npos) {
    const std::size_t slash = rest.rfind('/');
    if (slash == std::string_view::npos) {
      rest = rest.substr(0, rest.find(';'));
    } else if (const std::size_t semi = rest.find(';', slash); semi != std::string_view::npos) {
      rest = rest.substr(0, semi);
    }
  }
  if (scheme == "data") {
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return std::string(kUnknown);
    const std::size_t semi = rest.substr(0, comma).find(';');
    const std::string_view candidate = rest.substr(0, semi == std::string_view::npos ? comma : semi);
    if (candidate.find('=') != std::string_view::npos || candidate.find('/') == std::string_view::npos) {
      return "text/plain";
    }
    return std::string(candidate);
  }
  return std::string(type_of_path(table, rest));
}

std::string guess_mime_type(std::string_view name) {
  static std::once_flag once;
  static const MediaTypeTable* table = nullptr;
  std::call_once(once, [] { table = new MediaTypeTable(host_paths(), media_type_files()); });  // NOLINT(cppcoreguidelines-owning-memory)
  return guess_mime_type(*table, name);
}

}  // namespace zor::infra::device_agent::shared
