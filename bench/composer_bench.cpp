// What the composer costs per keystroke. A key typed into the composer until its text area has
// painted the result, in an empty box and at the end of a 5 KB draft, against the same text
// area without styling (which only asks the dictionary once about the word being typed) and
// against a QPlainTextEdit holding the same text; and a paste of 5 KB likewise. Then restyling
// a 4 KB message with 20 misspelled words (markup, fences and the spell check with its word
// cache) against scanning the same text for inline markup; ranking 10,000 people for the
// mention menu against lower-casing their names once; and wire text over 64 KB with 1,000
// chips, written and read back (in the text area too), against the same at 16 KB with 250
// chips, which a linear cost keeps near 4x.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/theme.hpp"
#include "offscreen_app.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_proto/markup.hpp"
#include "ui/compose_style/compose_style.hpp"
#include "ui/composer/composer.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/mentions/mentions.hpp"

namespace {

namespace cs = tamsel::ui::compose_style;
namespace m = tamsel::ui::mentions;
namespace model = tamsel_proto::model;
namespace ids = tamsel_proto::ids;

// Accumulates wall time and a run count for one benchmark, apart from the library's own figures,
// so that main can divide one benchmark's mean by another's after the table has been printed.
struct Clock {
    double seconds = 0;
    double runs = 0;
};
// One clock per side of a ratio. A benchmark left out by a filter leaves its clock at zero runs,
// and main tests for that before dividing.
Clock g_scan, g_restyle, g_lower, g_rank, g_wire16, g_wire64, g_load16, g_load64;

// Runs the work once per iteration and times each run itself. The library may call a benchmark
// several times while it settles on an iteration count; the runs of those calls add up in the same
// clock, so the mean covers them too. Setup belongs before this call, where it is not timed.
template <class F>
void timed(benchmark::State& state, Clock& clock, F&& work) {
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        work();
        clock.seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        clock.runs += 1;
    }
}

// Mean seconds per run. The clock must have at least one run; with none this is 0/0, so callers
// check runs first.
double per_run(const Clock& c) {
    return c.seconds / c.runs;
}

// Chat prose of about `bytes` bytes with markup, a fenced block and 20 misspelled words; with
// `line` words, a line break after every so many.
std::string prose(std::size_t bytes, int line = 0) {
    // The words are picked by a generator with a fixed seed, so the same arguments give the same
    // text on each call. Benchmarks that build the text separately therefore still work on
    // identical input.
    static const char* kWords[] = {"deploy", "the",    "release", "tomorrow", "review",
                                   "please", "thanks", "build",   "failed",   "again",
                                   "looks",  "good",   "merge",   "after",    "lunch"};
    static const char* kWrong[] = {"teh", "recieve", "tommorow", "definately", "seperate"};
    std::string out;
    std::uint32_t seed = 11;
    // A linear congruential step in 32-bit unsigned arithmetic, where overflow wraps by definition
    // and the sequence is the same on each platform.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    int wrong = 0;
    // The size is tested before each word, so the text ends at or just past `bytes`, over by at
    // most the last piece added.
    for (int i = 0; out.size() < bytes; ++i) {
        // The separator goes in front of each word but the first. With `line` at 40 the breaks
        // come before words 40, 80, 120 and so on; with 0 the words are joined by spaces alone.
        if (i) out += line > 0 && i % line == 0 ? '\n' : ' ';
        // Picks words 7, 37, 67 and so on, going round the five misspellings, and stops after
        // twenty of them, so a longer text does not gain more. These words use up no random
        // numbers.
        if (i % 30 == 7 && wrong < 20) {
            out += kWrong[wrong++ % 5];
            continue;
        }
        const char* word = kWords[next() % 15];
        switch (next() % 20) {
            case 0:
                out += std::string("**") + word + "**";
                break;
            case 1:
                out += std::string("`") + word + "`";
                break;
            case 2:
                out += "https://example.com/" + std::string(word);
                break;
            default:
                out += word;
        }
        // The fence follows word 200. Since 200 % 30 is 20, that word is not one of the misspelled
        // ones, whose `continue` would skip this line. The leading newline puts the opening
        // backticks at the start of a line even when the rest of the text has no breaks.
        if (i == 200) out += "\n```\nlet x = 1;\n```\n";
    }
    return out;
}

// About 4 KB.
const std::string& message() {
    // Built on first use and then shared, so the scan and the restyle are measured over the same
    // bytes.
    static const std::string text = prose(4000);
    return text;
}

void BM_Reference_Scan(benchmark::State& state) {
    const std::string& text = message();
    timed(state, g_scan, [&] {
        // A fresh vector per run, so the reference pays for growing its result, as the restyle
        // pays for the list it returns.
        std::vector<tamsel_proto::markup::Span> spans;
        tamsel_proto::markup::scan(text, 0, text.size(), spans);
        benchmark::DoNotOptimize(spans.data());
    });
}
BENCHMARK(BM_Reference_Scan)->Unit(benchmark::kMicrosecond);

void BM_Restyle(benchmark::State& state) {
    const std::string& text = message();
    const auto& palette = tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    cs::SpellChecker* checker = cs::system_checker();
    // No return is needed: after SkipWithError the loop in timed runs zero times, so the null
    // checker is not used. g_restyle then stays at zero runs and main leaves the ratio out.
    if (!checker) state.SkipWithError("no dictionary");
    timed(state, g_restyle, [&] {
        auto list = cs::decorations(text, {}, palette, checker);
        benchmark::DoNotOptimize(list.data());
    });
}
BENCHMARK(BM_Restyle)->Unit(benchmark::kMicrosecond);

// Built once, before either user of it starts timing, so making 10,000 users is not part of a
// measurement. The names are spread evenly: each first name occurs 1,000 times, so one person in
// ten is a "Ben" for the ranking query.
const std::vector<model::User>& people() {
    static const std::vector<model::User> all = [] {
        static const char* kFirst[] = {"Ana",  "Ben",   "Chloé", "Dario", "Elif",
                                       "Femi", "Greta", "Hiro",  "Ines",  "Jonas"};
        static const char* kLast[] = {"Alves",   "Okafor", "Martin", "Rossi", "Demir",
                                      "Adeyemi", "Berg",   "Tanaka", "Ruiz",  "Schmidt"};
        std::vector<model::User> out;
        for (int i = 0; i < 10000; ++i) {
            model::User u;
            ids::UuidBytes b{};
            // The index goes into the last two bytes, high byte first, which keeps the ids
            // distinct up to 65,535. Person 9,999 gets 39 and 15, as 39 * 256 + 15 = 9,999.
            b[14] = static_cast<std::uint8_t>(i >> 8);
            b[15] = static_cast<std::uint8_t>(i);
            u.id = ids::UserId(b);
            // The units digit picks the first name and the tens digit the last name; the number
            // keeps full names unique. Person 21 is "Ben Martin 21" with the handle "user21".
            u.name =
                std::string(kFirst[i % 10]) + " " + kLast[(i / 10) % 10] + " " + std::to_string(i);
            u.handle = "user" + std::to_string(i);
            out.push_back(std::move(u));
        }
        return out;
    }();
    return all;
}

void BM_Reference_LowerNames(benchmark::State& state) {
    const auto& users = people();
    // One buffer, declared outside the timed work, receives each name in turn. The summed lengths
    // give the loop a result the compiler has to keep.
    std::string lowered;
    timed(state, g_lower, [&] {
        std::size_t total = 0;
        for (const auto& u : users) {
            m::lower_into(u.name, lowered);
            total += lowered.size();
        }
        benchmark::DoNotOptimize(total);
    });
}
BENCHMARK(BM_Reference_LowerNames)->Unit(benchmark::kMicrosecond);

void BM_RankPeople(benchmark::State& state) {
    const auto& users = people();
    timed(state, g_rank, [&] {
        // The query is already in lower case. The ranking returns a new list on each run, and
        // building that list is part of the time.
        auto ranked = m::matches("ben", users, users.front().id);
        benchmark::DoNotOptimize(ranked.data());
    });
}
BENCHMARK(BM_RankPeople)->Unit(benchmark::kMicrosecond);

// Text of about `bytes` bytes with `chips` user chips spread through it.
m::Read chipped(std::size_t bytes, int chips) {
    static const std::string kChipId = "0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b";
    m::Read out;
    // Both sizes in use give the same stretch, 16,384 / 250 and 65,536 / 1,000 each rounding down
    // to 65. The larger text is thus four times the smaller with equal chip density, which is what
    // makes the 4x comparison fair.
    const std::size_t stretch = bytes / static_cast<std::size_t>(chips);
    for (int i = 0; i < chips; ++i) {
        // Pads in steps of 10 bytes up to the chip's place. With a stretch of 65 the first limit
        // is 53, so the text grows to 60 and the chip covers 60 to 71; the second limit is 118, so
        // the text grows from 71 to 121 and that chip covers 121 to 132.
        while (out.text.size() < stretch * static_cast<std::size_t>(i) + stretch - 12)
            out.text += "words and ";
        const std::size_t start = out.text.size();
        out.text += "@Ben Okafor";
        m::Chip& chip = out.chips.emplace_back();
        chip.id = kChipId;
        chip.start = start;
        // The range is half open and includes the "@": `end` is the offset just after the name.
        chip.end = out.text.size();
    }
    return out;
}

// Times the round trip, text and chips to wire and back, as one run. The source is made
// beforehand, and the name lookup returns a constant, so no search through users is mixed into the
// result.
void wire_round(benchmark::State& state, Clock& clock, std::size_t bytes, int chips) {
    const auto source = chipped(bytes, chips);
    const auto name_of = [](const ids::UserId&) {
        return std::optional<std::string>("Ben Okafor");
    };
    timed(state, clock, [&] {
        const std::string wire = m::to_wire(source.text, source.chips);
        auto back = m::read_wire(wire, name_of);
        benchmark::DoNotOptimize(back.text.data());
    });
}
void BM_Wire16K(benchmark::State& state) {
    wire_round(state, g_wire16, 16 * 1024, 250);
}
void BM_Wire64K(benchmark::State& state) {
    wire_round(state, g_wire64, 64 * 1024, 1000);
}
BENCHMARK(BM_Wire16K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Wire64K)->Unit(benchmark::kMicrosecond);

// One text area serves all runs of a call, so each run after the first loads over what the run
// before left there. Making the widget is not timed.
void load_round(benchmark::State& state, Clock& clock, std::size_t bytes, int chips) {
    const auto source = chipped(bytes, chips);
    tamsel::ui::composer::TextArea area({});
    timed(state, clock, [&] {
        area.load(source.text, source.chips);
        benchmark::DoNotOptimize(area.logical().text().size());
    });
}
void BM_Load16K(benchmark::State& state) {
    load_round(state, g_load16, 16 * 1024, 250);
}
void BM_Load64K(benchmark::State& state) {
    load_round(state, g_load64, 64 * 1024, 1000);
}
// The count is pinned at ten for both sizes, so each mean has the same share of first loads into a
// new area.
BENCHMARK(BM_Load16K)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Load64K)->Unit(benchmark::kMillisecond)->Iterations(10);

// Keystrokes and pastes, each until the editor's viewport has painted its result.

using tamsel_core::client::Client;

// The composer's engine: nothing listens on its server, and the composer reads an empty Store.
Client& offline_client() {
    static Client client =
        Client::start_with_cache("http://127.0.0.1:9", "composer-bench", std::nullopt);
    return client;
}

enum class Kind { Composer, TextArea, PlainText };

// One editor in a shown window of its own, with the text area's font and width.
struct Editor {
    std::unique_ptr<QWidget> window;
    QAbstractScrollArea* input = nullptr;
    std::function<void(const std::string&)> load;
    std::unique_ptr<tamsel_bench::Painted> paints;
    std::unique_ptr<cs::SpellChecker> checker;
    tamsel_core::store::Store store;
};

// The reference's spell check: the words of what changed, each asked once of a dictionary of
// its own (a word cache that starts empty).
void check_changes(QTextDocument* doc, cs::SpellChecker* checker) {
    QObject::connect(doc, &QTextDocument::contentsChange, doc, [doc, checker](int at, int, int n) {
        // characterCount includes the closing paragraph separator, so the last position a cursor
        // can take is one less. Both ends are clamped to it, because setPosition refuses positions
        // out of range.
        const int end = std::max(0, doc->characterCount() - 1);
        QTextCursor c(doc);
        c.setPosition(std::min(at, end));
        c.movePosition(QTextCursor::StartOfWord);
        c.setPosition(std::min(at + n, end), QTextCursor::KeepAnchor);
        c.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
        const std::string piece = c.selectedText().toStdString();
        // The word ranges are offsets into the UTF-8 copy, so they are cut from `piece` and not
        // from the document, whose positions count UTF-16 units.
        for (const auto& w : cs::words(piece))
            benchmark::DoNotOptimize(
                checker->correct(std::string_view(piece).substr(w.start, w.end - w.start)));
    });
}

// Builds the chosen editor, shows and focuses its window, and starts watching for paints last. The
// returned editor is empty; editor_with sets the height and loads the text.
std::unique_ptr<Editor> make_editor(Kind kind) {
    namespace cz = tamsel::ui::composer;
    auto e = std::make_unique<Editor>();
    e->window = std::make_unique<QWidget>();
    e->window->resize(640, 420);
    auto* layout = new QVBoxLayout(e->window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    const int width = 640 - 2 * cz::kPadX;
    if (kind == Kind::Composer) {
        cz::ComposerOptions options;
        Editor* self = e.get();
        // Hands the composer this editor's own empty store, by reference and within the call, so
        // nothing in the engine's store affects the timing.
        options.read_store = [self](const auto& read) { read(self->store); };
        auto* composer =
            new cz::Composer(offline_client(), "Message #design", false, {}, nullptr, options);
        layout->addWidget(composer);
        e->input = composer->text_area();
        e->load = [composer](const std::string& text) { composer->set_wire_text(text); };
    } else if (kind == Kind::TextArea) {
        // There may be no such dictionary; the text area then runs without any spell check.
        e->checker = cs::enchant_checker("en_US");
        auto* area = new cz::TextArea({});
        area->setFixedWidth(width);
        layout->addWidget(area, 0, Qt::AlignHCenter);
        if (e->checker) check_changes(area->document(), e->checker.get());
        e->input = area;
        e->load = [area](const std::string& text) { area->load(text, {}); };
    } else {
        auto* plain = new QPlainTextEdit;
        // The frame and the document margin are taken away so that the text has the full fixed
        // width to wrap in, as in the text area.
        plain->setFrameShape(QFrame::NoFrame);
        plain->document()->setDocumentMargin(0);
        plain->setFont(tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), cz::kTextPx));
        plain->setFixedWidth(width);
        layout->addWidget(plain, 0, Qt::AlignHCenter);
        e->input = plain;
        e->load = [plain](const std::string& text) {
            plain->setPlainText(QString::fromStdString(text));
            // setPlainText leaves the cursor at the start. Without this move, the keys would go in
            // front of the draft and not at its end.
            plain->moveCursor(QTextCursor::End);
        };
    }
    e->window->show();
    // A widget gets keyboard focus when its window is the active one, so the window is activated
    // before setFocus.
    QApplication::setActiveWindow(e->window.get());
    e->input->setFocus();
    e->paints = std::make_unique<tamsel_bench::Painted>();
    // A scroll area draws its contents on its viewport, so the paints to wait for arrive there and
    // not at the editor widget.
    e->paints->watch(e->input->viewport());
    return e;
}

// The composer's text area's height for the text; the references take it.
int composer_height(const std::string& text) {
    const auto composer = make_editor(Kind::Composer);
    composer->load(text);
    QApplication::processEvents();
    return composer->input->height();
}

// sendEvent delivers at once, so the edit has been handled by the time this returns, and the
// events can live on the stack. The repaint is separate and comes later, which is why callers wait
// for it.
void press(QWidget* to, int key, Qt::KeyboardModifiers mods, const QString& text) {
    QKeyEvent down(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(to, &down);
    QKeyEvent up(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(to, &up);
}

// Samples in seconds, keyed by editor and case, as in "composer/draft". report_typing spells the
// same keys out, so a change to kind_name or to the suffixes must be made there as well.
std::map<std::string, std::vector<double>> g_typing;

const char* kind_name(Kind kind) {
    return kind == Kind::Composer   ? "composer"
           : kind == Kind::TextArea ? "text area"
                                    : "QPlainTextEdit";
}

// Lines of about 250 bytes, as a person writes a long message.
std::string draft() {
    return prose(5 * 1024, 40);
}

// An editor of the kind holding the text; the reference editors are as high as the composer's
// text area would be for `sized_as`.
std::unique_ptr<Editor> editor_with(Kind kind, const std::string& text,
                                    const std::string& sized_as) {
    // 0 stands for leaving the height alone, since the composer sizes itself. For pasting, `text`
    // is empty while `sized_as` is the draft, so the references already have the height the
    // composer grows to.
    const int height = kind == Kind::Composer ? 0 : composer_height(sized_as);
    auto e = make_editor(kind);
    // The height is set before the load, so the text is laid out and painted at its final size and
    // no resize is left over for the first timed key.
    if (height > 0) e->input->setFixedHeight(height);
    e->load(text);
    // Loading an empty text into an empty box need not cause a repaint, so one is requested; the
    // wait depends on a paint coming.
    e->input->viewport()->update();
    e->paints->wait();
    return e;
}

double seconds_since(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// Keys typed at the end of an empty box (emptied again every 40 keys) or of a 5 KB draft.
void typing(benchmark::State& state, Kind kind, bool in_draft) {
    const std::string text = in_draft ? draft() : std::string();
    const auto e = editor_with(kind, text, text);
    // 42 characters long, while the box is emptied every 40 keys, so the clearing falls at a
    // different place in the sentence each time.
    static const std::string kTyped = "please review the build again after lunch ";
    // A reference into a std::map stays valid when other keys are added, so it can be held through
    // the whole loop.
    std::vector<double>& samples =
        g_typing[std::string(kind_name(kind)) + (in_draft ? "/draft" : "/empty")];
    std::size_t n = 0;
    for (auto _ : state) {
        // The first clearing comes before key 40 (n is 39) and then before each 40th key after it.
        // It waits for its own paint ahead of the clock's start, so neither the clearing nor its
        // repaint counts towards the next key.
        if (!in_draft && n % 40 == 39) {
            e->load(text);
            e->input->viewport()->update();
            e->paints->wait();
        }
        const char c = kTyped[n++ % kTyped.size()];
        // Qt's letter keys are consecutive, so 'b' becomes Key_A + 1, which is Key_B. This holds
        // for lower-case letters and the space, so kTyped must contain nothing else.
        const int key = c == ' ' ? Qt::Key_Space : Qt::Key_A + (c - 'a');
        const auto began = std::chrono::steady_clock::now();
        press(e->input, key, Qt::NoModifier, QString(QChar(c)));
        e->paints->wait();
        const double seconds = seconds_since(began);
        // With UseManualTime the library counts what is reported here and not the loop's own time,
        // which would include the clearing.
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
}

// 5 KB pasted into an empty box.
void pasting(benchmark::State& state, Kind kind) {
    const auto e = editor_with(kind, {}, draft());
    QGuiApplication::clipboard()->setText(QString::fromStdString(draft()));
    std::vector<double>& samples = g_typing[std::string(kind_name(kind)) + "/paste"];
    for (auto _ : state) {
        e->load({});
        e->input->viewport()->update();
        e->paints->wait();
        const auto began = std::chrono::steady_clock::now();
        press(e->input, Qt::Key_V, Qt::ControlModifier, QString());
        e->paints->wait();
        const double seconds = seconds_since(began);
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
}

void BM_Type_Composer_Empty(benchmark::State& state) {
    typing(state, Kind::Composer, false);
}
void BM_Reference_Type_TextArea_Empty(benchmark::State& state) {
    typing(state, Kind::TextArea, false);
}
void BM_Reference_Type_PlainText_Empty(benchmark::State& state) {
    typing(state, Kind::PlainText, false);
}
void BM_Type_Composer_Draft(benchmark::State& state) {
    typing(state, Kind::Composer, true);
}
void BM_Reference_Type_TextArea_Draft(benchmark::State& state) {
    typing(state, Kind::TextArea, true);
}
void BM_Reference_Type_PlainText_Draft(benchmark::State& state) {
    typing(state, Kind::PlainText, true);
}
void BM_Paste_Composer(benchmark::State& state) {
    pasting(state, Kind::Composer);
}
void BM_Reference_Paste_TextArea(benchmark::State& state) {
    pasting(state, Kind::TextArea);
}
void BM_Reference_Paste_PlainText(benchmark::State& state) {
    pasting(state, Kind::PlainText);
}
// Fixed counts keep the cases comparable: each editor gets the same 400 keys, which lengthen the
// draft by 400 bytes over a run, and each percentile rests on the same number of samples.
constexpr int kKeys = 400;
constexpr int kPastes = 40;
BENCHMARK(BM_Type_Composer_Empty)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kKeys)
    ->UseManualTime();
BENCHMARK(BM_Reference_Type_TextArea_Empty)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kKeys)
    ->UseManualTime();
BENCHMARK(BM_Reference_Type_PlainText_Empty)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kKeys)
    ->UseManualTime();
BENCHMARK(BM_Type_Composer_Draft)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kKeys)
    ->UseManualTime();
BENCHMARK(BM_Reference_Type_TextArea_Draft)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kKeys)
    ->UseManualTime();
BENCHMARK(BM_Reference_Type_PlainText_Draft)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kKeys)
    ->UseManualTime();
BENCHMARK(BM_Paste_Composer)->Unit(benchmark::kMicrosecond)->Iterations(kPastes)->UseManualTime();
BENCHMARK(BM_Reference_Paste_TextArea)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kPastes)
    ->UseManualTime();
BENCHMARK(BM_Reference_Paste_PlainText)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kPastes)
    ->UseManualTime();

// The median and the 90th percentile of a run's samples, in ms; nothing when it did not run.
std::optional<std::pair<double, double>> spread(const std::string& name) {
    // Looks the name up with find, since operator[] would add an empty entry for a case that did
    // not run.
    const auto it = g_typing.find(name);
    if (it == g_typing.end() || it->second.empty()) return std::nullopt;
    // Sorts a copy, so the recorded samples keep their order. For 400 keys the median is element
    // 200 and the 90th percentile element 360; for 40 pastes they are 20 and 36. With a single
    // sample both are element 0.
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return std::make_pair(v[v.size() / 2] * 1e3, v[v.size() * 9 / 10] * 1e3);
}

// Prints a case when the composer has samples for it and adds whichever references ran, so a
// filtered run still gives a usable report. Ratios compare median with median and p90 with p90.
void report_typing() {
    for (const char* what : {"empty", "draft", "paste"}) {
        const auto mine = spread(std::string("composer/") + what);
        if (!mine) continue;
        const auto area = spread(std::string("text area/") + what);
        const auto plain = spread(std::string("QPlainTextEdit/") + what);
        std::printf("%s until painted: composer %.2f ms (p90 %.2f)",
                    std::string_view(what) == "empty"   ? "keystroke in an empty box"
                    : std::string_view(what) == "draft" ? "keystroke at the end of a 5 KB draft"
                                                        : "paste of 5 KB into an empty box",
                    mine->first, mine->second);
        if (area)
            std::printf(", text area without styling %.2f ms (p90 %.2f)", area->first,
                        area->second);
        if (plain) std::printf(", QPlainTextEdit %.2f ms (p90 %.2f)", plain->first, plain->second);
        std::printf("\n");
        if (plain)
            std::printf("  composer / QPlainTextEdit: median %.2fx, p90 %.2fx%s\n",
                        mine->first / plain->first, mine->second / plain->second,
                        std::string_view(what) == "draft" ? " (goal at most 3x)" : "");
        if (area)
            std::printf("  composer / text area without styling: median %.2fx, p90 %.2fx\n",
                        mine->first / area->first, mine->second / area->second);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Static and writable, because Qt takes the program name as a char* and keeps referring to it
    // while the application lives.
    static char name[] = "composer_bench";
    // Must come before the benchmarks, as Qt widgets cannot be made without an application object.
    tamsel_bench::OffscreenApp application(name);
    tamsel_bench::run_benchmarks(argc, argv);
    report_typing();
    if (g_scan.runs > 0 && g_restyle.runs > 0)
        std::printf("restyle of 4 KB with 20 misspellings: %.2fx markup scan (goal at most 5x)\n",
                    per_run(g_restyle) / per_run(g_scan));
    if (g_lower.runs > 0 && g_rank.runs > 0)
        std::printf(
            "mention ranking of 10,000 people: %.2fx lower-casing their names (goal at "
            "most 3x)\n",
            per_run(g_rank) / per_run(g_lower));
    if (g_wire16.runs > 0 && g_wire64.runs > 0)
        std::printf("wire text written and read, 64 KB / 16 KB: %.2fx (linear: about 4x)\n",
                    per_run(g_wire64) / per_run(g_wire16));
    if (g_load16.runs > 0 && g_load64.runs > 0)
        std::printf(
            "wire text loaded into the text area, 64 KB / 16 KB: %.2fx (linear: about "
            "4x)\n",
            per_run(g_load64) / per_run(g_load16));
    // If no composer was made, this call is the first use and starts the engine just to stop it
    // again. It runs while the application object still exists.
    offline_client().shutdown();
    return 0;
}
