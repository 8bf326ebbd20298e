/*
 * Holds the fixed texts of the log file and the functions that split a file into entries and word
 * the notices. Writing and reading depend on each other here: a roll finds the header, the removal
 * notice and the testing banner again by their exact wording. Entries are separated by blank
 * lines, and each notice built here ends with a line feed to fit that pattern.
 */
#include "diag/layout.h"

#include <charconv>

#include <fmt/format.h>

#include "lib/utf8.h"

namespace zidivar_lib::diag {

// diag_header recognises this text byte by byte. After a change of wording, files already on disk
// no longer match, and their header paragraphs are taken for entries. The blank line at the end
// lets the first entry follow directly.
const std::string_view release_header =
    "ZidiVar — diagnostic log\n"
    "========================\n"
    "This is the only diagnostic file ZidiVar keeps. If you are reporting a problem,\n"
    "this is the file to send.\n"
    "\n"
    "It holds three kinds of entry.\n"
    "\n"
    "**A system-info block**, written once each time ZidiVar starts: the app version,\n"
    "the OS version, which typing method and dictation mode are set, which speech\n"
    "model is running. The block is seven lines long.\n"
    "\n"
    "**Dictation reports.** One per dictation whose text was NOT typed into your app,\n"
    "recording which window had the foreground at the moment it was withheld and\n"
    "which one had it when the session started. There is a second kind, and it is not\n"
    "a failure: when ZidiVar's pill is covering the window you were dictating into, it\n"
    "brings that window back to the front before typing. Those entries say so in full,\n"
    "because moving a window is something you should be able to see a record of.\n"
    "\n"
    "**Log lines.** What ZidiVar would have printed to a console, if a released build\n"
    "had one.\n"
    "\n"
    "This file contains no transcript text, no note titles, no window titles, no file\n"
    "paths and no application names. Anything\n"
    "that could not be shown to be free of those is replaced by a line saying what\n"
    "kind of thing was withheld, so you can see that something was held back rather\n"
    "than wondering. The hex numbers are window handles: meaningless outside the run\n"
    "that produced them, and useful only for telling one window from another.\n"
    "\n"
    "Nothing here is sent anywhere. Delete the file whenever you like.\n"
    "\n";

// Matched in the same exact way as the release header, and also written by a release build that
// rolls a file containing the testing banner.
const std::string_view testing_header =
    "ZidiVar — diagnostic log, TESTING BUILD\n"
    "=======================================\n"
    "*** Written by a TESTING build of ZidiVar — it records more than a stable build does. ***\n"
    "\n"
    "This is the only diagnostic file ZidiVar keeps. If you are reporting a problem,\n"
    "this is the file to send.\n"
    "\n"
    "A testing build is a release candidate, used for internal testing, and it keeps\n"
    "more than a stable build. Besides what a stable build records, this file holds:\n"
    "  - the names of the applications you dictate into, and the class names of\n"
    "    their windows and text controls;\n"
    "  - how each dictation was typed and why: which window had the caret and the\n"
    "    keyboard focus, and which path was chosen because of it;\n"
    "  - this computer's processor model, its core count, the number of threads\n"
    "    speech recognition uses, and its memory;\n"
    "  - its power state;\n"
    "  - how long each transcription took and how much processor time it used.\n"
    "\n"
    "It still NEVER records what you said. It contains no transcript text, no audio,\n"
    "no note titles, no window titles and no file paths. Anything that could not be\n"
    "shown to be free of those is replaced by a line saying what kind of thing was\n"
    "withheld, so you can see that something was held back rather than wondering.\n"
    "The hex numbers are window handles: meaningless outside the run that produced\n"
    "them, and useful only for telling one window from another.\n"
    "\n"
    "It holds three kinds of entry: a system-info block each time ZidiVar starts,\n"
    "dictation reports, and log lines.\n"
    "\n"
    "Nothing here is sent anywhere. Delete the file whenever you like.\n"
    "\n";

// Compared with the last bytes of the file, so it must stay exactly as it was written, including
// the line feed at its start.
const std::string_view legacy_trailer =
    "\n"
    "*** RECORDING STOPPED — THIS IS THE LAST ENTRY ***\n"
    "This file reached its 512 KB limit, so ZidiVar stopped adding to it.\n"
    "Anything that happened after this point was NOT recorded here: the absence of\n"
    "entries below this line is not evidence that the problem stopped.\n"
    "Nothing was deleted. Move this file somewhere else (or delete it) and ZidiVar\n"
    "will start a fresh one the next time it has something to record.\n";

// Returns the entries, not the header: a known header is removed first because it has blank lines
// of its own. "A\n\nB\n" is cut at 1, giving "A", and the remaining "B\n" is trimmed to "B". Empty
// pieces are skipped, and an entry with a blank line inside comes back as two. The results point
// into the caller's text.
std::vector<std::string_view> diag_header(std::string_view text) {
  if (text.starts_with(release_header)) {
    text.remove_prefix(release_header.size());
  } else if (text.starts_with(testing_header)) {
    text.remove_prefix(testing_header.size());
  }
  std::vector<std::string_view> entries;
  for (;;) {
    const std::size_t cut = text.find("\n\n");
    const std::string_view piece = utf8::trim_end_white_space(text.substr(0, cut));
    if (!piece.empty()) entries.push_back(piece);
    // The last piece has no separator after it; leaving here keeps npos out of the cut + 2 below.
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 2);
  }
  return entries;
}

// Reads back what removal_notice wrote: from "*** 12 EARLIER ENTRIES" it strips the stars, parses
// 12 and checks the words after it. The tail stops at ENTR so that it fits both ENTRY and ENTRIES.
// A missing or overflowing number gives nothing, and the roll then treats the entry as an ordinary
// one.
std::optional<std::uint64_t> removal_notice_count(std::string_view entry) {
  constexpr std::string_view head = "*** ";
  constexpr std::string_view tail = " EARLIER ENTR";
  if (!entry.starts_with(head)) return std::nullopt;
  entry.remove_prefix(head.size());
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(entry.data(), entry.data() + entry.size(), count);
  if (error != std::errc() || end == entry.data()) return std::nullopt;
  entry.remove_prefix(static_cast<std::size_t>(end - entry.data()));
  if (!entry.starts_with(tail)) return std::nullopt;
  return count;
}

bool written_by_testing_build(std::string_view text) { return text.find(testing_banner) != std::string_view::npos; }

// Whole mebibytes are shown as MB and the rest as KB, rounded down: 4194304 gives "4 MB" and
// 1572864 gives "1536 KB".
std::string size_cap_text(std::uint64_t cap) {
  constexpr std::uint64_t mib = 1024 * 1024;
  if (cap >= mib && cap % mib == 0) return fmt::format("{} MB", cap / mib);
  return fmt::format("{} KB", cap / 1024);
}

// The opening words and the number must stay in the form removal_notice_count expects, or the next
// roll loses the running total. A total of 1 gives ENTRY, others ENTRIES.
std::string removal_notice(std::uint64_t total_removed, std::uint64_t cap, std::string_view timestamp) {
  return fmt::format(
      "*** {} EARLIER ENTR{} REMOVED to keep this file under {} — the oldest go first and the newest are kept. Most "
      "recent removal: {}. ***\n",
      total_removed, total_removed == 1 ? "Y" : "IES", size_cap_text(cap), timestamp);
}

std::string dropped_lines_notice(std::uint64_t count, std::string_view timestamp) {
  return fmt::format("[{}] {} diagnostic line(s) were dropped — the writer could not record them at the time\n",
                     timestamp, count);
}

// Contains testing_banner word for word, which is what written_by_testing_build looks for when the
// file is rolled later.
std::string testing_banner_line(std::string_view timestamp) {
  return fmt::format(
      "[{}] {} from here on. Entries below may name the applications you dictate into and their window classes, and "
      "describe this computer's hardware and power state. They never contain what you said. ***\n",
      timestamp, testing_banner);
}

}  // namespace zidivar_lib::diag
