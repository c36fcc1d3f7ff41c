#pragma once

// The composer's scenes for tamsel-shots, and the engine handle that scenes give their
// composers: it never connects (its server is a closed port), and the scenes read their own
// Store.

#include <memory>

#include <QWidget>

#include "tamsel_core/client/client.hpp"

namespace tamsel::shots {

tamsel_core::client::Client offline_client();
// Stops the engine of offline_client, once every scene is done.
void stop_offline_client();

// A composer holding text with a user and a group chip, inline markup, an emoji and a
// misspelling.
std::unique_ptr<QWidget> composer_chips_scene();
// The mention menu open above a composer after "@".
std::unique_ptr<QWidget> composer_mention_scene();
// A composer editing a message: the edit footer instead of the toolbar.
std::unique_ptr<QWidget> composer_edit_scene();

// A scene whose content arrives off the UI thread; the shot waits until it has.
class Settling {
  public:
    virtual ~Settling() = default;
    virtual bool settled() const = 0;
};

// The uploads row above a composer's text: a picture that has uploaded, a file on its way
// and one that failed.
std::unique_ptr<QWidget> composer_uploads_scene();
// So many files that the row scrolls, in a narrow composer.
std::unique_ptr<QWidget> composer_uploads_many_scene();

}  // namespace tamsel::shots
