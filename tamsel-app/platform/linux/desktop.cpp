/*
 * Hands links and files to the desktop, previews pictures and texts in a reused window, and starts
 * the desktop's notification settings. A file's content type, sniffed from its bytes, decides what
 * happens to it: open_file passes allowed types on under a name that matches the content and shows
 * the rest in their folder, while quick_look builds a picture or text view. Links, opened files
 * and folder requests go to the handler when one is set, otherwise to Qt or D-Bus. The preview
 * works on the GUI thread, with pictures decoded on the thread pool and delivered back to it.
 */
#include "platform/desktop.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <optional>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>

#include "app/env.hpp"
#include "tamsel_core/client/files.hpp"
#include "tamsel_core/log.hpp"
#include "ui/media/media.hpp"

namespace tamsel::platform::desktop {
namespace {

namespace core_log = tamsel_core::log;
constexpr std::string_view kTarget = "tamsel::platform::desktop";

// An empty handler means the desktop's own services, so callers test it before calling it.
Handler& handler() {
    static Handler h;
    return h;
}

// Declared ahead because sniffed_type uses it before its definition further down.
const QMimeDatabase& mime_database();

QUrl file_url(const std::filesystem::path& file) {
    return QUrl::fromLocalFile(QString::fromStdString(file.string()));
}

}  // namespace

bool show_in_folder(const std::filesystem::path& file) {
    const QUrl url = file_url(file);
    // A handler's answer is final: neither the bus nor the folder fallback is tried after it.
    if (handler()) return handler()(Request::ShowInFolder, url);
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("/org/freedesktop/FileManager1"),
                                               QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, which is left empty here.
    call << QStringList{url.toString()} << QString();
    // Blocks the calling thread for up to 5000 ms. An error or a timeout comes back as a message
    // of another type and leads to the fallback below.
    const auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    // No file manager on the bus: the folder itself, which opens no file.
    return QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

namespace {

// The preview window, reused for the next file. Escape and Space close it, as Ctrl+W does,
// wherever its focus is.
class Preview : public QWidget {
  public:
    Preview() {
        // Closing destroys the window, which is why preview_slot holds a QPointer that turns null
        // by itself.
        setAttribute(Qt::WA_DeleteOnClose);
        resize(720, 560);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    void show_content(QWidget* content, const QString& title) {
        // The old view goes first, so the layout holds one content widget at a time. content_ is a
        // QPointer, so a view already destroyed elsewhere is not deleted twice.
        if (content_) delete content_;
        content_ = content;
        // The focused widget gets key presses before the window does, and a text view would use
        // Space itself. Filtering the content and its descendants catches the closing keys first;
        // keyPressEvent covers the case where the window itself has the focus.
        content->installEventFilter(this);
        for (QWidget* inner : content->findChildren<QWidget*>()) inner->installEventFilter(this);
        layout()->addWidget(content);
        setWindowTitle(title);
        show();
        raise();
        activateWindow();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && closes(*static_cast<QKeyEvent*>(event))) {
            close();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (closes(*event))
            close();
        else
            QWidget::keyPressEvent(event);
    }

  private:
    static bool closes(const QKeyEvent& key) {
        // The keypad flag is ignored, but a real modifier counts: Ctrl+Space does not close the
        // window.
        const auto mods = key.modifiers() & ~Qt::KeypadModifier;
        return mods == Qt::NoModifier &&
               (key.key() == Qt::Key_Escape || key.key() == Qt::Key_Space);
    }

    QPointer<QWidget> content_;
};

QPointer<Preview>& preview_slot() {
    static QPointer<Preview> slot;
    return slot;
}

// The most a preview shows of a picture: the screen, in device pixels.
QSize screen_fit() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen to measure, a fixed bound still limits the size of the decoded picture.
    if (!screen) return {2048, 2048};
    // availableSize is in logical pixels: 1920 by 1080 at a ratio of 2 gives 3840 by 2160 device
    // pixels.
    return screen->availableSize() * screen->devicePixelRatio();
}

// A picture of `natural` size (read from its header) decoded on the pool no larger than the
// screen: "Loading…" until it is, then the picture, or a line saying it did not read.
QWidget* picture_view(const std::filesystem::path& file, QSize natural) {
    auto* area = new QScrollArea;
    auto* label = new QLabel(QStringLiteral("Loading\u2026"));
    label->setObjectName(QStringLiteral("quick-look-picture"));
    label->setAlignment(Qt::AlignCenter);
    area->setWidget(label);
    area->setWidgetResizable(true);
    const QSize size = ui::media::fitted(natural, screen_fit());
    // The preview may close or move to another file while the picture decodes, so the worker
    // carries a guarded pointer and leaves the label alone; just the GUI-thread step below uses
    // it.
    const QPointer<QLabel> target(label);
    const QString path = QString::fromStdString(file.string());
    QThreadPool::globalInstance()->start([target, path, size, natural] {
        QImageReader reader(path);
        // Set before read so that the reader can scale while decoding, instead of handing over the
        // full picture to be shrunk afterwards.
        if (size != natural) reader.setScaledSize(size);
        QImage image = reader.read();
        // Widgets and pixmaps belong to the GUI thread, so the finished image is queued to qApp's
        // thread and turned into a pixmap there.
        QMetaObject::invokeMethod(
            qApp,
            [target, image = std::move(image)] {
                // The label went away with its window or was replaced by later content, so the
                // result is dropped.
                if (!target) return;
                if (image.isNull()) {
                    target->setText(QStringLiteral("Couldn't read the picture."));
                } else {
                    target->setPixmap(QPixmap::fromImage(image));
                }
            },
            Qt::QueuedConnection);
    });
    return area;
}

QWidget* text_view(const QString& text) {
    auto* view = new QPlainTextEdit;
    view->setReadOnly(true);
    view->setPlainText(text);
    return view;
}

// Returns the whole file or none, never a shortened text; open_file remains for what is refused
// here.
std::optional<std::string> small_text(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // The size is checked before reading, so a huge file is not loaded: 1048576 bytes pass,
    // 1048577 do not. A failed size query also ends here.
    if (ec || size > kMaxPreviewText) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has its fail flag set without the end flag.
    if (!in.eof() && in.fail()) return std::nullopt;
    // A zero byte is valid UTF-8, so it needs its own check to keep binary data out of the text
    // view.
    if (!env::valid_utf8(bytes) || bytes.find('\0') != std::string::npos) return std::nullopt;
    return bytes;
}

}  // namespace

void set_handler(Handler next) {
    handler() = std::move(next);
}

bool open_url(std::string_view url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<int>(url.size())),
                      QUrl::StrictMode);
    // Strict parsing rejects a malformed address instead of repairing it, so what was passed in is
    // what gets opened.
    if (!parsed.isValid()) return false;
    if (handler()) return handler()(Request::Browse, parsed);
    return QDesktopServices::openUrl(parsed);
}

std::string sniffed_type(const std::filesystem::path& file) {
    return mime_database()
        .mimeTypeForFile(QString::fromStdString(file.string()), QMimeDatabase::MatchContent)
        .name()
        .toStdString();
}

// An exact match against a fixed list, so a type nobody listed is refused by default. For example,
// "text/html" is refused although it is text. Adding a type here lets open_file hand such files to
// outside programs.
bool allowed_to_open(std::string_view mime) {
    static constexpr std::array<std::string_view, 17> kAllowed = {
        "image/png",  "image/jpeg",      "image/gif",  "image/webp", "image/bmp",
        "image/tiff", "application/pdf", "text/plain", "audio/mpeg", "audio/ogg",
        "audio/flac", "audio/x-wav",     "audio/mp4",  "video/mp4",  "video/webm",
        "video/ogg",  "video/quicktime",
    };
    for (auto allowed : kAllowed)
        if (mime == allowed) return true;
    return false;
}

namespace {

const QMimeDatabase& mime_database() {
    // Built once on first use and shared by the content and name lookups, so both judge by the
    // same set of types.
    static const QMimeDatabase database;
    return database;
}

// The type the desktop would take the file for from its name alone.
QString type_by_name(const std::filesystem::path& file) {
    // Passes the bare file name and matches by extension, so the content plays no part.
    return mime_database()
        .mimeTypeForFile(QString::fromStdString(file.filename().string()),
                         QMimeDatabase::MatchExtension)
        .name();
}

// The file under a name whose extension says its sniffed type: the desktop picks the program by
// the name, so "run.desktop" holding a picture must reach it as "run.png". A name that says
// another type gets a link (else a copy) beside it, in the same private folder, named by the
// type's own extension. None when no such name can be made.
std::optional<std::filesystem::path> named_as(const std::filesystem::path& file,
                                              const QMimeType& type) {
    // Name and content agree, so the original path can be used and no second file is made.
    if (type_by_name(file) == type.name()) return file;
    const QString suffix = type.preferredSuffix();
    if (suffix.isEmpty()) return std::nullopt;
    std::string stem = file.filename().string();
    // Cuts at the first dot, so "run.desktop" gives "run" and "a.b.pdf" gives "a". A leading dot
    // is not a cut: ".profile" stays whole and becomes "file" on the next line, which avoids a
    // hidden name.
    if (const auto dot = stem.find('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
    if (stem.empty() || stem.front() == '.') stem = "file";
    const auto named = file.parent_path() / (stem + "." + suffix.toStdString());
    // Checks that the new name really maps back to the sniffed type; otherwise the desktop could
    // still choose a program for another type. It also means the new name differs from the
    // original, whose name failed this same test above, so the removal below does not hit the
    // source.
    if (type_by_name(named) != type.name()) return std::nullopt;
    std::error_code ec;
    // Creating a hard link fails when the name exists, so a leftover from an earlier opening is
    // cleared first.
    std::filesystem::remove(named, ec);
    std::filesystem::create_hard_link(file, named, ec);
    if (ec) {
        ec.clear();
        // The fallback for file systems that refuse hard links; here the new name gets its own
        // bytes.
        std::filesystem::copy_file(file, named, std::filesystem::copy_options::overwrite_existing,
                                   ec);
        if (ec) return std::nullopt;
        // copy_file carries the source's permissions over, so the copy is reset to owner read and
        // write, without execute bits.
        std::filesystem::permissions(
            named, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    }
    return named;
}

}  // namespace

bool open_file(const std::filesystem::path& file) {
    const auto mime = sniffed_type(file);
    if (allowed_to_open(mime)) {
        // Even an allowed type is not opened when no matching name can be made; it then falls
        // through to the folder view like a refused one.
        if (const auto named =
                named_as(file, mime_database().mimeTypeForName(QString::fromStdString(mime)))) {
            const QUrl url = file_url(*named);
            return handler() ? handler()(Request::OpenFile, url) : QDesktopServices::openUrl(url);
        }
    }
    // Logs both the sniffed type and the type its name suggests, which shows a mismatch between
    // the two.
    core_log::warn(kTarget, "opening the file was refused",
                   {{"type", mime}, {"named", type_by_name(file).toStdString()}});
    show_in_folder(file);
    // False even when the folder was shown, because the file did not reach an application.
    return false;
}

bool quick_look(const std::filesystem::path& file) {
    // Widgets may be created on the GUI thread alone, so a call from another thread is turned down
    // before anything is built.
    if (QThread::currentThread() != qApp->thread()) return false;
    // The name is another person's: shown as its letters, without controls that reorder it.
    const auto name = QString::fromStdString(
        tamsel_core::client::files::without_hidden_controls(file.filename().string()));
    const auto mime = sniffed_type(file);
    QWidget* content = nullptr;
    // SVG matches neither branch, so it leaves content null and gets no preview.
    if (mime.starts_with("image/") && mime != "image/svg+xml") {
        // Checked in the header as the picture cache checks it, before anything is decoded.
        const QSize natural = QImageReader(QString::fromStdString(file.string())).size();
        // A header that does not read: the caller opens the file another way.
        if (natural.isEmpty()) return false;
        // A small file can declare enormous dimensions, so the size from the header is judged
        // before the pool spends memory on decoding.
        if (!ui::media::within_limits(natural)) {
            core_log::warn(kTarget, "picture too large to preview",
                           {{"width", natural.width()}, {"height", natural.height()}});
            return false;
        }
        content = picture_view(file, natural);
    } else if (mime == "text/plain" || mime.starts_with("text/")) {
        // An oversized, unreadable or non-UTF-8 text leaves content null, and no window appears.
        if (auto text = small_text(file)) content = text_view(QString::fromStdString(*text));
    }
    if (!content) return false;
    auto& slot = preview_slot();
    // A closed window is hidden at once but may be deleted later, so a non-null slot is not
    // enough: reusing a hidden one could put the content into a window about to vanish.
    if (!slot || !slot->isVisible()) slot = new Preview;
    slot->show_content(content, name);
    core_log::info(kTarget, "quick look",
                   {{"visible", slot->isVisible() ? "true" : "false"}, {"items", 1}});
    return true;
}

}  // namespace tamsel::platform::desktop

namespace tamsel::platform::desktop {
namespace {

// The views point at string literals in the table below, so they stay valid for the whole run.
struct SettingsProgram {
    std::string_view desktop;  // as XDG_CURRENT_DESKTOP names it
    std::string_view program;
    std::vector<std::string_view> arguments;
    std::string_view name;
};

const std::vector<SettingsProgram>& settings_programs() {
    // Order matters among rows for one desktop: for KDE, systemsettings is tried first and
    // systemsettings5 when that is not installed. Desktop names are compared exactly, including
    // case.
    static const std::vector<SettingsProgram> programs = {
        {"GNOME", "gnome-control-center", {"notifications"}, "Settings"},
        {"KDE", "systemsettings", {"kcm_notifications"}, "System Settings"},
        {"KDE", "systemsettings5", {"kcm_notifications"}, "System Settings"},
        {"XFCE", "xfce4-notifyd-config", {}, "Notifications"},
        {"MATE", "mate-notification-properties", {}, "Popup Notifications"},
        {"X-Cinnamon", "cinnamon-settings", {"notifications"}, "System Settings"},
    };
    return programs;
}

}  // namespace

std::optional<Launch> notification_settings(std::string_view current_desktop,
                                            const ProgramFinder& find) {
    std::size_t from = 0;
    while (from <= current_desktop.size()) {
        // The last name has no colon after it, so the end of the text stands in. "ubuntu:GNOME"
        // gives "ubuntu" with from at 7, then "GNOME" with from at 13, past the length of 12,
        // which ends the loop. Empty text yields one empty name and then none.
        const std::size_t colon = std::min(current_desktop.find(':', from), current_desktop.size());
        const std::string_view name = current_desktop.substr(from, colon - from);
        from = colon + 1;
        if (name.empty()) continue;
        for (const auto& candidate : settings_programs()) {
            if (candidate.desktop != name) continue;
            const auto path = find(candidate.program);
            // A missing program moves on to the next row and then to the next desktop name, so one
            // absent tool does not end the search.
            if (!path) continue;
            Launch launch{*path, {}, std::string(candidate.name)};
            for (const auto argument : candidate.arguments) launch.arguments.emplace_back(argument);
            return launch;
        }
    }
    return std::nullopt;
}

std::optional<Launch> notification_settings() {
    const auto desktop = env::text("XDG_CURRENT_DESKTOP");
    if (!desktop) return std::nullopt;
    // The finder searches PATH and turns Qt's empty string for "not found" into none, as the
    // lookup expects.
    return notification_settings(*desktop, [](std::string_view name) -> std::optional<std::string> {
        const QString found = QStandardPaths::findExecutable(
            QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        if (found.isEmpty()) return std::nullopt;
        return found.toStdString();
    });
}

bool open_notification_settings() {
    const auto launch = notification_settings();
    if (!launch) return false;
    QStringList arguments;
    for (const auto& argument : launch->arguments) arguments << QString::fromStdString(argument);
    // The program runs detached, so it outlives this application. The result says whether it
    // started, not whether it showed the right page.
    const bool started =
        QProcess::startDetached(QString::fromStdString(launch->program), arguments);
    if (!started) core_log::warn(kTarget, "opening the notification settings failed");
    return started;
}

}  // namespace tamsel::platform::desktop
