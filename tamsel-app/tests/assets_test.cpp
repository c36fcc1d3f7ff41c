// The asset source: the program's own icons and brand picture, then the fallback.

#include <gtest/gtest.h>
#include <QImage>
#include <QtEndian>

#include "app/assets.hpp"

namespace assets_test {

namespace {

using tamsel::assets::Assets;
using tamsel::assets::Listed;
using tamsel::assets::Loaded;
using tamsel_proto::Err;

std::string text(const QByteArray& bytes) {
    return bytes.toStdString();
}

// A fallback with one icon path of its own and one picture, recording what it was asked.
class FakeKit final : public tamsel::assets::Source {
  public:
    // Mutable because load is const; tests clear it between calls to see exactly which paths
    // reached the fallback.
    mutable std::vector<std::string> asked;
    bool fail_list = false;

    Loaded load(std::string_view path) const override {
        asked.emplace_back(path);
        // The first path also exists among the program's icons, and the second only here. The
        // content "kit" tells a test which of the two sources answered.
        if (path == "icons/x.svg" || path == "kit/arrow.svg")
            return std::optional<QByteArray>(QByteArray("kit"));
        return Err{"could not find asset at path " + std::string(path)};
    }
    // An empty prefix matches both paths; "icons/" matches one.
    Listed list(std::string_view prefix) const override {
        if (fail_list) return Err{std::string("kit list failed")};
        std::vector<std::string> out;
        for (std::string p : {"icons/x.svg", "kit/arrow.svg"})
            if (p.starts_with(prefix)) out.push_back(p);
        return out;
    }
};

TEST(Assets, EveryIconIsAStrokeDrawingOfTheSharedAttributes) {
    // Pins the table's size; the totals of 84 and 85 in the listing test build on it.
    ASSERT_EQ(tamsel::assets::kIconNames.size(), 83u);
    for (const auto name : tamsel::assets::kIconNames) {
        const std::string path = "icons/" + std::string(name) + ".svg";
        auto loaded = tamsel::assets::assets().load(path);
        // A result has two layers: it may be an error, or a success that holds no asset. Both are
        // ruled out before the bytes are read.
        ASSERT_TRUE(loaded) << path << ": " << loaded.error();
        ASSERT_TRUE(loaded.value()) << path;
        const std::string svg = text(*loaded.value());
        EXPECT_GE(svg.size(), 236u) << path;
        EXPECT_LE(svg.size(), 586u) << path;
        // The raw text is searched, so spelling and double quotes have to match exactly.
        for (const char* attribute :
             {R"(xmlns="http://www.w3.org/2000/svg")", R"(width="24")", R"(height="24")",
              R"(viewBox="0 0 24 24")", R"(fill="none")", R"(stroke="currentColor")",
              R"(stroke-width="2")", R"(stroke-linecap="round")", R"(stroke-linejoin="round")"})
            EXPECT_NE(svg.find(attribute), std::string::npos) << path << " " << attribute;
        EXPECT_EQ(svg.find("class="), std::string::npos) << path;
    }
}

TEST(Assets, ServesTheBuiltInBytesWithoutACopy) {
    auto first = tamsel::assets::assets().load("icons/x.svg");
    auto second = tamsel::assets::assets().load("icons/x.svg");
    ASSERT_TRUE(first && first.value() && second && second.value());
    // Equal data pointers prove that both results share one buffer; equal content alone would also
    // hold for copies.
    EXPECT_EQ(first.value()->constData(), second.value()->constData());
    EXPECT_TRUE(text(*first.value()).starts_with("<svg"));
}

TEST(Assets, BrandPicture) {
    auto png = tamsel::assets::assets().load("brand/icon.png");
    ASSERT_TRUE(png && png.value());
    const QByteArray& bytes = *png.value();
    // The signature takes 8 bytes and the whole IHDR chunk 25, so more than 33 bytes means that
    // every offset read below exists.
    ASSERT_GT(bytes.size(), 33);
    EXPECT_EQ(bytes.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    // IHDR: width, height, bit depth 8, colour type 6 (RGBA), interlace 0.
    EXPECT_EQ(bytes.mid(12, 4), QByteArray("IHDR"));
    // Width starts at 16, after the 8-byte signature, the 4-byte chunk length and the 4-byte type;
    // height follows at 20. PNG stores both in big-endian order.
    EXPECT_EQ(qFromBigEndian<quint32>(bytes.constData() + 16), 256u);
    EXPECT_EQ(qFromBigEndian<quint32>(bytes.constData() + 20), 256u);
    EXPECT_EQ(bytes.at(24), 8);
    EXPECT_EQ(bytes.at(25), 6);
    EXPECT_EQ(bytes.at(28), 0);
    QImage image;
    // The header can be right while the picture data is broken, so the image is also decoded in
    // full.
    EXPECT_TRUE(image.loadFromData(bytes, "PNG"));
    EXPECT_TRUE(image.hasAlphaChannel());
}

TEST(Assets, OnlyExactPathsAreTheProgramsOwn) {
    const auto kit = std::make_shared<FakeKit>();
    const Assets assets(kit);
    // Near misses of real paths: a leading slash, other letter case, a missing extension or name,
    // and stray spaces. None may be normalised into a match.
    const std::vector<std::string> others = {
        "/icons/x.svg", "icons/X.svg",     "Icons/x.svg",       "icons/x",
        "icons/x.svg ", " icons/x.svg",    "icons/.svg",        "icons/",
        "brand/icon",   "/brand/icon.png", "icons/unknown.svg",
    };
    for (const auto& path : others) {
        kit->asked.clear();
        auto loaded = assets.load(path);
        ASSERT_FALSE(loaded) << path;
        EXPECT_EQ(loaded.error(), "could not find asset at path " + path);
        // Asked exactly once and with the path unchanged; the error checked above is likewise the
        // fallback's own text, passed through.
        EXPECT_EQ(kit->asked, std::vector<std::string>{path});
    }

    kit->asked.clear();
    // The empty path is a success without an asset, decided before the fallback is asked.
    auto empty = assets.load("");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty.value());
    EXPECT_TRUE(kit->asked.empty());

    // An icon path the kit also has is answered from the program's table.
    auto x = assets.load("icons/x.svg");
    ASSERT_TRUE(x && x.value());
    EXPECT_NE(*x.value(), QByteArray("kit"));
    auto arrow = assets.load("kit/arrow.svg");
    ASSERT_TRUE(arrow && arrow.value());
    EXPECT_EQ(*arrow.value(), QByteArray("kit"));
}

TEST(Assets, ListsIconsInTableOrderThenTheKit) {
    const auto kit = std::make_shared<FakeKit>();
    const Assets assets(kit);
    auto icons = assets.list("icons/");
    ASSERT_TRUE(icons) << icons.error();
    // The 83 icons of the table plus the one kit path under "icons/". That path is in the table as
    // well, so duplicates are kept.
    ASSERT_EQ(icons.value().size(), 84u);
    EXPECT_EQ(icons.value()[0], "icons/hash.svg");
    EXPECT_EQ(icons.value()[18], "icons/face-slightly-smiling.svg");
    EXPECT_EQ(icons.value()[82], "icons/circle-arrow-down.svg");
    EXPECT_EQ(icons.value()[83], "icons/x.svg");  // the kit's own

    // An empty prefix adds both kit paths to the 83 icons, giving 85. This leaves no room for the
    // brand picture, which can be loaded but is not listed.
    auto all = assets.list("");
    ASSERT_TRUE(all);
    EXPECT_EQ(all.value().size(), 85u);

    // The prefix is compared as plain text and not as a folder, so "chevrons-up-down" matches too.
    // The order is the table's, not alphabetical.
    auto chevrons = assets.list("icons/chevron");
    ASSERT_TRUE(chevrons);
    EXPECT_EQ(chevrons.value(),
              (std::vector<std::string>{"icons/chevron-down.svg", "icons/chevron-right.svg",
                                        "icons/chevron-left.svg", "icons/chevrons-up-down.svg"}));

    auto brand = assets.list("brand/");
    ASSERT_TRUE(brand);
    EXPECT_TRUE(brand.value().empty());

    // A failing fallback fails the whole listing, even though the program's own icons would match;
    // no partial list is returned.
    kit->fail_list = true;
    auto failed = assets.list("icons/");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "kit list failed");
}

TEST(Assets, QtsOwnResourcesAreTheDefaultFallback) {
    const auto& assets = tamsel::assets::assets();
    // This folder comes from resources built into the Qt libraries, so it is there without the
    // program adding anything.
    auto listed = assets.list("qt-project.org/");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_FALSE(listed.value().empty());
    const std::string& first = listed.value().front();
    // Loading a path just as it was listed shows that both calls use the same form of path.
    auto loaded = assets.load(first);
    ASSERT_TRUE(loaded) << first << ": " << loaded.error();
    EXPECT_TRUE(loaded.value() && !loaded.value()->isEmpty());
    // The program's own resources are not reachable by their resource path.
    auto own = assets.load("tamsel/icons/x.svg");
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), "could not find asset at path tamsel/icons/x.svg");
}

}  // namespace

}  // namespace assets_test
