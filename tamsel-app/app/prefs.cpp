/*
 * Turns the preferences record into JSON and back, and guards one shared copy of it. Reading goes
 * from read_file through parse, which uses the Record and Codec specialisations; writing goes from
 * to_json through serialise and write_synced to a rename. The two directions are separate code, so
 * a new field has to be added to both. Cell sits on top: mutex_ covers the record and its version,
 * save_mutex_ covers saved_version_ and the Cell's file writes, and no method holds both at once.
 * The free functions at the end use the one Cell behind cell().
 */
#include "app/prefs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/env.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_proto/json.hpp"

namespace tamsel::prefs {
namespace {

constexpr std::string_view kTarget = "tamsel::prefs";

// The position in kValues is the enumerator's number, for writing and for reading:
// Appearance::Dark is 2 and so "dark". A changed order in the enum must be repeated here, or files
// would be read with the wrong meaning.
template <class E>
struct Names;
template <>
struct Names<Appearance> {
    static constexpr std::string_view kName = "Appearance";
    static constexpr std::array<std::string_view, 3> kValues = {"system", "light", "dark"};
};
template <>
struct Names<Density> {
    static constexpr std::string_view kName = "Density";
    static constexpr std::array<std::string_view, 2> kValues = {"comfortable", "compact"};
};
template <>
struct Names<Notify> {
    static constexpr std::string_view kName = "Notify";
    static constexpr std::array<std::string_view, 2> kValues = {"attention", "nothing"};
};

template <class E>
std::string_view name_of(E value) {
    return Names<E>::kValues[static_cast<std::size_t>(value)];
}

}  // namespace
}  // namespace tamsel::prefs

namespace tamsel_proto::mp {

template <>
struct Record<tamsel::prefs::Prefs> {
    using P = tamsel::prefs::Prefs;
    // The keys must match those that to_json writes. The order counts too, because a file may hold
    // the fields as a plain array, read by position.
    static constexpr std::string_view kName = "Prefs";
    static constexpr auto kFields = std::tuple{
        defaulted("last_server", &P::last_server),
        defaulted("emoji_uses", &P::emoji_uses),
        defaulted("skin_tone", &P::skin_tone),
        defaulted("appearance", &P::appearance),
        defaulted("density", &P::density),
        defaulted("notify", &P::notify),
        defaulted("previews", &P::previews),
        defaulted("sound", &P::sound),
        defaulted("menu_bar", &P::menu_bar),
        defaulted("recent_searches", &P::recent_searches),
    };
};

}  // namespace tamsel_proto::mp

namespace tamsel_proto::json {

// Exactly the lower-case names, as strings only.
template <class E>
struct Codec<E, std::void_t<decltype(tamsel::prefs::Names<E>::kValues)>> {
    static E read(Parser& p) {
        if (p.peek_value() != '"') p.invalid_type(tamsel::prefs::Names<E>::kName);
        const std::string name = p.string();
        const auto& values = tamsel::prefs::Names<E>::kValues;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i] == name) return static_cast<E>(i);
        p.fail("unknown variant `" + name + "` of " + std::string(tamsel::prefs::Names<E>::kName));
    }
};

// An array of exactly the text, the count and the time.
template <>
struct Codec<tamsel::prefs::EmojiUse> {
    static tamsel::prefs::EmojiUse read(Parser& p) {
        // The elements are read in the order in which to_json pushes them, and each error text
        // gives the number of elements found so far.
        if (p.peek_value() != '[') p.invalid_type("an array of three elements");
        p.open();
        tamsel::prefs::EmojiUse use;
        bool first = true;
        if (!p.next_element(first)) p.fail("invalid length 0, expected 3 elements");
        use.emoji = Codec<std::string>::read(p);
        if (!p.next_element(first)) p.fail("invalid length 1, expected 3 elements");
        use.count = Codec<std::uint32_t>::read(p);
        if (!p.next_element(first)) p.fail("invalid length 2, expected 3 elements");
        use.last_used = Codec<std::int64_t>::read(p);
        p.end_array();
        p.close();
        return use;
    }
};

}  // namespace tamsel_proto::json

namespace tamsel::prefs {
namespace {

namespace fs = std::filesystem;
namespace core_log = tamsel_core::log;
using tamsel_proto::Err;
using tamsel_proto::Result;

std::string errno_text(std::string_view step, int error) {
    return std::string(step) + ": " + std::generic_category().message(error);
}

// The whole file, or why it cannot be had.
Result<std::string, std::string> read_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err{errno_text("open", errno)};
    struct stat st {};
    // Asks about the open descriptor, not the path, so the check holds for the very file that is
    // read below.
    if (::fstat(fd, &st) != 0) {
        // Saved before the close, which may set errno itself; the other error paths do the same.
        const int error = errno;
        ::close(fd);
        return Err{errno_text("stat", error)};
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Err{std::string("not a regular file")};
    }
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return Err{errno_text("read", error)};
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Counted while reading instead of trusting the size from fstat, as the file may grow
        // meanwhile. Exactly 1048576 bytes still pass, and memory use stays within one buffer of
        // the limit.
        if (bytes.size() > kMaxFileBytes) {
            ::close(fd);
            return Err{std::string("larger than 1 MiB")};
        }
    }
    ::close(fd);
    return bytes;
}

// Recent searches and the last server are the person's own: the file is 0600, also where a
// left-over temporary was made wider by an older version or by hand.
std::optional<std::string> write_synced(const fs::path& file, std::string_view bytes) {
    // O_NOFOLLOW makes a symbolic link at the temporary name an error, so that the bytes are not
    // written to wherever it points.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno_text("create", errno);
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        return errno_text("chmod", error);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return errno_text("write", error);
        }
        // A write may take only part of the bytes; the next round goes on from there.
        done += static_cast<std::size_t>(n);
    }
    // Synced before save renames the file, so that the target name is not given to contents that
    // have yet to reach the disk.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return errno_text("sync", error);
    }
    if (::close(fd) != 0) return errno_text("close", errno);
    return std::nullopt;
}

nlohmann::ordered_json to_json(const Prefs& p) {
    // The ordered variant keeps keys in the order of insertion, which is what fixes their order in
    // the file.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["last_server"] = p.last_server ? nlohmann::ordered_json(*p.last_server) : nullptr;
    auto uses = nlohmann::ordered_json::array();
    // Becomes an array of three, for example [":wave:", 3, 50], the form that the EmojiUse codec
    // reads.
    for (const auto& u : p.emoji_uses) uses.push_back({u.emoji, u.count, u.last_used});
    out["emoji_uses"] = std::move(uses);
    out["skin_tone"] = p.skin_tone;
    out["appearance"] = name_of(p.appearance);
    out["density"] = name_of(p.density);
    out["notify"] = name_of(p.notify);
    out["previews"] = p.previews;
    out["sound"] = p.sound;
    out["menu_bar"] = p.menu_bar;
    out["recent_searches"] = p.recent_searches;
    return out;
}

}  // namespace

Result<Prefs, std::string> parse(std::string_view bytes) {
    auto prefs = tamsel_proto::json::decode<Prefs>(bytes);
    if (!prefs) return Err{std::move(prefs.error().text)};
    return std::move(prefs).value();
}

Result<std::string, std::string> serialise(const Prefs& prefs) {
    try {
        // The strict handler throws on text that is not UTF-8 instead of replacing bytes, and the
        // catch turns that into the returned error.
        return to_json(prefs).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::ordered_json::exception& e) {
        return Err{std::string(e.what())};
    }
}

fs::path path() {
    if (auto xdg = env::text("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / "tamsel" / "prefs.json";
    auto home = env::text("HOME");
    // An empty HOME is treated like an unset one.
    const fs::path base = home && !home->empty() ? fs::path(*home) : fs::path(".");
    return base / ".config" / "tamsel" / "prefs.json";
}

Prefs load(const fs::path& file) {
    std::error_code ec;
    // Does not follow links: a symbolic link to a missing file counts as present, fails in
    // read_file and is moved aside with a warning.
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return {};
    auto bytes = read_file(file);
    std::string why;
    if (bytes) {
        auto prefs = parse(bytes.value());
        if (prefs) return std::move(prefs).value();
        why = std::move(prefs.error());
    } else {
        why = std::move(bytes.error());
    }
    core_log::warn(kTarget, "preferences unreadable, using defaults", {{"err", why}});
    // A save would replace the file and lose what the person wrote; a folder it cannot replace.
    if (fs::is_directory(file, ec)) return {};
    fs::path aside = file;
    // Appends to the full name, so prefs.json becomes prefs.json.bad.
    aside += ".bad";
    if (::rename(file.c_str(), aside.c_str()) != 0)
        core_log::warn(kTarget, "keeping the unreadable preferences failed",
                       {{"err", errno_text("rename", errno)}});
    return {};
}

bool save(const fs::path& file, const Prefs& prefs) {
    auto bytes = serialise(prefs);
    if (!bytes) {
        core_log::warn(kTarget, "saving preferences failed", {{"err", bytes.error()}});
        return false;
    }
    std::error_code ec;
    // The error code is not looked at here: if the folder is missing, creating the temporary file
    // fails and that is what gets logged.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    fs::path temporary = file;
    // Turns prefs.json into prefs.json.tmp in the same folder. The rename thus stays within one
    // directory and replaces the target in one step, so a reader sees either the old file or the
    // new one.
    temporary.replace_extension("json.tmp");
    if (auto failed = write_synced(temporary, bytes.value())) {
        core_log::warn(kTarget, "saving preferences failed", {{"err", *failed}});
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        core_log::warn(kTarget, "saving preferences failed",
                       {{"err", errno_text("rename", errno)}});
        return false;
    }
    return true;
}

Cell::Cell(std::function<fs::path()> where, std::atomic<bool>* compact)
    : where_(std::move(where)), compact_(compact) {}

Prefs& Cell::loaded() {
    // Only the first access reads the file, and it does so with mutex_ held, so other callers wait
    // for it. Later edits to the file by hand are not noticed.
    if (!prefs_) {
        prefs_ = load(where_());
        if (compact_) compact_->store(prefs_->density == Density::Compact);
    }
    return *prefs_;
}

Prefs Cell::get() {
    std::lock_guard lock(mutex_);
    return loaded();
}

void Cell::update(const std::function<void(Prefs&)>& change) {
    Prefs copy;
    std::uint64_t version = 0;
    {
        std::lock_guard lock(mutex_);
        Prefs& prefs = loaded();
        // Runs with mutex_ held, which is not recursive: the change must not call back into the
        // same Cell, or it would lock up.
        change(prefs);
        if (compact_) compact_->store(prefs.density == Density::Compact);
        copy = prefs;
        version = ++version_;
    }
    // Taken after mutex_ is released, so readers do not wait for the disk.
    std::lock_guard lock(save_mutex_);
    // Updates can arrive here out of order. If versions 1 and 2 are made and 2 gets the lock
    // first, saved_version_ is 2 and the older copy is dropped, so it cannot overwrite the newer
    // one.
    if (version < saved_version_) return;
    prefs::save(where_(), copy);
    saved_version_ = version;
}

void Cell::change(const std::function<void(Prefs&)>& change) {
    std::lock_guard lock(mutex_);
    Prefs& prefs = loaded();
    change(prefs);
    if (compact_) compact_->store(prefs.density == Density::Compact);
    // The raised version is what tells a later save that there is something to write.
    ++version_;
}

void Cell::save() {
    Prefs copy;
    std::uint64_t version = 0;
    {
        std::lock_guard lock(mutex_);
        copy = loaded();
        version = version_;
    }
    std::lock_guard lock(save_mutex_);
    // Equal versions mean nothing has changed since: after a mere load both are 0, so a save then
    // creates no file.
    if (version <= saved_version_) return;
    prefs::save(where_(), copy);
    saved_version_ = version;
}

Cell& cell() {
    // Built on the first call, whichever thread makes it. It takes the function path, not its
    // result, so the location follows the environment.
    static Cell shared(&path, &COMPACT);
    return shared;
}

Prefs get() {
    return cell().get();
}

void update(const std::function<void(Prefs&)>& change) {
    cell().update(change);
}

// The copy from get is thrown away; the call is there to have the record loaded, which sets
// COMPACT.
bool compact() {
    (void)cell().get();
    return COMPACT.load(std::memory_order_relaxed);
}

}  // namespace tamsel::prefs
