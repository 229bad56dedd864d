#include "infra/device-agent/shared/moves.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/base64.h"
#include "infra/device-agent/shared/mime.h"
#include "infra/device-agent/shared/pathx.h"
#include "infra/device-agent/shared/py.h"
#include "infra/device-agent/shared/py_args.h"
#include "infra/device-agent/shared/pyfs.h"
#include "infra/device-agent/shared/views.h"

namespace zor::infra::device_agent::shared {

namespace {

constexpr std::int64_t kDefaultSide = 1568;
constexpr std::int64_t kDefaultPdfMax = 10'000'000;
constexpr std::string_view kPartSuffix = ".vorn-part";
constexpr std::string_view kPictureLine =
    "This kind of picture can't be shown here; open it on the computer to look at it.";
constexpr std::string_view kTooBigLine = "It's too big to read here; open it on the computer to read it.";
constexpr std::string_view kUnreadableLine = "It can't be read here; open it on the computer to work with it.";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// The path of a move: required, expanded and made absolute from the home
// folder, resolved as the owner's check resolves it, kept to the home folder.
std::expected<std::string, AgentError> move_path_arg(const MoveAccess& access, const Json& body) {
  const auto member = py_args_get(body, "path");
  if (!member) return std::unexpected(member.error());
  auto path = require_path_arg(access.files.paths, access.files.home, *member);
  if (!path) return std::unexpected(std::move(path.error()));
  std::string resolved = pathx_canonical(access.files.paths, *path);
  if (!path_inside_folder(resolved, access.files.home_resolved)) {
    return std::unexpected(AgentError::bad_request(resolved + " is outside the home folder"));
  }
  return resolved;
}

// The home refusal of a move, naming the path it resolved.
AgentError outside_home(std::string_view resolved) {
  return AgentError::bad_request(std::string(resolved) + " is outside the home folder");
}

// The decision on what the file system opened, on its real path.
std::expected<void, AgentError> decide_move_open(const MoveAccess& access, std::string_view decided,
                                                 std::string_view real) {
  return files_decide_opened(access.files, real, outside_home(decided));
}

// The file at `path` opened for reading and decided on, and its metadata
// as read through the handle (a folder refused).
struct OpenedFile {
  OpenedEntry entry;
  PathHost::Metadata data;
};
std::expected<OpenedFile, AgentError> open_move_file(const MoveAccess& access, const std::string& path,
                                                     std::string_view folder_refusal) {
  const PathHost& host = access.files.paths;
  auto handle = host.open_for_reading(path);
  if (!handle) return std::unexpected(py_error_from_io(handle.error(), path));
  OpenedFile file{{HeldHandle(host, *handle), std::string()}, {}};
  auto real = host.real_path_of(file.entry.handle.get());
  if (!real) return std::unexpected(py_error_from_io(real.error(), path));
  if (auto decided = decide_move_open(access, path, *real); !decided) return std::unexpected(std::move(decided.error()));
  file.entry.real_path = std::move(*real);
  auto data = host.metadata_of(file.entry.handle.get());
  if (!data) return std::unexpected(py_error_from_io(data.error(), path));
  if (data->is_folder) return std::unexpected(AgentError::bad_request(path + std::string(folder_refusal)));
  file.data = *data;
  return file;
}

// At most `limit` bytes of an opened file from its start.
std::expected<std::string, AgentError> read_opened(const MoveAccess& access, const OpenedFile& file,
                                                   const std::string& path, std::size_t limit) {
  const PathHost& host = access.files.paths;
  auto bytes = host.read_up_to(file.entry.handle.get(), limit);
  if (!bytes) return std::unexpected(py_error_from_io(bytes.error(), path));
  return std::move(*bytes);
}

// An optional integer argument: absent or null is the default, below 1 is 0.
std::expected<std::int64_t, AgentError> count_arg(const Json& body, std::string_view name, std::int64_t fallback) {
  const auto member = py_args_get(body, name);
  if (!member) return std::unexpected(member.error());
  if (*member == nullptr || (*member)->is_null()) return fallback;
  const auto number = py_int_from_value(**member);
  if (!number) return std::unexpected(number.error());
  return *number < 1 ? 0 : *number;
}

// The first `limit` characters of a valid UTF-8 text and whether more
// followed.
std::pair<std::string, bool> first_characters(std::string_view text, std::int64_t limit) {
  std::int64_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) return {std::string(text.substr(0, i)), true};
    ++count;
  }
  return {std::string(text), false};
}

Json view_head(const std::string& path, const std::string& type, std::uint64_t size, std::string_view as) {
  Json answer = Json::object();
  answer["path"] = path;
  answer["name"] = file_display_name(path);
  answer["mediaType"] = type;
  answer["bytes"] = size;
  answer["as"] = as;
  return answer;
}

Json view_line(const std::string& path, const std::string& type, std::uint64_t size, std::string_view why) {
  Json answer = view_head(path, type, size, "line");
  answer["why"] = why;
  return answer;
}

void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasy {
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  CurlEasy() {
    curl_once();
    handle = curl_easy_init();
  }
  ~CurlEasy() {
    curl_slist_free_all(headers);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;
  bool add_header(const std::string& line) {
    curl_slist* grown = curl_slist_append(headers, line.c_str());
    if (grown == nullptr) return false;
    headers = grown;
    return true;
  }
};

int stop_progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(data)->stop_requested() ? 1 : 0;
}

// The settings both transfers share: no redirect, no proxy, http and https
// only, the system's authorities (and a test's), the time-outs, the stop.
void common_settings(CurlEasy& easy, const std::string& url, const MoveAccess& access) {
  CURL* h = easy.handle;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!access.transfers.extra_authority_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, access.transfers.extra_authority_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(access.transfers.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>(access.transfers.stall_timeout.count() / 1000)));
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, easy.error);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stop_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &access.stop);
}

std::string curl_failure(const CurlEasy& easy, CURLcode code) {
  return easy.error[0] != '\0' ? std::string(easy.error) : std::string(curl_easy_strerror(code));
}

long response_status(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string status_failure(long status) { return "The requested URL returned status " + std::to_string(status); }

// A caller's header that can go out as it is: a token name (not one that
// frames the body) and a value without line breaks.
bool sendable_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  const std::string lowered = lower_ascii(name);
  if (lowered == "content-length" || lowered == "transfer-encoding" || lowered == "expect") return false;
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct PushSource {
  const PathHost* host = nullptr;
  int handle = -1;
  std::optional<std::error_code> failure;
};

std::size_t push_read(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* source = static_cast<PushSource*>(data);
  const auto read = source->host->read_into(source->handle, buffer, size * count);
  if (!read) {
    source->failure = read.error();
    return CURL_READFUNC_ABORT;
  }
  return *read;
}

struct PullSink {
  const MoveAccess* access = nullptr;
  std::string target;
  // The folder the target goes into, opened and decided on, and the new
  // file in it.
  std::optional<OpenedEntry> folder;
  std::optional<PathHost::CreatedFile> file;
  std::uint64_t bytes = 0;
  bool over = false;
  std::optional<long> bad_status;
  std::optional<AgentError> failure;

  // The new file in the target's folder, made once the answer is known good.
  bool open(CURL* handle) {
    if (file) return true;
    if (failure) return false;
    if (handle != nullptr) {
      const long status = response_status(handle);
      if (status < 200 || status > 299) {
        bad_status = status;
        return false;
      }
    }
    const PathHost& host = access->files.paths;
    const std::string name = pathx_split_name(target).second;
    const auto decide = [this](std::string_view planned) { return decide_move_open(*access, target, planned); };
    auto opened = files_open_write_folder(host, path_dirname(target), name, decide);
    if (!opened) {
      failure = std::move(opened.error());
      return false;
    }
    folder = std::move(*opened);
    auto created = host.create_unique_file_in(folder->handle.get(), kPartSuffix);
    if (!created) {
      failure = py_error_from_io(created.error(), target + std::string(kPartSuffix));
      return false;
    }
    file = *created;
    // Where the new file really is decides where the content may go.
    auto real = host.real_path_of(created->handle);
    if (!real) {
      failure = py_error_from_io(real.error(), target + std::string(kPartSuffix));
      return false;
    }
    if (auto decided = decide_move_open(*access, target, pathx_join(pathx_split_name(*real).first, name)); !decided) {
      failure = std::move(decided.error());
      return false;
    }
    return true;
  }
  // The new file's path, for the errors that name it.
  std::string part_path() const { return pathx_join(folder ? folder->real_path : std::string(), file ? file->path : ""); }
};

std::size_t pull_write(char* data, std::size_t size, std::size_t count, void* state) {
  auto* sink = static_cast<PullSink*>(state);
  const std::size_t length = size * count;
  if (sink->bad_status || !sink->open(nullptr)) return 0;
  std::size_t kept = length;
  if (sink->bytes + length > kTransferBytesLimit) {
    sink->over = true;
    return 0;
  }
  if (auto written = sink->access->files.paths.write_all(sink->file->handle, std::string_view(data, kept)); !written) {
    sink->failure = py_error_from_io(written.error(), sink->part_path());
    return 0;
  }
  sink->bytes += kept;
  return length;
}

}  // namespace

std::expected<std::string, AgentError> storage_link_arg(const StorageHost& storage, const Json& body) {
  auto url = py_value_as_path(body, "url");
  if (!url) return std::unexpected(std::move(url.error()));
  if (!*url) return std::unexpected(AgentError::bad_request("url is required"));
  const std::string& link = **url;
  bool accepted = false;
  switch (storage.kind) {
    case StorageHost::Kind::unset:
      break;
    case StorageHost::Kind::any: {
      constexpr std::string_view kLoopback = "http://127.0.0.1";
      accepted = link.starts_with("https://") ||
                 (link.starts_with(kLoopback) &&
                  (link.size() == kLoopback.size() || std::string_view("/:?#").find(link[kLoopback.size()]) !=
                                                          std::string_view::npos));
      break;
    }
    case StorageHost::Kind::one: {
      if (storage.host.empty() || !link.starts_with("https://")) break;
      const std::string_view rest = std::string_view(link).substr(8);
      const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
      accepted = authority.find('@') == std::string_view::npos && lower_ascii(authority) == lower_ascii(storage.host);
      break;
    }
  }
  if (!accepted) return std::unexpected(AgentError::bad_request("url: a link to the shop's storage"));
  return link;
}

std::string path_dirname(std::string_view path) {
  const std::string normalised = pathx_normalize_separators(path);
  const std::size_t slash = normalised.rfind('/');
  if (slash == std::string::npos) {
    // "C:name": the drive stays.
    return normalised.size() >= 2 && normalised[1] == ':' ? normalised.substr(0, 2) : std::string();
  }
  std::string head = normalised.substr(0, slash + 1);
  // Trailing separators go, unless the head is all separators (a root).
  const std::size_t kept = head.find_last_not_of('/');
  const auto [prefix, ignored] = pathx_split_prefix(head);
  if (kept != std::string::npos && kept + 1 > prefix.size()) head.erase(kept + 1);
  return head;
}

std::expected<void, AgentError> make_dirs(const PathHost& host, std::string_view path) {
  return files_makedirs(host, path);
}

std::expected<void, std::error_code> write_text_to(const PathHost& host, int handle, std::string text) {
  return host.write_all(handle, text);
}

AgentError io_error_to_agent_error(const std::error_code& error, std::string_view path) {
  return py_error_from_io(error, path);
}

AgentError io_error_to_agent_error(std::string_view path, const std::error_code& error) {
  return py_error_from_io(error, path);
}

FileAnswer files_view(const MoveAccess& access, const Json& body) {
  auto path = move_path_arg(access, body);
  if (!path) return std::unexpected(std::move(path.error()));
  auto opened = open_move_file(access, *path, " is a folder");
  if (!opened) return std::unexpected(std::move(opened.error()));
  const auto side = count_arg(body, "side", kDefaultSide);
  if (!side) return std::unexpected(side.error());
  const auto pdf_max = count_arg(body, "pdfMax", kDefaultPdfMax);
  if (!pdf_max) return std::unexpected(pdf_max.error());
  const auto text_chars = text_chars_argument(body);
  if (!text_chars) return std::unexpected(text_chars.error());
  const std::string type = guess_mime_type(*path);
  const std::uint64_t size = opened->data.size;
  if (type.starts_with("image/") && size <= kViewPictureBytesLimit) {
    auto bytes = read_opened(access, *opened, *path, kViewPictureBytesLimit);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const auto max_side = static_cast<std::uint32_t>(std::min<std::int64_t>(*side, UINT32_MAX));
    const auto jpeg = picture_to_jpeg(*bytes, max_side);
    if (!jpeg) return view_line(*path, type, size, kPictureLine);
    Json answer = view_head(*path, type, size, "picture");
    answer["data"] = base64_encode(std::span<const std::uint8_t>(*jpeg));
    return answer;
  }
  if (type == "application/pdf") {
    // A PDF is read whole only within the transfer limit, whatever pdfMax.
    if (size > static_cast<std::uint64_t>(*pdf_max) || size > kTransferBytesLimit) {
      return view_line(*path, type, size, kTooBigLine);
    }
    auto bytes = read_opened(access, *opened, *path, static_cast<std::size_t>(size));
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    Json answer = view_head(*path, type, size, "document");
    answer["data"] = base64_encode(std::string_view(*bytes));
    return answer;
  }
  auto head = read_opened(access, *opened, *path, kFileHeadBytes);
  if (!head) return std::unexpected(std::move(head.error()));
  const std::optional<std::string> text = head_as_text(*head, size);
  if (!text || head->find('\0') != std::string::npos) return view_line(*path, type, size, kUnreadableLine);
  auto [shown, more] = first_characters(*text, *text_chars);
  Json answer = view_head(*path, type, size, "text");
  answer["text"] = std::move(shown);
  answer["cut"] = more || size > kFileHeadBytes;
  return answer;
}

FileAnswer files_push(const MoveAccess& access, const Json& body) {
  auto path = move_path_arg(access, body);
  if (!path) return std::unexpected(std::move(path.error()));
  auto url = storage_link_arg(access.storage, body);
  if (!url) return std::unexpected(std::move(url.error()));
  // What is sent is what was opened and decided on, of the size read
  // through its handle.
  auto opened = open_move_file(access, *path, " is a folder");
  if (!opened) return std::unexpected(std::move(opened.error()));
  const PathHost::Metadata* data = &opened->data;
  if (data->size > kTransferBytesLimit) {
    return std::unexpected(AgentError::bad_request(*path + " is " + std::to_string(data->size / 1'000'000) +
                                                   " MB; files over 100 MB stay on the computer"));
  }
  const PathHost& host = access.files.paths;
  const int handle = opened->entry.handle.get();
  const auto fail = [](std::string text) {
    return std::unexpected(AgentError::py("PushError", "the shop's storage didn't take it: " + text));
  };
  CurlEasy easy;
  if (easy.handle == nullptr) return fail("the HTTP client could not start");
  common_settings(easy, *url, access);
  bool headers_ok = easy.add_header("content-length: " + std::to_string(data->size)) && easy.add_header("Expect:");
  if (const auto headers = py_args_get(body, "headers"); headers && *headers != nullptr && (*headers)->is_object()) {
    for (const auto& [name, value] : (*headers)->items()) {
      if (!value.is_string() || !sendable_header(name, value.get_ref<const std::string&>())) continue;
      headers_ok = headers_ok && easy.add_header(name + ": " + value.get<std::string>());
    }
  }
  if (!headers_ok) return fail("out of memory");
  PushSource source{.host = &host, .handle = handle, .failure = std::nullopt};
  curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(easy.handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data->size));
  curl_easy_setopt(easy.handle, CURLOPT_READFUNCTION, push_read);
  curl_easy_setopt(easy.handle, CURLOPT_READDATA, &source);
  const CURLcode code = curl_easy_perform(easy.handle);
  if (source.failure) return std::unexpected(py_error_from_io(*source.failure, *path));
  if (code != CURLE_OK) return fail(curl_failure(easy, code));
  if (const long status = response_status(easy.handle); status < 200 || status > 299) {
    return fail(status_failure(status));
  }
  Json answer = Json::object();
  answer["path"] = *path;
  answer["bytes"] = data->size;
  return answer;
}

FileAnswer files_pull(const MoveAccess& access, const Json& body) {
  auto path = move_path_arg(access, body);
  if (!path) return std::unexpected(std::move(path.error()));
  auto url = storage_link_arg(access.storage, body);
  if (!url) return std::unexpected(std::move(url.error()));
  const PathHost& host = access.files.paths;
  PullSink sink{.access = &access, .target = *path};
  const auto discard = [&] {
    if (!sink.file) return;
    if (sink.file->handle >= 0) host.close_file(std::exchange(sink.file->handle, -1));
    (void)host.remove_file_in(sink.folder->handle.get(), sink.file->path);
  };
  const auto fail = [](std::string text) {
    return std::unexpected(AgentError::py("PullError", "the shop's storage: " + text));
  };
  CurlEasy easy;
  if (easy.handle == nullptr) return fail("the HTTP client could not start");
  common_settings(easy, *url, access);
  curl_easy_setopt(easy.handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_BUFFERSIZE, 16384L);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, pull_write);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &sink);
  // The answer's status is known before its first byte is written.
  struct StatusCheck {
    static std::size_t on_header(char* text, std::size_t size, std::size_t count, void* state) {
      auto* check = static_cast<std::pair<PullSink*, CURL*>*>(state);
      const std::string_view line(text, size * count);
      if (line == "\r\n" || line == "\n") {
        const long status = response_status(check->second);
        if (status < 200 || status > 299) check->first->bad_status = status;
      }
      return size * count;
    }
  };
  std::pair<PullSink*, CURL*> check{&sink, easy.handle};
  curl_easy_setopt(easy.handle, CURLOPT_HEADERFUNCTION, StatusCheck::on_header);
  curl_easy_setopt(easy.handle, CURLOPT_HEADERDATA, &check);
  const CURLcode code = curl_easy_perform(easy.handle);
  const auto status = response_status(easy.handle);
  if (sink.over) {
    discard();
    return std::unexpected(AgentError::bad_request("it's over 100 MB"));
  }
  if (sink.failure) {
    discard();
    return std::unexpected(std::move(*sink.failure));
  }
  if (code != CURLE_OK) {
    discard();
    return fail(curl_failure(easy, code));
  }
  if (status < 200 || status > 299) {
    discard();
    return fail(status_failure(status));
  }
  if (!sink.open(nullptr)) {  // an empty body
    discard();
    return std::unexpected(std::move(sink.failure.value()));
  }
  const int handle = std::exchange(sink.file->handle, -1);
  if (auto finished = host.finish_file(handle, std::nullopt); !finished) {
    discard();
    return std::unexpected(py_error_from_io(finished.error(), sink.part_path()));
  }
  // Renamed within the folder opened and decided on, never by path.
  if (auto placed = host.replace_file_in(sink.folder->handle.get(), sink.file->path, pathx_split_name(*path).second);
      !placed) {
    discard();
    return std::unexpected(py_error_from_io(placed.error(), *path));
  }
  Json answer = Json::object();
  answer["path"] = *path;
  answer["bytes"] = sink.bytes;
  return answer;
}

FileAnswer files_remove(const MoveAccess& access, const Json& body) {
  auto path = move_path_arg(access, body);
  if (!path) return std::unexpected(std::move(path.error()));
  // The name is removed from the folder opened and decided on: a link
  // that came there since is removed as itself.
  const PathHost& host = access.files.paths;
  const auto [folder_path, name] = pathx_split_name(*path);
  auto opened = host.open_entry(folder_path);
  if (!opened) return std::unexpected(py_error_from_io(opened.error(), *path));
  const HeldHandle folder(host, *opened);
  auto real = host.real_path_of(folder.get());
  if (!real) return std::unexpected(py_error_from_io(real.error(), *path));
  if (auto decided = decide_move_open(access, *path, pathx_join(*real, name)); !decided) {
    return std::unexpected(std::move(decided.error()));
  }
  const auto data = host.metadata_in(folder.get(), name, false);
  if (!data) return std::unexpected(py_error_from_io(data.error(), *path));
  if (data->is_folder) return std::unexpected(AgentError::bad_request(*path + " is a folder, which mv leaves where it is"));
  if (auto removed = host.remove_file_in(folder.get(), name); !removed) {
    return std::unexpected(py_error_from_io(removed.error(), *path));
  }
  Json answer = Json::object();
  answer["path"] = *path;
  answer["removed"] = true;
  return answer;
}

}  // namespace zor::infra::device_agent::shared
