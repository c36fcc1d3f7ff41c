#pragma once

// The user's preferences on this machine: one record per process, mirrored in a pretty JSON
// file that people can read and edit. Preferences belong to the machine, not to an account.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel_proto/result.hpp"

namespace tamsel::prefs {

enum class Appearance : std::uint8_t { System, Light, Dark };
enum class Density : std::uint8_t { Comfortable, Compact };
enum class Notify : std::uint8_t { Attention, Nothing };

// One recently used emoji; stored as a three-element array.
struct EmojiUse {
    std::string emoji;  // a standard emoji's glyph, or ":name:" for a custom one
    std::uint32_t count = 0;
    std::int64_t last_used = 0;  // seconds since the Unix epoch

    bool operator==(const EmojiUse&) const = default;
};

// Fields in the order in which the file holds them.
struct Prefs {
    std::optional<std::string> last_server;
    std::vector<EmojiUse> emoji_uses;
    std::uint8_t skin_tone = 0;
    Appearance appearance = Appearance::System;
    Density density = Density::Comfortable;
    Notify notify = Notify::Attention;
    bool previews = true;
    bool sound = true;
    bool menu_bar = false;
    std::vector<std::string> recent_searches;

    bool operator==(const Prefs&) const = default;
};

// A file larger than this is not read: it is taken as unreadable.
inline constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

// The file's bytes as a record: an object (unknown keys skipped, a repeated key refused) or an
// array of the fields in order (missing trailing fields take their defaults). Any other
// content is refused with the parser's text.
tamsel_proto::Result<Prefs, std::string> parse(std::string_view bytes);

// The file's bytes: an object of all ten keys in order, two-space indentation, every array
// element on a line of its own, non-ASCII text as it is, no line feed at the end. Fails on
// text that is not valid UTF-8.
tamsel_proto::Result<std::string, std::string> serialise(const Prefs& prefs);

// "$XDG_CONFIG_HOME/tamsel/prefs.json"; without an absolute XDG_CONFIG_HOME,
// "$HOME/.config/tamsel/prefs.json", with "." for a HOME that is unset or not valid UTF-8.
std::filesystem::path path();

// The record in `file`. No file gives the defaults silently. A file that cannot be read or
// parsed, or is larger than kMaxFileBytes, is moved aside to "<file>.bad" (replacing an older
// one) so that the next save does not destroy it (a folder stays where it is); the warning
// "preferences unreadable, using defaults" names the reason, and the defaults are used.
Prefs load(const std::filesystem::path& file);

// Writes the record over `file`: the parent folders are made, the bytes go to the sibling
// "<stem>.json.tmp", are synced, and the temporary file is renamed over the target. Any
// failure is logged as "saving preferences failed" with `err`; false then.
bool save(const std::filesystem::path& file, const Prefs& prefs);

// One shared record with its file: loaded from `where()` on first access, saved to `where()`
// after every change. The location is asked afresh at every load and save.
class Cell {
  public:
    explicit Cell(std::function<std::filesystem::path()> where,
                  std::atomic<bool>* compact = nullptr);

    Prefs get();
    // Applies the change under the lock, then saves a copy outside it. Saves never overlap,
    // and a copy older than one already written is not written again.
    void update(const std::function<void(Prefs&)>& change);
    // Applies the change under the lock and leaves the writing to a later `save`, so that a
    // caller on the UI thread can hand the file work to another thread.
    void change(const std::function<void(Prefs&)>& change);
    // Writes the record as it stands, unless a copy at least as new is written already.
    void save();

  private:
    Prefs& loaded();  // the lock held

    std::function<std::filesystem::path()> where_;
    std::atomic<bool>* compact_;
    std::mutex mutex_;
    std::optional<Prefs> prefs_;
    std::uint64_t version_ = 0;
    std::mutex save_mutex_;
    std::uint64_t saved_version_ = 0;
};

// The process's record, at `path()`.
Cell& cell();
Prefs get();
void update(const std::function<void(Prefs&)>& change);

// True while the density is compact; set at the first load and by every update. Read it
// after `compact()` (or any other access) has loaded the record.
inline std::atomic<bool> COMPACT{false};
bool compact();

}  // namespace tamsel::prefs
