// System notifications: permission, holding back and events over the in-process centre, the
// texts the desktop is given, and (BusNotifications) the desktop's notification server played
// by a stand-in on a private bus.

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QThread>

#include "platform/fake/notifications.hpp"
#include "platform/linux/notifications.hpp"
#include "platform/notifications.hpp"
#include "qt_wait.hpp"
#include "tamsel_desktop/stand_ins.hpp"
#include "tamsel_testing/log_capture.hpp"

namespace notifications_test {

namespace {

using namespace std::chrono_literals;
namespace notifications = tamsel::platform::notifications;
namespace fake = tamsel::platform::fake;
using notifications::Event;
using notifications::Open;
using notifications::Post;
using notifications::Reply;

// All posts share one thread, so the identifier is what tells them apart. The subtitle and sound
// keep their defaults; tests that need them set them afterwards.
Post post_of(std::string identifier, std::string title = "Ann", std::string body = "hello") {
    Post p;
    p.identifier = std::move(identifier);
    p.title = std::move(title);
    p.body = std::move(body);
    p.thread = "0190b1c2-7d3e-7a01-8b2c-3d4e5f607182";
    return p;
}

std::vector<std::string> identifiers(const std::vector<Post>& posts) {
    std::vector<std::string> out;
    for (const auto& p : posts) out.push_back(p.identifier);
    return out;
}

// Collects the events the application receives, and on which thread.
class Received {
  public:
    // The receiver captures this, so the object has to stay where it is until the destructor takes
    // the receiver away. Events held earlier may arrive during this call, which works because both
    // members are initialised before the constructor's body runs.
    Received() {
        notifications::set_receiver([this](Event e) {
            // Once false it stays false, so a single event on a wrong thread is enough to fail the
            // check.
            on_main = on_main && QThread::currentThread() == QCoreApplication::instance()->thread();
            events.push_back(std::move(e));
        });
    }
    // An empty receiver means that later events are held again instead of reaching a destroyed
    // object.
    ~Received() { notifications::set_receiver({}); }

    std::vector<Event> events;
    bool on_main = true;
};

// Runs the notification code over an in-process centre. A test reads what was shown from
// centre->shown and plays the user's answer to the permission request by calling centre->answer.
class Notifications : public ::testing::Test {
  protected:
    void SetUp() override {
        // Events an earlier test left held go to nobody.
        notifications::set_receiver([](Event) {});
        notifications::set_receiver({});
        // Setting the backend starts the permission state afresh. The 50ms is how long an
        // unanswered request may stay open before it counts as refused.
        notifications::set_backend(fake::notifications_backend(centre), 50ms);
    }
    void TearDown() override {
        notifications::set_receiver({});
        // The module's state outlives the test, so a new centre that nobody looks at takes the
        // place of this one.
        notifications::set_backend(
            fake::notifications_backend(std::make_shared<fake::NotificationState>()));
    }

    std::shared_ptr<fake::NotificationState> centre = std::make_shared<fake::NotificationState>();
};

TEST_F(Notifications, PostsBeforeTheAnswerAreShownInOrderOnceGranted) {
    notifications::post(post_of("a"));
    notifications::post(post_of("b"));
    EXPECT_TRUE(notifications::asking());
    EXPECT_TRUE(centre->shown.empty());
    // The first post has made the request, and the centre keeps its callback here until the test
    // calls it.
    ASSERT_TRUE(centre->answer);
    centre->answer(true);
    EXPECT_FALSE(notifications::asking());
    EXPECT_EQ(identifiers(centre->shown), (std::vector<std::string>{"a", "b"}));

    // With permission granted the post goes straight through, without a second request.
    notifications::post(post_of("c"));
    EXPECT_EQ(identifiers(centre->shown), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(centre->permission_requests, 1);
}

TEST_F(Notifications, RefusalDropsHeldAndLaterPosts) {
    notifications::post(post_of("a"));
    notifications::post(post_of("b"));
    centre->answer(false);
    notifications::post(post_of("c"));
    // A flush after the refusal brings back neither the two held posts nor the later one.
    notifications::flush();
    EXPECT_TRUE(centre->shown.empty());
    EXPECT_EQ(centre->permission_requests, 1);
    EXPECT_FALSE(notifications::asking());
}

TEST_F(Notifications, NoAnswerWithinTheWaitCountsAsRefusedUntilALateGrant) {
    tamsel_testing::LogCapture log;
    notifications::post(post_of("a"));
    // Nobody calls centre->answer here, so asking() turns false when the 50ms run out.
    ASSERT_TRUE(wait_with_events([] { return !notifications::asking(); }));
    EXPECT_TRUE(log.contains({"info", "notification permission", "granted=false"}))
        << ::testing::PrintToString(log.lines());
    notifications::post(post_of("b"));
    EXPECT_TRUE(centre->shown.empty());
    // A server that answers after the wait: the posts held then are gone, later ones show.
    centre->answer(true);
    notifications::post(post_of("c"));
    EXPECT_EQ(identifiers(centre->shown), (std::vector<std::string>{"c"}));
    // The late grant answers the request already made, so the count stays at one although posting
    // resumed.
    EXPECT_EQ(centre->permission_requests, 1);
}

TEST_F(Notifications, AfterARefusalTheFirstPostOnceTheWaitIsOverAsksAgain) {
    struct Case {
        std::chrono::milliseconds ask_again_after;
        int requests;
        std::vector<std::string> shown;
    };
    // With no wait after a refusal, "b" makes a second request and is shown once that is granted,
    // while "a" was dropped by the refusal. With an hour's wait, "b" is dropped too and the count
    // stays at one.
    for (const Case& c : {Case{0ms, 2, {"b"}}, Case{1h, 1, {}}}) {
        centre = std::make_shared<fake::NotificationState>();
        // The answer may take up to an hour here, so the refusal comes from answer(false) and not
        // from the time limit. A new centre and backend for each round keep the first round's
        // refusal and counts out of the second.
        notifications::set_backend(fake::notifications_backend(centre), 1h, c.ask_again_after);
        notifications::post(post_of("a"));
        centre->answer(false);
        notifications::post(post_of("b"));
        EXPECT_EQ(centre->permission_requests, c.requests) << c.ask_again_after.count();
        if (c.requests == 2) centre->answer(true);
        EXPECT_EQ(identifiers(centre->shown), c.shown) << c.ask_again_after.count();
    }
}

TEST_F(Notifications, HoldsTheLatestFiftyWhileAsking) {
    // Sixty posts against room for fifty push out the oldest ten, "0" to "9", so the list runs
    // from "10" to "59".
    for (int i = 0; i < 60; ++i) notifications::post(post_of(std::to_string(i)));
    centre->answer(true);
    ASSERT_EQ(centre->shown.size(), 50u);
    EXPECT_EQ(centre->shown.front().identifier, "10");
    EXPECT_EQ(centre->shown.back().identifier, "59");
}

TEST_F(Notifications, EventsWaitForTheReceiver) {
    notifications::deliver(Open{"c/-/1"});
    notifications::deliver(Reply{"c/-/2", "  on my way "});
    notifications::deliver(Reply{"c/-/3", " \t\n\u00a0"});  // blank: no event
    // Created after the deliveries on purpose: setting the receiver is what hands over the held
    // events, in their order. The reply keeps its surrounding blanks, which are looked at just to
    // decide whether it is empty.
    Received received;
    EXPECT_EQ(received.events, (std::vector<Event>{Open{"c/-/1"}, Reply{"c/-/2", "  on my way "}}));
    notifications::deliver(Open{"c/-/4"});
    // Two held events and this one, which goes to the receiver directly.
    EXPECT_EQ(received.events.size(), 3u);
}

TEST_F(Notifications, HeldEventsKeepTheLatestFifty) {
    // The same limit as for held posts: "0" to "9" are pushed out by the later ones.
    for (int i = 0; i < 60; ++i) notifications::deliver(Open{std::to_string(i)});
    Received received;
    ASSERT_EQ(received.events.size(), 50u);
    EXPECT_EQ(received.events.front(), Event(Open{"10"}));
    EXPECT_EQ(received.events.back(), Event(Open{"59"}));
}

TEST_F(Notifications, EventsFromOtherThreadsReachTheReceiverOnTheMainThread) {
    Received received;
    // The join means delivery has returned before the wait begins. The main thread is blocked
    // until then, so an event meant for it can be handled only once the wait below lets events
    // run.
    std::thread([] { notifications::deliver(Reply{"c/-/1", "yes"}); }).join();
    ASSERT_TRUE(wait_with_events([&] { return !received.events.empty(); }));
    EXPECT_EQ(received.events, (std::vector<Event>{Reply{"c/-/1", "yes"}}));
    EXPECT_TRUE(received.on_main);
}

TEST(NotificationTexts, MarkupIsEscapedAndControlsRemoved) {
    struct Case {
        QString text;
        bool markup;
        QString body;
    };
    // The same text is given with and without markup. Where the server reads markup, an "&amp;"
    // already in the text becomes "&amp;amp;", so that the reader sees the characters as they were
    // typed.
    const std::vector<Case> cases = {
        {"a <b>&amp;</b> c", false, "a <b>&amp;</b> c"},
        {"a <b>&amp;</b> c", true, "a &lt;b&gt;&amp;amp;&lt;/b&gt; c"},
        {"<img src=x onerror=y>", true, "&lt;img src=x onerror=y&gt;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notifications::body_text(c.text, c.markup), c.body) << c.text.toStdString();
    }
    // The bell, escape and delete characters go, and so does U+0085, which is two bytes in UTF-8.
    // The "[31m" after the escape consists of ordinary characters and stays.
    EXPECT_EQ(notifications::without_controls(QString::fromUtf8("Ann\x07\x1b[31m\x7f\xc2\x85!")),
              "Ann[31m!");
    // Line breaks and tabs are control characters too, but they are kept.
    EXPECT_EQ(notifications::without_controls("line one\nline\ttwo"), "line one\nline\ttwo");
}

// Over the session bus, against the stand-in server.
class BusNotifications : public ::testing::Test {
  protected:
    // A new desktop backend for each test means that the server's capabilities are asked for
    // again.
    void SetUp() override { notifications::set_backend(notifications::desktop_backend()); }
    void TearDown() override {
        notifications::set_backend(
            fake::notifications_backend(std::make_shared<fake::NotificationState>()));
    }

    // Waits until the server has been asked to show `count` notifications.
    static std::vector<tamsel_desktop::Notification> shown(
        const tamsel_desktop::NotificationServer& server, std::size_t count) {
        // The result of the wait is dropped, and the list may be shorter or longer than count, so
        // callers check its size themselves.
        wait_with_events([&] { return server.notifications().size() >= count; });
        return server.notifications();
    }
};

TEST_F(BusNotifications, FirstPostsAreHeldUntilTheServerAnswersThenShownInOrder) {
    tamsel_desktop::NotificationServer server({"actions", "body", "inline-reply"});
    ASSERT_TRUE(server.registered());
    Post first = post_of("c/-/1", "#general", "hello");
    first.subtitle = "Ann";
    first.sound = true;
    notifications::post(first);
    notifications::post(post_of("c/-/2", "Bob", "second"));
    // Both posts are still held: the server's answer needs the event loop, which has not run since
    // they were posted.
    EXPECT_TRUE(notifications::asking());

    auto got = shown(server, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].summary, "#general");
    // The subtitle has no field of its own in the desktop's call and goes in front of the body, as
    // "Ann: hello".
    EXPECT_EQ(got[0].body, "Ann: hello");
    EXPECT_EQ(got[1].summary, "Bob");
    EXPECT_EQ(got[1].body, "second");
    for (const auto& n : got) {
        EXPECT_EQ(n.app_name, "Tamsel");
        EXPECT_EQ(n.hints.value("desktop-entry").toString(), "org.tamsel.Tamsel");
        EXPECT_EQ(n.hints.value("category").toString(), "im.received");
        // The list alternates keys and labels: "default" is the click on the notification itself,
        // and "inline-reply" is there because this server offers it.
        EXPECT_EQ(n.actions, (QStringList{"default", "Open", "inline-reply", "Reply"}));
        EXPECT_EQ(n.hints.value("x-kde-reply-placeholder-text").toString(),
                  QString::fromUtf8("Reply\u2026"));
    }
    // Sound is stated either way: a post with sound names one, and a post without asks the server
    // to stay silent. The two hints do not appear together.
    EXPECT_EQ(got[0].hints.value("sound-name").toString(), "message-new-instant");
    EXPECT_FALSE(got[0].hints.contains("suppress-sound"));
    EXPECT_TRUE(got[1].hints.value("suppress-sound").toBool());
    EXPECT_FALSE(got[1].hints.contains("sound-name"));

    notifications::post(post_of("c/-/3"));
    EXPECT_EQ(shown(server, 3).size(), 3u);
    // The capability request doubles as the permission question, and its answer serves the third
    // post as well.
    EXPECT_EQ(server.capability_requests(), 1);
}

TEST_F(BusNotifications, AServerThatStartsLaterIsAskedWhenItAppears) {
    tamsel_testing::LogCapture log;
    notifications::post(post_of("c/-/1"));
    // With no server on the bus the request fails, which counts as a refusal and drops the first
    // post.
    ASSERT_TRUE(wait_with_events([] { return !notifications::asking(); }));
    EXPECT_TRUE(log.contains({"notification permission", "granted=false"}))
        << ::testing::PrintToString(log.lines());

    tamsel_desktop::NotificationServer server;
    ASSERT_TRUE(server.registered());
    // Its name appearing on the bus is the program's cue to ask again.
    ASSERT_TRUE(wait_with_events(
        [&] { return server.capability_requests() == 1 && !notifications::asking(); }));
    EXPECT_TRUE(log.contains({"notification permission", "granted=true"}))
        << ::testing::PrintToString(log.lines());
    notifications::post(post_of("c/-/2"));
    // One notification is expected although two were posted: the one refused earlier does not come
    // back when the server appears.
    const auto got = shown(server, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "hello");
}

TEST_F(BusNotifications, APostWithAShownIdentifierReplacesIt) {
    tamsel_desktop::NotificationServer server;
    notifications::post(post_of("c/-/1", "Ann", "first"));
    // Waiting here puts the first post on the server before its identifier is used again; the next
    // test covers repeats that do not wait.
    ASSERT_EQ(shown(server, 1).size(), 1u);
    notifications::post(post_of("c/-/2", "Ann", "other"));
    ASSERT_EQ(shown(server, 2).size(), 2u);
    notifications::post(post_of("c/-/1", "Ann", "again"));
    const auto got = shown(server, 3);
    ASSERT_EQ(got.size(), 3u);
    // In the desktop's protocol a replaces_id of 0 asks for a new notification.
    EXPECT_EQ(got[0].replaces_id, 0u);
    EXPECT_EQ(got[1].replaces_id, 0u);
    // The match goes by identifier and not by the latest post: "c/-/2" came in between, yet the id
    // sent is that of the first "c/-/1".
    EXPECT_EQ(got[2].replaces_id, got[0].id);
    EXPECT_EQ(got[2].body, "again");
}

// A repeat posted before the server has answered the first waits for that answer, so that it
// replaces the first instead of showing beside it; of several repeats the latest is shown.
TEST_F(BusNotifications, ARepeatPostedBeforeTheFirstIsAnsweredReplacesIt) {
    tamsel_desktop::NotificationServer server;
    notifications::post(post_of("c/-/1", "Ann", "first"));
    notifications::post(post_of("c/-/1", "Ann", "second"));
    notifications::post(post_of("c/-/1", "Ann", "third"));
    // Three posts make two calls, since "second" is overtaken by "third" while both wait for the
    // first answer.
    const auto got = shown(server, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].replaces_id, 0u);
    EXPECT_EQ(got[1].replaces_id, got[0].id);
    EXPECT_EQ(got[1].body, "third");
}

TEST_F(BusNotifications, ClickReplyAndDismiss) {
    tamsel_desktop::NotificationServer server({"actions", "body", "inline-reply"});
    Received received;
    notifications::post(post_of("c/-/1"));
    const auto got = shown(server, 1);
    ASSERT_EQ(got.size(), 1u);
    const auto id = got[0].id;

    // A click sent by someone other than the server is not believed.
    auto rogue = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "rogue");
    // Path, interface and signal name are those of the real server, so the sender is the one thing
    // that sets this signal apart. If it were believed, an extra Open would show up in the events
    // compared at the end.
    auto forged = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                             "org.freedesktop.Notifications", "ActionInvoked");
    forged << uint(id) << QString("default");
    rogue.send(forged);
    rogue.interface()->isServiceRegistered("org.freedesktop.DBus");  // the bus has routed it

    server.invoke_action(id, "default");
    // Expected from here on: the reply arrives with its blanks, the blank reply and the closing
    // give no event, and neither do the unknown ids. The "inline-reply" action gives none either,
    // because the text comes by the reply signal.
    server.reply(id, "  on my way  ");
    server.reply(id, "   ");
    server.close(id);
    server.invoke_action(id + 100, "default");  // ids it never showed us
    server.reply(id + 100, "lost");
    server.invoke_action(id, "inline-reply");
    // The identifier is still known after the close, so this click gives the second Open.
    server.invoke_action(id, "default");  // the last signal: everything before it has arrived
    ASSERT_TRUE(wait_with_events([&] { return received.events.size() >= 3; }));
    // The wait ends at the third event; this extra turn lets a surplus one arrive and fail the
    // comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(received.events,
              (std::vector<Event>{Open{"c/-/1"}, Reply{"c/-/1", "  on my way  "}, Open{"c/-/1"}}));
    QDBusConnection::disconnectFromBus("rogue");
}

TEST_F(BusNotifications, WhatTheServerCanShowDecidesActionsAndEscaping) {
    struct Case {
        QStringList capabilities;
        QStringList actions;
        QString body;
    };
    // The \x01 has to vanish in all three cases while the line break stays. Only the two cases
    // with "body-markup" expect the angle brackets and the ampersand to be escaped.
    const std::string body = "5 < 6 & <b>bold</b>\x01\nnext";
    const std::vector<Case> cases = {
        {{"actions", "body"}, {"default", "Open"}, "Ann: 5 < 6 & <b>bold</b>\nnext"},
        {{"actions", "body", "body-markup"},
         {"default", "Open"},
         "Ann: 5 &lt; 6 &amp; &lt;b&gt;bold&lt;/b&gt;\nnext"},
        {{"actions", "inline-reply", "body-markup"},
         {"default", "Open", "inline-reply", "Reply"},
         "Ann: 5 &lt; 6 &amp; &lt;b&gt;bold&lt;/b&gt;\nnext"},
    };
    for (const auto& c : cases) {
        const auto label = c.capabilities.join(",").toStdString();
        // Capabilities belong to the backend's permission round, so each case needs a new backend
        // to have its own list asked for. The server lives for one turn of the loop, which lets
        // the next one register.
        notifications::set_backend(notifications::desktop_backend());
        tamsel_desktop::NotificationServer server(c.capabilities);
        ASSERT_TRUE(server.registered()) << label;
        Post p = post_of("c/-/1", "<i>Zo\x1b\xc3\xab</i>", body);
        p.subtitle = "Ann";
        notifications::post(p);
        const auto got = shown(server, 1);
        ASSERT_EQ(got.size(), 1u) << label;
        // The title loses its escape character but is not escaped, even where the server takes
        // markup in the body.
        EXPECT_EQ(got[0].summary, QString::fromUtf8("<i>Zo\xc3\xab</i>")) << label;
        EXPECT_EQ(got[0].body, c.body) << label;
        EXPECT_EQ(got[0].actions, c.actions) << label;
        // The placeholder text is sent just where a reply can be typed, so it follows the same
        // capability as the Reply action.
        EXPECT_EQ(got[0].hints.contains("x-kde-reply-placeholder-text"),
                  c.capabilities.contains("inline-reply"))
            << label;
    }
}

}  // namespace

}  // namespace notifications_test
