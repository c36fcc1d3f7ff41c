/*
 * Finds picture bytes in Qt's resource tree by exact path. Assets answers for the program's own
 * pictures, kept there under "tamsel/", and hands other paths to its fallback, by default
 * QtResources, which refuses paths outside kQtRoot. Both read through resource_bytes, whose null
 * array means that no such file exists.
 */
#include "app/assets.hpp"

#include <algorithm>

#include <QDirIterator>
#include <QFileInfo>
#include <QResource>

namespace tamsel::assets {
namespace {

using tamsel_proto::Err;

// Qt's own resources live under this folder of the resource tree.
constexpr std::string_view kQtRoot = "qt-project.org/";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string not_found(std::string_view path) {
    return "could not find asset at path " + std::string(path);
}

QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool is_icon_path(std::string_view path) {
    constexpr std::string_view kPrefix = "icons/";
    constexpr std::string_view kSuffix = ".svg";
    if (path.size() <= kPrefix.size() + kSuffix.size() || !starts_with(path, kPrefix) ||
        path.substr(path.size() - kSuffix.size()) != kSuffix)
        return false;
    // The length test above keeps this subtraction from wrapping and refuses an empty name:
    // "icons/.svg" has 10 characters, exactly prefix plus suffix. "icons/hash.svg" has 14, which
    // leaves the 4 of "hash".
    const auto name = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
    return std::find(kIconNames.begin(), kIconNames.end(), name) != kIconNames.end();
}

}  // namespace

QByteArray resource_bytes(std::string_view resource_path) {
    const QString path = QStringLiteral(":/") + qstring(resource_path);
    // A folder of the resource tree counts as missing too.
    if (!QFileInfo(path).isFile()) return {};
    const QResource resource(path);
    if (!resource.isValid()) return {};
    if (resource.compressionAlgorithm() != QResource::NoCompression)
        return resource.uncompressedData();
    // The array points straight at the resource's memory, so it is valid only while that resource
    // stays registered; compressed data has to be unpacked into an array of its own instead.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                   static_cast<qsizetype>(resource.size()));
}

Loaded QtResources::load(std::string_view path) const {
    if (!starts_with(path, kQtRoot)) return Err{not_found(path)};
    QByteArray bytes = resource_bytes(path);
    if (bytes.isNull()) return Err{not_found(path)};
    return std::optional<QByteArray>(std::move(bytes));
}

Listed QtResources::list(std::string_view prefix) const {
    std::vector<std::string> out;
    QDirIterator it(QStringLiteral(":/") + qstring(kQtRoot), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Dropping the two characters ":/" gives the form that load takes.
        std::string path = it.next().mid(2).toStdString();
        if (starts_with(path, prefix)) out.push_back(std::move(path));
    }
    // QDirIterator promises no order, so sorting keeps the list stable.
    std::sort(out.begin(), out.end());
    return out;
}

Assets::Assets(std::shared_ptr<const Source> fallback) : fallback_(std::move(fallback)) {}

Loaded Assets::load(std::string_view path) const {
    if (path.empty()) return std::optional<QByteArray>{};
    if (is_icon_path(path) || path == kBrandPath) {
        QByteArray bytes = resource_bytes("tamsel/" + std::string(path));
        // An own picture missing from the resources falls through to the fallback; QtResources
        // then reports it as not found.
        if (!bytes.isNull()) return std::optional<QByteArray>(std::move(bytes));
    }
    return fallback_->load(path);
}

Listed Assets::list(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto name : kIconNames) {
        std::string path = "icons/" + std::string(name) + ".svg";
        if (starts_with(path, prefix)) out.push_back(std::move(path));
    }
    auto more = fallback_->list(prefix);
    // A failing fallback fails the whole list, and the icon paths gathered so far are dropped.
    if (!more) return Err{std::move(more.error())};
    out.insert(out.end(), std::make_move_iterator(more.value().begin()),
               std::make_move_iterator(more.value().end()));
    return out;
}

const Assets& assets() {
    static const Assets shared;
    return shared;
}

}  // namespace tamsel::assets
