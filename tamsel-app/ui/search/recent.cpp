#include "ui/search/recent.hpp"

#include <algorithm>
#include <atomic>

#include <QThreadPool>

#include "app/prefs.hpp"
#include "ui/search/filters.hpp"

namespace tamsel::ui::search {
namespace {

std::atomic<bool> write_pending{false};

}  // namespace

std::vector<std::string> with_recent(std::vector<std::string> list, std::string_view query) {
    const std::string text(trim_end(trim_start(query)));
    if (text.empty()) return list;
    list.erase(std::remove(list.begin(), list.end(), text), list.end());
    list.insert(list.begin(), text);
    if (list.size() > kRecentSearches) list.resize(kRecentSearches);
    return list;
}

void record_recent(std::string_view query) {
    const std::string text(query);
    prefs::cell().change([&](prefs::Prefs& p) {
        p.recent_searches = with_recent(std::move(p.recent_searches), text);
    });
    if (write_pending.exchange(true)) return;
    QThreadPool::globalInstance()->start([] {
        // Cleared before the copy is taken: a record after this point schedules its own write;
        // the preferences never write two copies at once, nor an older one over a newer.
        write_pending.store(false);
        prefs::cell().save();
    });
}

void wait_for_recent_writes() {
    QThreadPool::globalInstance()->waitForDone();
}

}  // namespace tamsel::ui::search
