#include "ui/markup/fonts.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QResource>

#include "tamsel_core/log.hpp"

namespace tamsel::ui::markup {
namespace {

constexpr std::string_view kTarget = "tamsel::ui::markup";

std::optional<QString> g_sans;
std::optional<QString> g_mono;

QString system_sans() {
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QString system_mono() {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

QString first_available(std::span<const QString> candidates, QString fallback) {
    for (const auto& family : candidates)
        if (available(family)) return family;
    return fallback;
}

}  // namespace

std::optional<std::string> register_fonts() {
    std::string failed;
    for (const auto file : kFontFiles) {
        const QString path = QStringLiteral(":/tamsel/fonts/") +
                             QString::fromUtf8(file.data(), static_cast<qsizetype>(file.size()));
        QResource resource(path);
        int id = -1;
        if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression) {
            // The resource's own bytes, without a copy.
            id = QFontDatabase::addApplicationFontFromData(
                QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                        static_cast<qsizetype>(resource.size())));
        } else if (resource.isValid()) {
            id = QFontDatabase::addApplicationFontFromData(resource.uncompressedData());
        }
        if (id < 0) {
            if (!failed.empty()) failed += ", ";
            failed += file;
        }
    }
    if (failed.empty()) return std::nullopt;
    return "could not register " + failed;
}

bool available(const QString& family) {
    QFont font(family);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    font.setStyleStrategy(QFont::NoFontMerging);
    const QFontInfo info(font);
    return info.family() == family && info.exactMatch();
}

Families choose(std::span<const QString> sans, std::span<const QString> mono) {
    return {first_available(sans, system_sans()), first_available(mono, system_mono())};
}

Families init_fonts() {
    static const QString kSans[] = {QStringLiteral("Switzer"), QStringLiteral("Inter")};
    static const QString kMono[] = {QStringLiteral("JetBrains Mono")};
    const Families families = choose(kSans, kMono);
    tamsel_core::log::debug(
        kTarget, "fonts",
        {{"sans", families.sans.toStdString()}, {"mono", families.mono.toStdString()}});
    set_families(families);
    return families;
}

void set_families(const Families& families) {
    if (!g_sans) g_sans = families.sans;
    if (!g_mono) g_mono = families.mono;
}

QString sans_family() {
    return g_sans ? *g_sans : system_sans();
}

QString mono_family() {
    return g_mono ? *g_mono : system_mono();
}

}  // namespace tamsel::ui::markup
