#pragma once

// The drop target of a conversation: which dragged items count (local files only, in the
// order given) and the dashed hint drawn over the whole view while files are dragged over it.

#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/ids.hpp"

class QMimeData;

namespace tamsel::ui::timeline {

// The local files among the dragged items, in their order; links and other items are left out.
std::vector<std::string> local_paths(const QMimeData* mime);

// What the hint names: "#" and the channel's name, a direct or group conversation's name, or
// nothing for a channel not in the list. Read under the store's read lock.
std::string drop_label(const tamsel_core::store::Store& store,
                       const tamsel_proto::ids::ChannelId& channel);

// "Drop to share in {}" in a dashed frame, 8 px inside its parent's edges. Hidden while no
// drag with files is over the view; it never takes the pointer, so the timeline below keeps
// scrolling and receiving clicks.
class DropHint final : public QWidget {
    Q_OBJECT
  public:
    explicit DropHint(QWidget* parent);

    // Shows the hint naming `label` over the parent, on top of its other children.
    void show_over(const QString& label);
    const QString& text() const { return text_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place();

    QString text_;
};

}  // namespace tamsel::ui::timeline
