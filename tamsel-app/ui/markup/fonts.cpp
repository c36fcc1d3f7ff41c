/*
 * Registers the embedded fonts with Qt, settles on one sans and one mono family, and finds the
 * emoji in a text. register_fonts has to come before init_fonts, because a family that exists only
 * as an embedded file cannot be found until Qt knows it. The choice lands in two optionals that
 * sans_family and mono_family read, with the system fonts standing in while they are empty.
 * emoji_runs uses none of that state and works on the text alone, with ICU's character properties.
 */
#include "ui/markup/fonts.hpp"

#include <unicode/uchar.h>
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

// The fallback arrives already computed, so choose asks for the system fonts even when a candidate
// is found. An empty list gives the fallback.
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
        // Qt also returns -1 on failure, so a resource that is not found and data that Qt refuses
        // end in the same branch below, and the loop goes on with the next file.
        int id = -1;
        // fromRawData borrows the bytes, so they must stay in place for as long as Qt uses the
        // font. Compressed data takes the other branch, which hands over an unpacked array.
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
    // QFont accepts any name and quietly matches another font when the family is absent, so the
    // answer has to come from QFontInfo, which reports what was really matched.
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
    // On a second call the new choice is logged and returned, but the families kept first stay in
    // use.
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

QString emoji_family() {
    return QStringLiteral("Noto Color Emoji");
}

QFont emoji_first(QFont font) {
    QStringList families = font.families();
    // Gives front() below an element to read. Only the first place is checked there, so applying
    // this function twice adds the emoji family once.
    if (families.isEmpty()) families << font.family();
    if (families.front() != emoji_family()) families.prepend(emoji_family());
    font.setFamilies(families);
    return font;
}

QStringList emoji_families() {
    // Looked up once, at the first call; fonts registered after that do not change the answer.
    static const QStringList families = [] {
        return QFontDatabase::families().contains(emoji_family()) ? QStringList{emoji_family()}
                                                                  : QStringList{};
    }();
    return families;
}

namespace {

bool has(char32_t c, UProperty property) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), property);
}
bool keycap_base(char32_t c) {
    return (c >= '0' && c <= '9') || c == '#' || c == '*';
}
bool regional(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}
bool tag(char32_t c) {
    return c >= 0xE0020 && c <= 0xE007F;
}

}  // namespace

std::vector<std::pair<int, int>> emoji_runs(const QString& text) {
    std::vector<std::pair<int, int>> runs;
    // Positions outside the text read as 0, which passes no emoji test, so the look-ahead needs no
    // bounds checks. An unpaired surrogate reads as itself, with width 1.
    const auto code = [&](qsizetype i) -> char32_t {
        if (i < 0 || i >= text.size()) return 0;
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            return QChar::surrogateToUcs4(c, text[i + 1]);
        return c.unicode();
    };
    const auto width = [](char32_t c) -> qsizetype { return c > 0xFFFF ? 2 : 1; };
    qsizetype i = 0;
    while (i < text.size()) {
        const char32_t c = code(i);
        const qsizetype next = i + width(c);
        const char32_t after = code(next);
        bool starts = false;
        if (keycap_base(c)) {
            // "1\uFE0F\u20E3" and "1\u20E3" are keycaps; the digit alone is text.
            starts = after == 0x20E3 || (after == 0xFE0F && code(next + 1) == 0x20E3);
        } else {
            starts = has(c, UCHAR_EMOJI_PRESENTATION) || regional(c) ||
                     (has(c, UCHAR_EXTENDED_PICTOGRAPHIC) && after == 0xFE0F) ||
                     (has(c, UCHAR_EMOJI) && (after == 0xFE0F || has(after, UCHAR_EMOJI_MODIFIER)));
        }
        if (!starts) {
            i = next;
            continue;
        }
        // A flag is a pair of regional indicators.
        qsizetype end = regional(c) && regional(after) ? next + 2 : next;
        // Extends the run over whatever joins to it. For "a", a thumbs-up, a skin tone and "b",
        // the run starts at 1, grows from end 3 to 5 and becomes (1, 4). U+200D is taken only
        // together with a pictograph after it, so a trailing joiner stays outside.
        for (;;) {
            const char32_t n = code(end);
            if (n == 0xFE0F || n == 0x20E3 || tag(n) || has(n, UCHAR_EMOJI_MODIFIER)) {
                end += width(n);
            } else if (n == 0x200D && has(code(end + 1), UCHAR_EXTENDED_PICTOGRAPHIC)) {
                end += 1 + width(code(end + 1));
            } else {
                break;
            }
        }
        const int start = static_cast<int>(i);
        const int length = static_cast<int>(end - i);
        // Two thumbs-up in a row give (0, 2), then a start of 2 that equals 0 + 2, so the run
        // becomes (0, 4).
        if (!runs.empty() && runs.back().first + runs.back().second == start) {
            runs.back().second += length;
        } else {
            runs.emplace_back(start, length);
        }
        i = end;
    }
    return runs;
}

}  // namespace tamsel::ui::markup
