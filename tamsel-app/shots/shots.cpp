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
#include <QStyleFactory>
#include <QVBoxLayout>

#include "dev_sign_in.hpp"
#include "theme.hpp"
#include "ui/markup/fonts.hpp"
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
