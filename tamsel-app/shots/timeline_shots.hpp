#pragma once

// The timeline's scenes for tamsel-shots.

#include <memory>

#include <QWidget>

namespace tamsel::shots {

std::unique_ptr<QWidget> timeline_conversation();
std::unique_ptr<QWidget> timeline_intros();
std::unique_ptr<QWidget> timeline_history();

}  // namespace tamsel::shots
