#pragma once

// Scenes of message rows for tamsel-shots.

#include <memory>

#include <QWidget>

namespace tamsel::shots {

std::unique_ptr<QWidget> message_rows_scene();
std::unique_ptr<QWidget> message_attachments_scene();
std::unique_ptr<QWidget> message_previews_scene();
std::unique_ptr<QWidget> message_toolbar_scene();
std::unique_ptr<QWidget> message_edit_scene();

}  // namespace tamsel::shots
