/*
 * Writes the page's log entries into the main log and packs the log files into a zip for export.
 * An entry is formatted by renderer_line as one line of text and appended to the log. For an
 * export, the log files are read up to a total size limit, scrubbed of secrets, zipped in memory
 * and answered as base64. A log file that cannot be read is left out, whereas a libzip failure
 * ends the export with an error.
 */
#include "commands/page_logs.hpp"

#include "app_context/app.hpp"
#include "app_context/base64.hpp"
#include "core/json/access.hpp"
#include "secret_store/log_scrub.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

namespace zelto::app {

using Json = nlohmann::json;

namespace {

// Puts one space in place of each listed character, so the length stays the same: "a\r\nb" becomes
// "a", two spaces, "b".
void blank_out(std::string& text, std::string_view chars) {
  for (auto& c : text)
    if (chars.find(c) != std::string_view::npos) c = ' ';
}

}  // namespace

std::string renderer_line(std::int64_t unix_ms, const Json& payload) {
  // A negative time would make the remainder by 1000 below negative and spoil the three-digit
  // milliseconds.
  if (unix_ms < 0) unix_ms = 0;
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm utc{};
  // The stamp is in UTC. A time of 1500 ms gives second 1 and remainder 500, printed as "01-01
  // 00:00:01.500"; tm_mon counts from 0, hence the + 1.
  gmtime_r(&seconds, &utc);

  // A missing level, or one that is not text, is logged as "error"; message and page fall back to
  // empty text.
  const std::string* level_text = json::string_member(payload, "level");
  std::string level = level_text ? *level_text : "error";
  const std::string* message_text = json::string_member(payload, "message");
  std::string message = message_text ? *message_text : std::string();
  const std::string* page_text = json::string_member(payload, "page");
  std::string page = page_text ? *page_text : std::string();
  // Each entry stays one line: a line break from the page must not be able
  // to start a line that reads like one of ours.
  blank_out(level, "\r\n");
  blank_out(message, "\r\n");
  blank_out(page, "\r\n");

  std::string line = fmt::format("{:02}-{:02} {:02}:{:02}:{:02}.{:03} [renderer] [{}] ", utc.tm_mon + 1, utc.tm_mday,
                                 utc.tm_hour, utc.tm_min, utc.tm_sec, unix_ms % 1000, level);
  if (!page.empty()) line += "[" + page + "] ";
  line += message;
  if (payload.is_object()) {
    auto data = payload.find("data");
    if (data != payload.end() && !data->is_null()) {
      // Text is written without quotes, other values as compact JSON. The replace handler
      // substitutes invalid UTF-8, where the default would throw and lose the entry.
      std::string text = data->is_string() ? data->get<std::string>()
                                            : data->dump(-1, ' ', false, Json::error_handler_t::replace);
      blank_out(text, "\n\t\r");
      line += ' ';
      line += text;
    }
  }
  line += '\n';
  return line;
}

void write_frontend_log_entry(const App& app, const Json& payload) {
  log::append_main_log_line(app.options().log_folder, renderer_line(app.clock().now_ms(), payload));
}

namespace {

struct ZipSourceDeleter {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

// The end record of an archive without entries; libzip writes nothing at
// all for an empty archive.
std::string empty_zip() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

// Two kinds of empty result: with `over` untouched the file could not be read and the caller skips
// it, with `over` set the budget is exceeded and the caller stops.
std::optional<std::string> read_whole(const std::filesystem::path& path, std::uint64_t budget, bool& over) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  // A file that is already past the budget need not be read at all.
  if (size > budget) {
    over = true;
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  // Checked again because a log may have grown between the size query and the read.
  if (content.size() > budget) over = true;
  return content;
}

}  // namespace

Result<std::string> build_log_bundle_zip(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> candidates{folder / log::kMainLogName, folder / log::kDroppedUplinkEventsName,
                                                folder / log::kDroppedUplinkEventsPreviousName};
  auto rotated = log::list_rotated_main_logs(folder);
  // Highest number first, then cut to four: files numbered 1 to 6 leave 6, 5, 4 and 3.
  std::sort(rotated.begin(), rotated.end(), [](const auto& a, const auto& b) { return a.number > b.number; });
  if (rotated.size() > 4) rotated.resize(4);
  for (auto& r : rotated) candidates.push_back(std::move(r.path));

  std::vector<std::pair<std::string, std::string>> included;
  std::uint64_t total = 0;
  for (const auto& path : candidates) {
    bool over = false;
    // `total` grows just by files that fitted the remaining budget, so it never passes the limit
    // and this unsigned subtraction cannot wrap.
    auto content = read_whole(path, kBundleLimitBytes - total, over);
    // The first file that does not fit ends the collection, so the candidates' order is also their
    // priority; smaller files after it are not tried.
    if (over) break;
    if (!content) continue;
    total += content->size();
    // What leaves the machine keeps its secrets cut short.
    included.emplace_back(path.filename().string(), scrub_log_secrets(*content));
  }
  if (included.empty()) return empty_zip();

  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, ZipSourceDeleter> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return fail("failed to start zip entry " + included.front().first + ": " + text);
  }
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (!archive) {
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return fail("failed to start zip entry " + included.front().first + ": " + text);
  }
  zip_error_fini(&error);
  // Without this extra reference, closing the archive would free the buffer that is read back
  // below.
  zip_source_keep(buffer.get());  // the archive releases its reference on close

  for (const auto& [name, content] : included) {
    // The 0 leaves ownership of the bytes with `included`; libzip just points at them.
    zip_source_t* entry = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_int64_t index = entry ? zip_file_add(archive, name.c_str(), entry, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // Copied before the discard, since the message belongs to the archive. The entry is freed
      // here because the archive takes it over only when zip_file_add succeeds.
      std::string text = zip_strerror(archive);
      if (entry) zip_source_free(entry);
      zip_discard(archive);
      return fail("failed to start zip entry " + name + ": " + text);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // 1980-01-01 00:00:00 in DOS form: time 0, date (0 << 9) | (1 << 5) | 1.
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(archive, i, 0, 0x21, 0) != 0) {
      std::string text = zip_strerror(archive);
      zip_discard(archive);
      return fail("failed to write zip entry " + name + ": " + text);
    }
  }
  // The contents are read while closing, so they must live until here.
  if (zip_close(archive) != 0) {
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    return fail("failed to finish zip: " + text);
  }

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(buffer.get(), &stat) != 0 || zip_source_open(buffer.get()) != 0)
    return fail("failed to finish zip: " + std::string(zip_error_strerror(zip_source_error(buffer.get()))));
  std::string bytes(static_cast<std::size_t>(stat.size), '\0');
  zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), stat.size);
  zip_source_close(buffer.get());
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) return fail("failed to finish zip: short read");
  return bytes;
}

Result<Json> export_log_bundle(const log::LogFolderResolver& folder) {
  // An unset resolver and one that finds no folder give the same error.
  auto dir = folder ? folder() : std::nullopt;
  if (!dir) return fail("log directory unavailable");
  auto zip = build_log_bundle_zip(*dir);
  if (!zip.ok()) return fail(zip.error());
  Json answer = Json::object();
  // Zip bytes are not valid UTF-8 text, so they travel in the JSON answer as base64.
  answer["base64"] = base64_encode(*zip);
  answer["fileName"] = "logs.zip";
  return answer;
}

}  // namespace zelto::app
