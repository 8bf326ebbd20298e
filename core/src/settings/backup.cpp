/*
 * Writes a timestamped copy beside the settings file and removes the oldest surplus copies.
 * settings_backup picks a free name, writes the bytes, prunes, and then checks that the new copy
 * is still there. Names carry all the bookkeeping: backup_file_name builds them, and sort_key
 * parses them back into text whose plain string order is time order. Files whose names do not
 * parse are left out of the listing, so pruning does not touch them.
 */
#include "settings/backup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "lib/atomic_write.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "redact/redact.h"

namespace zidivar_lib::settings {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = "zidivar_lib::settings";
constexpr std::string_view suffix = ".bak.json";
// Three digits at most, which matches the longest counter sort_key accepts.
constexpr unsigned last_counter = 999;

std::string stem_of(const fs::path& settings_file) {
  const std::string stem = settings_file.stem().native();
  if (stem.empty() || !utf8::valid(stem)) return "settings";
  return stem;
}

// Empty text answers false, so callers may look at the first character after this check.
bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// There is no overflow check: the callers pass four digits at most, already checked to be digits.
int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

bool valid_date(int year, int month, int day) {
  // The month range is checked before it indexes the table below. 29 February passes for 2024 but
  // not for 2100, which divides by 100 and not by 400.
  if (year < 2020 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = month == 2 && leap ? 29 : days[month - 1];
  return day <= last;
}

// The sort key of a copy's middle part, or nothing when it is not one.
std::optional<std::string> sort_key(std::string_view middle) {
  // Accepts a time with an optional counter after a dash. "20240229T101530Z" becomes
  // "20240229T101530000Z0000", and "20240229T101530123Z-12" becomes "20240229T101530123Z0012". The
  // fixed widths are what make string comparison follow time and then counter.
  std::string_view time = middle;
  std::optional<int> counter;
  if (const std::size_t dash = middle.find('-'); dash != std::string_view::npos) {
    time = middle.substr(0, dash);
    std::string_view count = middle.substr(dash + 1);
    if (count.starts_with('+')) count.remove_prefix(1);
    // A leading zero is refused, which also rules out counter 0; backup_file_name writes no
    // counter in that case. The digit check comes first because front() needs text that is not
    // empty.
    if (!all_digits(count) || count.size() > 3 || count.front() == '0') return std::nullopt;
    counter = number(count);
  }
  // The shortest form is 8 date digits, T, 6 clock digits and Z, which makes 16. This check keeps
  // the index and the substrings below within range.
  if (time.size() < 16 || time[8] != 'T' || !time.ends_with('Z')) return std::nullopt;
  const std::string_view date = time.substr(0, 8);
  const std::string_view clock = time.substr(9, time.size() - 10);
  if (!all_digits(date) || !all_digits(clock) || (clock.size() != 6 && clock.size() != 9)) return std::nullopt;
  if (counter && clock.size() != 9) return std::nullopt;
  if (!valid_date(number(date.substr(0, 4)), number(date.substr(4, 2)), number(date.substr(6, 2)))) return std::nullopt;
  // Second 60 is allowed, as in a leap second.
  if (number(clock.substr(0, 2)) > 23 || number(clock.substr(2, 2)) > 59 || number(clock.substr(4, 2)) > 60)
    return std::nullopt;
  std::string key(date);
  key += 'T';
  key += clock;
  key.append(9 - clock.size(), '0');
  key += 'Z';
  key += fmt::format("{:04}", counter.value_or(0));
  return key;
}

bool exists_following_links(const fs::path& path) {
  struct stat st{};
  // A link whose target is missing counts as not existing, and so does a path whose status cannot
  // be read.
  return ::stat(path.c_str(), &st) == 0;
}

// The folder's entry names; nothing when it cannot be listed.
std::optional<std::vector<std::string>> folder_names(const fs::path& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

// Pruning is best effort: a folder that cannot be listed or a file that cannot be removed does not
// fail the backup. The fresh copy is left out of the count, so up to five older ones stay beside
// it. With 7 older copies the surplus is 2, and the first two in the list go.
void prune(const fs::path& settings_file, const fs::path& fresh) {
  const std::string stem = settings_file.stem().native();
  if (!settings_file.has_parent_path() || !utf8::valid(stem)) return;
  const fs::path folder = settings_file.parent_path();
  const auto names = folder_names(folder);
  if (!names) return;
  std::vector<BackupCopy> copies = list_settings_backups(folder, *names, stem_of(settings_file), fresh);
  // This return also keeps the unsigned subtraction below from wrapping.
  if (copies.size() <= kept_older_backups) return;
  const std::size_t surplus = copies.size() - kept_older_backups;
  for (std::size_t i = 0; i < surplus; ++i) {
    if (::unlink(copies[i].path.c_str()) != 0) {
      log::warn(target, "settings: pruning backup {} failed: {}", redact::elided_path(copies[i].path),
                IoError::from_errno(errno).text());
    }
  }
}

}  // namespace

// For settings.json, the time "20240229T101530123Z" and counter 2, the name is
// "settings.20240229T101530123Z-2.bak.json".
fs::path backup_file_name(const fs::path& settings_file, std::string_view time_text, unsigned counter) {
  std::string name = stem_of(settings_file) + "." + std::string(time_text);
  if (counter != 0) name += "-" + std::to_string(counter);
  name += suffix;
  return settings_file.parent_path() / name;
}

std::string backup_time_text() {
  const auto now = std::chrono::system_clock::now();
  // Seconds and milliseconds both come from this one clock reading, so they cannot disagree across
  // a second boundary.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
}

std::vector<BackupCopy> list_settings_backups(const fs::path& folder, const std::vector<std::string>& names,
                                              std::string_view stem, const fs::path& leave_out) {
  std::vector<BackupCopy> copies;
  const std::string prefix = std::string(stem) + ".";
  for (const std::string& name : names) {
    // The strict length test leaves at least one character between prefix and suffix and keeps the
    // two from overlapping in a short name.
    if (!utf8::valid(name) || name.size() <= prefix.size() + suffix.size()) continue;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    const std::string_view middle =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    auto key = sort_key(middle);
    if (!key) continue;
    fs::path path = folder / name;
    if (path == leave_out) continue;
    copies.push_back({std::move(*key), std::move(path)});
  }
  std::ranges::sort(copies, [](const BackupCopy& a, const BackupCopy& b) {
    // Different names can give the same key, for example a six-digit clock and the same clock with
    // 000 added; the path then settles the order.
    return a.key != b.key ? a.key < b.key : a.path < b.path;
  });
  return copies;
}

bool is_settings_backup_name(std::string_view name) {
  constexpr std::string_view prefix = "settings.";
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) return false;
  return sort_key(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())).has_value();
}

std::expected<fs::path, IoError> settings_backup(const fs::path& settings_file, std::string_view bytes,
                                                 std::string_view time_text) {
  const std::string time = time_text.empty() ? backup_time_text() : std::string(time_text);
  // The choice starts at the last counter, which stands if all the names from 0 to 999 are taken.
  fs::path chosen = backup_file_name(settings_file, time, last_counter);
  for (unsigned counter = 0; counter <= last_counter; ++counter) {
    fs::path candidate = backup_file_name(settings_file, time, counter);
    if (!exists_following_links(candidate)) {
      chosen = std::move(candidate);
      break;
    }
  }
  if (auto written = atomic_write(chosen, bytes); !written) return std::unexpected(written.error());
  // Pruning waits until the new copy is written, so a failed write costs no older copy.
  prune(settings_file, chosen);
  if (!exists_following_links(chosen)) {
    return std::unexpected(IoError::made(IoErrorKind::not_found, "the backup was gone immediately after being written"));
  }
  return chosen;
}

}  // namespace zidivar_lib::settings
