#pragma once

// The search view's scenes for tamsel-shots.

#include <memory>

#include <QWidget>

namespace tamsel::shots {

enum class SearchScene {
    // Nothing matched in Messages, with a link to the files that did.
    Empty,
    // No query: recent searches and the filter tips.
    Tips,
    // Message results under filter chips, one of them a warning: marked words, attachment
    // chips, a thread reply and an author the store does not know.
    Results,
    // The people offered for "from:" under the query box.
    Suggestions,
    // Files with their kinds, a picture and the file-kind row.
    Files,
};

std::unique_ptr<QWidget> search_scene(SearchScene scene);

}  // namespace tamsel::shots
