// The stored session: its stored form, its read form, and save/load/remove over the in-memory
// store and (BusKeychain) over a real Secret Service on a private bus.

#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMap>

#include "app/prefs.hpp"
#include "platform/fake/keychain.hpp"
#include "platform/keychain.hpp"
#include "platform/linux/keychain.hpp"
#include "scoped_env.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "temp_dir.hpp"

namespace keychain_test {

namespace {

namespace keychain = tamsel::platform::keychain;
namespace fake = tamsel::platform::fake;
using keychain::StoredSession;

// The user id is kept as plain text. The read tests load "u" in its place, so its form is not
// checked there.
constexpr const char* kUser = "0190b1c2-7d3e-7a01-8b2c-3d4e5f607182";

// The fields stand in the order server, token, user, name. The tests start from this record and
// change what they need.
StoredSession ann() {
    return {"https://chat.acme.test", "tok-ann", kUser, "Ann"};
}

class Keychain : public ::testing::Test {
  protected:
    // The backend and the fixture share one state, so a test can look at the stored bytes and the
    // counters, or plant data of its own, behind the keychain functions.
    void SetUp() override { keychain::set_backend(fake::keychain_backend(state)); }
    // Later tests of the process must not reach a real store.
    void TearDown() override {
        // A new, empty state is used, so that nothing stored by this test is left for the next
        // one.
        keychain::set_backend(fake::keychain_backend(std::make_shared<fake::KeychainState>()));
    }

    std::shared_ptr<fake::KeychainState> state = std::make_shared<fake::KeychainState>();
};

TEST_F(Keychain, StoresTheCompactFormAndReadsItBack) {
    struct Case {
        std::string name;
        std::string stored_name;  // as it stands in the stored bytes
    };
    const std::vector<Case> cases = {
        {"Ann", "\"Ann\""},
        {"Ann \"The Hammer\" Lee", R"("Ann \"The Hammer\" Lee")"},
        {"Zo\xC3\xAB \xC3\x98rsted", "\"Zo\xC3\xAB \xC3\x98rsted\""},  // UTF-8 as it is
        {"back\\slash\ttab", R"("back\\slash\ttab")"},
    };
    for (const auto& c : cases) {
        StoredSession s = ann();
        s.name = c.name;
        keychain::save(s);
        // Fatal, because the next check reads through the optional.
        ASSERT_TRUE(state->data) << c.name;
        // The comparison is byte for byte, which fixes the order of the keys and the absence of
        // spaces as well as the values.
        EXPECT_EQ(*state->data,
                  std::string(R"({"server":"https://chat.acme.test","token":"tok-ann",)") +
                      R"("user":")" + kUser + R"(","name":)" + c.stored_name + "}");
        EXPECT_EQ(keychain::load(), s) << c.name;
    }
}

TEST_F(Keychain, SavingTwiceKeepsTheSecondRecord) {
    keychain::save(ann());
    StoredSession bob{"https://other.example", "tok-bob", "0190b1c2-0000-7000-8000-000000000002",
                      "Bob"};
    keychain::save(bob);
    EXPECT_EQ(keychain::load(), bob);
    // Saving a session also records its server in the preferences, so the last server follows the
    // second save too.
    EXPECT_EQ(tamsel::prefs::get().last_server, "https://other.example");
}

TEST_F(Keychain, ReadForm) {
    const StoredSession s{"https://s", "t", "u", "n"};
    struct Case {
        std::string data;
        bool loads;
    };
    // Two shapes load: an object with the four keys in any order, where unknown keys and their
    // nested values are ignored, and an array of exactly four strings in the order server, token,
    // user, name. In both, the four values must be strings, and nothing but white space may
    // follow.
    const std::vector<Case> cases = {
        {R"({"server":"https://s","token":"t","user":"u","name":"n"})", true},
        {R"({"name":"n","user":"u","token":"t","server":"https://s","retries":3})", true},
        {" \n\t{ \"server\" : \"https://s\", \"token\":\"t\",\"user\":\"u\",\"name\":\"n\" } \n",
         true},
        {R"({"a":null,"server":"https://s","b":[1,{"server":2}],"token":"t","user":"u",)"
         R"("c":{"name":false},"name":"n","d":"x"})",
         true},
        {R"(["https://s","t","u","n"])", true},
        {R"( [ "https://s" , "t", "u", "n" ] )", true},
        // A repeated or a missing key.
        {R"({"server":"https://s","server":"https://s","token":"t","user":"u","name":"n"})", false},
        {R"({"server":"https://s","token":"t","user":"u"})", false},
        // Wrong types.
        {R"({"server":"https://s","token":7,"user":"u","name":"n"})", false},
        {R"({"server":"https://s","token":"t","user":"u","name":null})", false},
        {R"({"server":"https://s","token":"t","user":["u"],"name":"n"})", false},
        {R"({"server":"https://s","token":"t","user":"u","name":{}})", false},
        {R"(["https://s","t","u"])", false},
        {R"(["https://s","t","u","n","x"])", false},
        {R"(["https://s","t",3,"n"])", false},
        {R"(["https://s","t",["u"],"n"])", false},
        {R"("https://s")", false},
        {"42", false},
        // Not a whole value, or more after it.
        {"", false},
        {"   ", false},
        {R"({"server":"https://s","token":"t","user":"u","name":"n"} x)", false},
        {R"({"server":"https://s","token":"t","user":"u","name":"n"}{})", false},
        {R"({"server":"https://s","token":"t","user":"u","name":"n")", false},
        {"{\"server\":\"https://s\",\"token\":\"t\",\"user\":\"u\",\"name\":\"\xFF\"}", false},
    };
    for (const auto& c : cases) {
        tamsel_testing::LogCapture log;
        // The bytes are put straight into the state without going through save, so the write
        // counter stays at 0 for the check after the loop.
        state->data = c.data;
        const auto loaded = keychain::load();
        EXPECT_EQ(loaded.has_value(), c.loads) << c.data;
        // The cases that must not load have no value to compare.
        if (loaded) {
            EXPECT_EQ(*loaded, s) << c.data;
        }
        EXPECT_TRUE(log.lines().empty()) << c.data;
        EXPECT_EQ(state->data, c.data);  // an unreadable item stays as it is
    }
    // Over the whole table, loading neither rewrote an item into the current form nor deleted one
    // that it could not read.
    EXPECT_EQ(state->writes, 0);
    EXPECT_EQ(state->erases, 0);
}

TEST_F(Keychain, NoItemLoadsAsNone) {
    tamsel_testing::LogCapture log;
    // A missing item gives the same answer as an unreadable one, and it is not worth a log line
    // either.
    EXPECT_EQ(keychain::load(), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Keychain, RefusedWriteIsLoggedAndStillRecordsTheServer) {
    TempDir config;
    // The preferences file is sought under this directory, so it has to be set before the first
    // save. Declared after the directory, it is also destroyed before it.
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
    const StoredSession earlier = ann();
    keychain::save(earlier);
    // Set after the first save, so that an earlier record exists for the refused write to leave
    // alone.
    state->refuse_writes = "Cannot create an item in a locked collection";

    tamsel_testing::LogCapture log;
    StoredSession next{"https://next.example", "tok-secret-next", kUser, "Ann"};
    keychain::save(next);

    EXPECT_TRUE(log.contains({"error", "saving the session to the Keychain failed",
                              "Cannot create an item in a locked collection"}))
        << ::testing::PrintToString(log.lines());
    // The failure is logged with its reason, but neither the token nor the server may appear in a
    // line.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("tok-secret-next"), std::string::npos) << line;
        EXPECT_EQ(line.find("next.example"), std::string::npos) << line;
    }
    // The two stores now differ: the keychain still holds the earlier session, while the
    // preferences name the new server.
    EXPECT_EQ(keychain::load(), earlier);

    // The file itself is read, which shows that the server reached the disk and not just the
    // preferences in memory.
    std::ifstream in(config / "tamsel" / "prefs.json", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto saved = tamsel::prefs::parse(bytes.str());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved.value().last_server, "https://next.example");
}

TEST_F(Keychain, TextThatIsNotUtf8IsNotStored) {
    keychain::save(ann());
    tamsel_testing::LogCapture log;
    StoredSession broken = ann();
    // The byte 0xFF cannot occur in UTF-8, so this name has no valid stored form.
    broken.name = "Ann \xFF";
    keychain::save(broken);
    EXPECT_TRUE(log.contains({"error", "saving the session to the Keychain failed"}))
        << ::testing::PrintToString(log.lines());
    // The one write is that of the first save. The broken record is turned away before it reaches
    // the backend, so the old one survives.
    EXPECT_EQ(state->writes, 1);
    EXPECT_EQ(keychain::load(), ann());
}

TEST_F(Keychain, RemovingAMissingItemIsSilent) {
    tamsel_testing::LogCapture log;
    keychain::remove();
    // The erase is still passed to the backend when there is nothing to erase, and the absence is
    // not treated as a failure.
    EXPECT_EQ(state->erases, 1);
    keychain::save(ann());
    keychain::remove();
    EXPECT_EQ(keychain::load(), std::nullopt);
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

// The items of the Secret Service that carry our two attributes.
QList<QDBusObjectPath> our_items() {
    // Qt has to know this map type before it can send it over D-Bus, so the registration comes
    // before the call.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusInterface service("org.freedesktop.secrets", "/org/freedesktop/secrets",
                           "org.freedesktop.Secret.Service", QDBusConnection::sessionBus());
    QMap<QString, QString> attributes{{"service", "org.tamsel.Tamsel"}, {"account", "session"}};
    const QDBusMessage reply = service.call("SearchItems", QVariant::fromValue(attributes));
    // SearchItems answers with two lists, the unlocked items and the locked ones, and they are
    // joined below. A failed call gives an empty list, just like a search without a match.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return {};
    auto found = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    found += qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    return found;
}

QVariant item_property(const QDBusObjectPath& item, const char* name) {
    QDBusInterface props("org.freedesktop.secrets", item.path(), "org.freedesktop.DBus.Properties",
                         QDBusConnection::sessionBus());
    QDBusReply<QDBusVariant> reply = props.call("Get", "org.freedesktop.Secret.Item", name);
    // The value comes wrapped in a D-Bus variant. When the call fails the result is an invalid
    // QVariant, which turns into an empty string and so fails the comparison in the test.
    return reply.isValid() ? reply.value().variant() : QVariant();
}

TEST(BusKeychain, SavesLoadsReplacesAndRemovesThroughTheSecretService) {
    keychain::set_backend(keychain::secret_service_backend());
    tamsel_testing::LogCapture log;

    // An item left from before would disturb the counts below, so the test starts by removing it.
    keychain::remove();
    EXPECT_EQ(keychain::load(), std::nullopt);

    StoredSession first = ann();
    first.name = "Zo\xC3\xAB \"Z\"";
    keychain::save(first);
    EXPECT_EQ(keychain::load(), first);

    const auto items = our_items();
    // Fatal, as the following lines read the first item.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(item_property(items[0], "Label").toString(), "Tamsel session");
    const auto attributes =
        qdbus_cast<QMap<QString, QString>>(item_property(items[0], "Attributes"));
    // The search above does not use this attribute, so it is checked on its own. It names the
    // schema of the item, following the convention of libsecret.
    EXPECT_EQ(attributes.value("xdg:schema"), "org.tamsel.Tamsel.Session");

    const StoredSession second{"https://other.example", "tok-2",
                               "0190b1c2-0000-7000-8000-000000000002", "Bob"};
    keychain::save(second);
    EXPECT_EQ(keychain::load(), second);
    // The count is still one, so the second save replaced the item and did not add another beside
    // it.
    EXPECT_EQ(our_items().size(), 1);

    keychain::remove();
    EXPECT_EQ(keychain::load(), std::nullopt);
    EXPECT_TRUE(our_items().empty());
    keychain::remove();

    // Just the message of a failed save is ruled out here. Other lines may be in the log.
    EXPECT_FALSE(log.contains({"saving the session"})) << ::testing::PrintToString(log.lines());
    // The in-memory store is put back, as the fixture above does, so that tests run later do not
    // use the bus.
    keychain::set_backend(fake::keychain_backend(std::make_shared<fake::KeychainState>()));
}

}  // namespace

}  // namespace keychain_test
