// Renders named scenes, light and dark, into PNG files for a person to look at:
//   tamsel-shots [folder]        (default: build/shots)
// Nothing compares these pictures; they show what the views look like.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyleFactory>
#include <QVBoxLayout>

#include "dev_sign_in.hpp"
#include "theme.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/picture.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/message_text.hpp"
#include "ui/placeholder/placeholder.hpp"
#include "ui/small_button.hpp"

namespace {

using tamsel::theme::Variant;
using tamsel::ui::SmallButtonKind;

// A panel of the window background holding the three kinds, and the busy label.
class Buttons : public QWidget {
  public:
    Buttons() {
        setAutoFillBackground(true);
        const auto& p = tamsel::theme::tokens().palette();
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(24, 24, 24, 24);
        row->setSpacing(12);
        row->addWidget(
            tamsel::ui::small_button(p, "settings-sign-out", "Sign out", SmallButtonKind::Plain));
        row->addWidget(tamsel::ui::small_button(p, "strong", "Save", SmallButtonKind::Strong));
        row->addWidget(
            tamsel::ui::small_button(p, "leave-cancel", "Cancel", SmallButtonKind::Plain));
        row->addWidget(
            tamsel::ui::small_button(p, "leave-confirm", "Leave", SmallButtonKind::Danger));
        row->addWidget(
            tamsel::ui::small_button(p, "leave-busy", "Leaving…", SmallButtonKind::Danger));
        row->addStretch();
    }
};

constexpr const char* kMe = "0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b";

// Message text of every block kind, mentions, links and a highlighted code block whose toolbar
// shows because the pointer rests on it; then a message of large emoji.
class Messages : public QWidget {
  public:
    Messages() {
        setAutoFillBackground(true);
        const auto& p = tamsel::theme::tokens().palette();
        const auto me = tamsel_proto::ids::UserId::parse(kMe).value();
        tamsel::ui::markup::Context ctx;
        ctx.font = {tamsel::ui::markup::sans_family(), {}, 400, false};
        ctx.id = QStringLiteral("m-0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a01");
        ctx.palette = &p;
        ctx.names = [me](const tamsel_proto::ids::UserId& id) -> std::optional<std::string> {
            if (id == me) return "Mara";
            return std::nullopt;
        };
        ctx.color = p.text;
        ctx.me = me;
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        const std::string text = std::string("Morning <@") + kMe +
                                 "> and <!here>! The **release** is _almost_ ready, "
                                 "see <https://example.com/notes|the notes> and run `make check` "
                                 "first :rocket: ~~no rush~~\n"
                                 "> Ship it when the tests pass.\n"
                                 "> A quote line with <https://example.com|a link>\n"
                                 "1. build\n"
                                 "2. test\n"
                                 "\n"
                                 "- bullet one\n"
                                 "- bullet two\n"
                                 "```rust\n"
                                 "// counts words\n"
                                 "fn count<'a>(text: &'a str) -> Option<usize> {\n"
                                 "    let n = text.split(' ').count(); // 42\n"
                                 "    println!(\"{} words\", n);\n"
                                 "    Some(n + 0x1F)\n"
                                 "}\n"
                                 "```";
        message_ = new tamsel::ui::markup::MessageText(ctx, text);
        column->addWidget(message_);
        ctx.id = QStringLiteral("m-0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a02");
        column->addWidget(
            new tamsel::ui::markup::MessageText(ctx, ":tada: :rocket: \xF0\x9F\x91\x8D"));
        // A paragraph with a custom emoji takes the word-by-word flow.
        tamsel::ui::emoji::customs::CUSTOM.replace(
            {{"tamsel",
              {{},
               tamsel::ui::emoji::make_picture(
                   QImage(QStringLiteral(":/tamsel/brand/icon.png")))}}});
        ctx.id = QStringLiteral("m-0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a03");
        column->addWidget(new tamsel::ui::markup::MessageText(
            ctx,
            "Custom emoji :tamsel: flow word by word, with a "
            "<https://example.com|link that opens> and `code :tamsel:` kept as text."));
        setFixedWidth(640);
    }

    QSize sizeHint() const override { return {640, layout()->heightForWidth(640)}; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        layout()->activate();
        // Rest the pointer on the code block so that its toolbar shows.
        const auto* code = message_->body().targets().find(
            QStringLiteral("m-0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a01-4-code"));
        if (!code) return;
        const QPointF at = code->rect.center();
        QMouseEvent move(QEvent::MouseMove, at, message_->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(message_, &move);
    }

  private:
    tamsel::ui::markup::MessageText* message_ = nullptr;
};

tamsel::dev::Outcome signed_in() {
    tamsel::dev::Succeeded ok;
    ok.server = "http://127.0.0.1:8080";
    ok.user.id = tamsel_proto::ids::UserId::parse("0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b").value();
    ok.token = "token";
    return ok;
}

struct Scene {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_SCALE_FACTOR", "2", 0);
    const std::filesystem::path folder = argc > 1 ? argv[1] : "build/shots";
    std::filesystem::create_directories(folder);

    static char name[] = "tamsel-shots";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (auto failed = tamsel::ui::markup::register_fonts()) std::cerr << *failed << "\n";
    tamsel::ui::markup::init_fonts();

    const std::vector<Scene> scenes = {
        {"markup", [] { return std::make_unique<Messages>(); }},
        {"small-buttons", [] { return std::make_unique<Buttons>(); }},
        {"placeholder", [] { return std::make_unique<tamsel::ui::Placeholder>(signed_in()); }},
        {"placeholder-failed",
         [] {
             return std::make_unique<tamsel::ui::Placeholder>(tamsel::dev::Failed{
                 "HTTP status 403 Forbidden for url (http://127.0.0.1:8080/api/auth/dev)"});
         }},
    };
    int status = 0;
    for (const auto variant : {Variant::Light, Variant::Dark}) {
        tamsel::theme::apply_variant(variant);
        for (const auto& scene : scenes) {
            auto widget = scene.make();
            widget->resize(widget->sizeHint());
            const auto file = folder / (std::string(scene.name) +
                                        (variant == Variant::Dark ? "-dark.png" : "-light.png"));
            if (!widget->grab().save(QString::fromStdString(file.string()), "PNG")) {
                std::cerr << "could not write " << file << "\n";
                status = 1;
            } else {
                std::cout << file.string() << "\n";
            }
        }
    }
    return status;
}
