// The custom-emoji editor as a widget: intakes (only the newest counts, refusals keep the
// picture held), the proposed name and the hint, its keys, and saving over the real engine and
// the development server: added, refused by name, by role and by size, one save at a time, and
// a save that finishes after the dialog closed.

#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

#include "app/theme.hpp"
#include "app_fixture.hpp"
#include "ui/emoji_editor/emoji_editor.hpp"
#include "ui/overlay/host.hpp"

namespace emoji_editor_test {
namespace {

namespace ed = tamsel::ui::emoji_editor;
namespace hit = tamsel::ui::hit;
namespace ov = tamsel::ui::overlay;
namespace fs = std::filesystem;
using tamsel_core::client::Client;

std::string png(int side, QRgb colour) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class EmojiEditorTest : public app_testing::AppTest {
  protected:
    EmojiEditorTest() { tamsel::theme::apply_variant(tamsel::theme::Variant::Light); }
    ~EmojiEditorTest() override {
        editor_.reset();
        for (auto& c : clients_) c.shutdown();
    }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    Client& connect(const std::string& email) {
        const auto session = stored(email);
        clients_.push_back(Client::start_with_cache(session.server, session.token, std::nullopt,
                                                    app_testing::quick()));
        Client& client = clients_.back();
        EXPECT_TRUE(app_testing::settle([&] {
            return client.status() == tamsel_core::client::kConnected && client.store()->me;
        }));
        return client;
    }
    Client& offline() {
        clients_.push_back(Client::start_with_cache("http://127.0.0.1:9", "t", std::nullopt,
                                                    app_testing::quick()));
        return clients_.back();
    }

    ed::EmojiEditor& make(Client& client, ed::Options options = {}) {
        closes_ = 0;
        editor_ = std::make_unique<ed::EmojiEditor>(
            client,
            [this](ov::OverlayEvent e) {
                if (std::holds_alternative<ov::event::Close>(e)) ++closes_;
            },
            std::move(options));
        editor_->resize(editor_->sizeHint());
        editor_->show();
        return *editor_;
    }

    // Takes the file and waits until its read is applied.
    void take(const fs::path& path) {
        editor_->take(path);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    void save_and_wait() {
        editor_->save();
        ASSERT_TRUE(editor_->busy());
        ASSERT_TRUE(app_testing::settle([&] { return !editor_->busy(); }));
    }

    std::deque<Client> clients_;
    std::unique_ptr<ed::EmojiEditor> editor_;
    int closes_ = 0;
};

TEST_F(EmojiEditorTest, OnlyTheNewestIntakeCountsAndRefusalsKeepThePicture) {
    std::promise<void> release;
    auto held_back = release.get_future().share();
    ed::Options options;
    options.read = [held_back](const fs::path& path) {
        if (path.filename() == "slow.png") held_back.wait();
        return ed::read_picture(path);
    };
    auto& e = make(offline(), options);
    const auto slow = write("slow.png", png(16, 0xff0000ff));
    const auto party = write("Party Parrot.PNG", png(32, 0xff00ff00));
    e.take(slow);
    e.take(party);
    ASSERT_TRUE(app_testing::settle([&] { return e.picture().has_value(); }));
    release.set_value();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // The older read finished last and was dropped.
    EXPECT_EQ(e.picture()->path, party);
    EXPECT_EQ(e.name_field()->text(), "party-parrot");
    EXPECT_FALSE(e.picture()->image.isNull());

    take(write("x.png", "plain text"));
    EXPECT_EQ(e.error(), std::string(ed::kNotAPicture));
    EXPECT_EQ(e.picture()->path, party);
    // The next edit clears the message; a name typed is kept by the next picture.
    e.name_field()->setText(QStringLiteral("wave"));
    EXPECT_EQ(e.error(), std::nullopt);
    const auto garbage = write("garbage.png", "\x89PNG\r\n\x1a\nnot a picture");
    take(garbage);
    EXPECT_EQ(e.picture()->path, garbage);
    EXPECT_TRUE(e.picture()->image.isNull());
    EXPECT_EQ(e.name_field()->text(), "wave");
    EXPECT_FALSE(e.grab().isNull());
}

TEST_F(EmojiEditorTest, ADropTakesItsFirstFileOnTheDropZoneOnly) {
    auto& e = make(offline());
    const auto first = write("first.png", png(8, 0xff112233));
    QMimeData data;
    data.setUrls(
        {QUrl::fromLocalFile(QString::fromStdString(first.string())),
         QUrl::fromLocalFile(QString::fromStdString(write("second.png", png(8, 0)).string())),
         QUrl::fromLocalFile(QString::fromStdString(write("third.png", png(8, 0)).string()))});
    const auto* zone = e.targets().find(QStringLiteral("emoji-drop"));
    ASSERT_NE(zone, nullptr);
    // Beside the zone, nothing is taken.
    QDropEvent beside(QPointF(zone->rect.left() + 4, zone->rect.bottom() + 30), Qt::CopyAction,
                      &data, Qt::LeftButton, Qt::NoModifier);
    // Straight to the widget: outside a drag the application does not route drops.
    static_cast<QObject&>(e).event(&beside);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(e.picture());
    QDropEvent on(zone->rect.center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject&>(e).event(&on);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    ASSERT_TRUE(e.picture());
    EXPECT_EQ(e.picture()->path, first);
    EXPECT_EQ(e.name_field()->text(), "first");
}

TEST_F(EmojiEditorTest, TheHintTheButtonAndTheKeys) {
    auto& e = make(offline());
    // Return without a picture says what is missing.
    QTest::keyClick(e.name_field(), Qt::Key_Return);
    EXPECT_EQ(e.error(), std::string(ed::kNoPicture));
    take(write("a.png", png(8, 0xff123456)));
    e.name_field()->setText(QStringLiteral("  "));
    EXPECT_EQ(e.tidied(), "");
    QTest::keyClicks(e.name_field(), ":Wave Hand:");
    EXPECT_EQ(e.tidied(), "wave-hand");
    EXPECT_TRUE(e.can_save());
    e.name_field()->setText(QStringLiteral("x"));
    EXPECT_FALSE(e.can_save());
    EXPECT_FALSE(e.targets().find(QStringLiteral("emoji-save"))->activate);
    QTest::keyClick(e.name_field(), Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(closes_, 1);
    const auto* cancel = e.targets().find(QStringLiteral("emoji-cancel"));
    QTest::mouseClick(&e, Qt::LeftButton, {}, cancel->rect.center().toPoint());
    EXPECT_EQ(closes_, 2);
}

// The name field's focus ring is a 2 px box round the whole field, drawn while the field has the
// focus and gone as soon as it leaves.
TEST_F(EmojiEditorTest, TheNameFieldsRingIsABoxThatFollowsItsFocus) {
    auto& e = make(offline());
    const auto& pal = tamsel::theme::Appearance::global().palette();
    QLineEdit* field = e.name_field();
    ASSERT_TRUE(app_testing::settle([&] { return field->hasFocus(); }));
    const QRect f = field->geometry();
    const auto at = [&](int x, int y) {
        QCoreApplication::processEvents();
        return e.grab().toImage().pixelColor(x, y).rgb();
    };
    // Its top and bottom edges, two pixels each.
    for (const int y : {f.top(), f.top() + 1, f.bottom() - 1, f.bottom()})
        EXPECT_EQ(at(f.center().x(), y), pal.accent.color().rgb()) << y - f.top();
    field->clearFocus();
    EXPECT_EQ(at(f.center().x(), f.top() + 1), pal.surface_muted.color().rgb());
}

QString focused_name() {
    QWidget* w = QApplication::focusWidget();
    QAccessibleInterface* a = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    return a ? a->text(QAccessible::Name) : QString();
}

// Tab from the name field once round the dialog: the accessible names of the stops.
std::vector<QString> tab_round() {
    std::vector<QString> names;
    QWidget* first = QApplication::focusWidget();
    for (int i = 0; i < 12; ++i) {
        QWidget* at = QApplication::focusWidget();
        if (!at || (i > 0 && at == first)) break;
        names.push_back(focused_name());
        QTest::keyClick(at, Qt::Key_Tab);
    }
    return names;
}

bool tab_to(const QString& name) {
    for (int i = 0; i < 12 && QApplication::focusWidget(); ++i) {
        if (focused_name() == name) return true;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    return false;
}

// Every painted target is a stop of the Tab order with its label as its name and a button's
// role, ringed while it has the focus, and Space or Enter on it does what a click does.
TEST_F(EmojiEditorTest, EachTargetTakesTheFocusByTabAndActsOnSpaceOrEnter) {
    auto& e = make(offline());
    // In the overlay layer of a window, as the program shows it.
    struct Hosted {
        QWidget window;
        ov::Host host{&window};
        ~Hosted() { host.clear(); }
    } hosted;
    hosted.window.resize(1000, 700);
    hosted.window.show();
    hosted.host.show_view(ov::OverlayType::EmojiEditor, &e);
    QApplication::setActiveWindow(&hosted.window);
    e.name_field()->setFocus();
    ASSERT_TRUE(app_testing::settle([&] { return e.name_field()->hasFocus(); }));
    // "Add" does nothing yet, so it is no stop.
    EXPECT_EQ(tab_round(), (std::vector<QString>{"Name", "Cancel", "Close", "Choose a picture"}));
    take(write("wave.png", png(16, 0xff336699)));
    ASSERT_TRUE(e.can_save());
    EXPECT_EQ(tab_round(),
              (std::vector<QString>{"Name", "Cancel", "Add", "Close", "Choose another picture"}));

    for (const char* id : {"emoji-editor-close", "emoji-drop", "emoji-cancel", "emoji-save"}) {
        const hit::Target* target = e.targets().find(QString::fromLatin1(id));
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(tab_to(target->name)) << id;
        QAccessibleInterface* a =
            QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        EXPECT_EQ(a->role(), QAccessible::Button) << id;
        // The ring: two pixels, just outside the target's box, in the accent colour.
        const QRect box = target->rect.toRect();
        QCoreApplication::processEvents();
        const QImage shown = e.grab().toImage();
        EXPECT_EQ(shown.pixelColor(box.center().x(), box.top() - 2).rgb(),
                  tamsel::theme::Appearance::global().palette().accent.color().rgb())
            << id;
    }

    ASSERT_TRUE(tab_to("Cancel"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(closes_, 1);
    ASSERT_TRUE(tab_to("Close"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(closes_, 2);

    // Enter on the drop zone opens the file chooser.
    ASSERT_TRUE(tab_to("Choose another picture"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(app_testing::settle([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "emoji-file-chooser" && w->isVisible())
                chooser = qobject_cast<QFileDialog*>(w);
        return chooser != nullptr;
    }));
    delete chooser;
    QApplication::setActiveWindow(&hosted.window);

    // Space on "Add" saves; while it runs the button is no stop and the focus stays inside.
    ASSERT_TRUE(tab_to("Add"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(e.busy());
    QWidget* focused = QApplication::focusWidget();
    EXPECT_TRUE(focused == &e || e.isAncestorOf(focused));
    ASSERT_TRUE(app_testing::settle([&] { return !e.busy(); }));
    EXPECT_EQ(e.error(), std::string(ed::kFailed));
    EXPECT_EQ(closes_, 2);
}

TEST_F(EmojiEditorTest, SavesThroughTheServerAndShowsItsRefusals) {
    Client& ana = connect("ana@tamsel.test");
    auto& e = make(ana);
    take(write("Party Parrot.png", png(32, 0xffd9822b)));
    ASSERT_EQ(e.tidied(), "party-parrot");
    save_and_wait();
    EXPECT_EQ(closes_, 1);
    EXPECT_EQ(e.error(), std::nullopt);
    EXPECT_TRUE(ana.store()->emoji.contains("party-parrot"));

    // A name the workspace has: the server's words, and nothing is held back for a retry.
    auto& again = make(ana);
    take(write("other.png", png(16, 0xff0000ff)));
    again.name_field()->setText(QStringLiteral("tamsel"));
    again.save();
    // A second press while the first runs starts nothing.
    again.save();
    ASSERT_TRUE(app_testing::settle([&] { return !again.busy(); }));
    EXPECT_EQ(again.error(), "That name is taken.");
    EXPECT_EQ(closes_, 0);
    ASSERT_TRUE(again.picture());

    Client& hiro = connect("hiro@tamsel.test");
    auto& guest = make(hiro);
    take(write("hiro.png", png(16, 0xff00ff00)));
    save_and_wait();
    EXPECT_EQ(guest.error(), "Guests can't add emoji.");
    EXPECT_EQ(closes_, 0);
}

TEST_F(EmojiEditorTest, ASaveGoesOnWhenTheDialogCloses) {
    Client& ana = connect("ana@tamsel.test");
    auto& e = make(ana);
    take(write("late.png", png(32, 0xff336699)));
    e.save();
    editor_.reset();
    EXPECT_TRUE(app_testing::settle([&] { return ana.store()->emoji.contains("late"); }));
}

TEST_F(EmojiEditorTest, AServerRefusingTheSizeIsQuoted) {
    tamsel_devserver::Config small;
    small.port = 0;
    small.max_upload = 256;
    server_ = std::make_unique<tamsel_devserver::DevServer>(small);
    auto& e = make(connect("ana@tamsel.test"));
    take(write("big.png", png(64, 0xff336699) + std::string(512, '\0')));
    ASSERT_TRUE(e.picture());
    save_and_wait();
    EXPECT_EQ(e.error(), "That file is larger than this server accepts.");
}

TEST(EmojiEditorFailures, FixedTextUnlessTheServerSaysWhy) {
    namespace rpc = tamsel_proto::rpc;
    using tamsel_core::client::ClientError;
    struct Case {
        ClientError error;
        std::string text;
    };
    const std::vector<Case> cases = {
        {ClientError::from_rpc(rpc::rpc_error::Forbidden{"No."}), "No."},
        {ClientError::from_rpc(rpc::rpc_error::Invalid{"Bad name."}), "Bad name."},
        {ClientError::from_rpc(rpc::rpc_error::NotFound{"file"}), std::string(ed::kFailed)},
        {ClientError::from_rpc(rpc::rpc_error::Internal{}), std::string(ed::kFailed)},
        {ClientError::from_rpc(rpc::rpc_error::Unauthenticated{}), std::string(ed::kFailed)},
        {ClientError::timeout(), std::string(ed::kFailed)},
        {ClientError::not_connected(), std::string(ed::kFailed)},
        {ClientError::transfer("reset"), std::string(ed::kFailed)},
    };
    for (const auto& c : cases) EXPECT_EQ(ed::failure_text(c.error), c.text) << c.error.debug();
}

}  // namespace
}  // namespace emoji_editor_test
