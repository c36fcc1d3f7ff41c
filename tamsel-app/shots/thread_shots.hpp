#pragma once

// The thread panel's scene for tamsel-shots.

#include <memory>

#include <QWidget>

namespace tamsel::shots {

// The panel beside its conversation: grouped replies, one also sent to the channel, one by a
// person the directory does not know, a pending and a refused one, and a reply flashing after
// a jump, with the also-send check set.
std::unique_ptr<QWidget> thread_beside_conversation();

}  // namespace tamsel::shots
