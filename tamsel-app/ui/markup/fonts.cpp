#include "ui/markup/fonts.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QResource>

#include <unicode/uchar.h>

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

QStringList emoji_families() {
    static const QStringList families = [] {
        const QString family = QStringLiteral("Noto Color Emoji");
        return QFontDatabase::families().contains(family) ? QStringList{family} : QStringList{};
    }();
    return families;
}

namespace {

char32_t code_point_at(const QString& text, int i, int& width) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        width = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    width = 1;
    return c.unicode();
}

bool keycap_base(char32_t c) {
    return (c >= '0' && c <= '9') || c == '#' || c == '*';
}

// What continues the emoji before it.
bool continues(char32_t c) {
    return c == 0xFE0F || c == 0x20E3 || c == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF) ||
           (c >= 0xE0020 && c <= 0xE007F);
}

}  // namespace

std::vector<std::pair<int, int>> emoji_runs(const QString& text) {
    std::vector<std::pair<int, int>> out;
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n) {
        int width = 1;
        const char32_t c = code_point_at(text, i, width);
        bool starts = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC) ||
                      u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_REGIONAL_INDICATOR);
        if (keycap_base(c)) {
            int next_width = 1;
            starts = i + width < n && (code_point_at(text, i + width, next_width) == 0xFE0F ||
                                       code_point_at(text, i + width, next_width) == 0x20E3);
        }
        if (!starts) {
            i += width;
            continue;
        }
        const int start = i;
        i += width;
        while (i < n) {
            int w = 1;
            const char32_t next = code_point_at(text, i, w);
            if (next == 0x200D) {
                // A joiner takes the pictograph after it along.
                i += w;
                if (i < n) {
                    code_point_at(text, i, w);
                    i += w;
                }
            } else if (continues(next) ||
                       u_hasBinaryProperty(static_cast<UChar32>(next), UCHAR_REGIONAL_INDICATOR)) {
                i += w;
            } else {
                break;
            }
        }
        if (!out.empty() && out.back().first + out.back().second == start)
            out.back().second = i - out.back().first;
        else
            out.emplace_back(start, i - start);
    }
    return out;
}

}  // namespace tamsel::ui::markup
