/*
 * Fills a workspace in one pass: people first, then channels with their members, then messages
 * through ws.post(), and last the read marks, inbox flags, saved items, a draft and an archived
 * channel. Identifiers, texts and choices come from a Seeded source whose state moves on with each
 * draw, so an added, dropped or reordered draw changes what follows it. Times are counted back or
 * forward from ws.now() and so differ between runs. Posting creates threads and inbox items as a
 * side effect, which is why the steps that set marks and flags must run after it.
 */
#include "seed.hpp"

#include <algorithm>
#include <array>

#include "picture.hpp"
#include "png.hpp"

namespace tamsel_devserver {

namespace {

struct Person {
    const char* email;
    const char* name;
    const char* zone;
    const char* status_emoji;
    const char* status_text;
};

// Order matters, because seed() refers to these people by position: 0 becomes the admin and owns
// the personal data, 7 becomes the guest, and channel members are listed by index. The zone given
// here replaces the default from add_user(), so an empty or unknown zone reaches the workspace as
// it stands.
constexpr std::array<Person, 8> kPeople = {{
    {"ana@tamsel.test", "Ana Alves", "Europe/Lisbon", "", ""},
    {"ben@tamsel.test", "Ben Okafor", "Africa/Lagos", "📅", "In a meeting"},
    {"chloe@tamsel.test", "Chloé Martin", "Europe/Paris", "", ""},
    {"dario@tamsel.test", "Dario Rossi", "Europe/Rome", "🎧", "Heads down"},
    {"elif@tamsel.test", "Elif Kaya", "", "", ""},
    {"femi@tamsel.test", "Femi Adeyemi", "Africa/Lagos", "", ""},
    {"greta@tamsel.test", "Greta Lind", "Europe/Stockholm", "🌴", "On holiday"},
    {"hiro@tamsel.test", "Hiro Sato", "Mars/Olympus_Mons", "", ""},
}};

// First and last names are drawn separately, giving 16 * 12 = 192 pairs, so full names can repeat
// in a large workspace. The numbered email is what tells such people apart.
constexpr std::array<const char*, 16> kFirst = {"Alex", "Bea",  "Cem",   "Dana", "Emre", "Fay",
                                                "Gus",  "Hana", "Ivo",   "Jun",  "Kai",  "Lena",
                                                "Mika", "Noor", "Oskar", "Pia"};
constexpr std::array<const char*, 12> kLast = {"Berg", "Costa", "Dahl", "Endo", "Ferraz", "Gill",
                                               "Holm", "Ito",   "Jahn", "Kern", "Lopes",  "Moreau"};

struct ChannelSeed {
    const char* name;
    const char* topic;
    ChannelKind kind;
};

// seed() binds its channel references by position and matches the first six message weights to
// this order, so a new or moved entry needs both changed as well.
constexpr std::array<ChannelSeed, 6> kChannels = {{
    {"general", "Company-wide news and chat", ChannelKind::public_channel},
    {"random", "Anything goes", ChannelKind::public_channel},
    {"product-design", "Design reviews, specs and critique", ChannelKind::public_channel},
    {"engineering", "Builds, reviews and incidents", ChannelKind::public_channel},
    {"releases", "What shipped and when", ChannelKind::public_channel},
    {"leadership", "Planning and hiring", ChannelKind::private_channel},
}};

// Lines are picked by index, so changing their number or order changes the seeded texts. None of
// them holds a mention; seed() puts mentions in front when it wants one.
constexpr std::array<const char*, 24> kLines = {
    "Morning! Coffee first, then the review.",
    "I pushed the new onboarding mock-ups, have a look when you can.",
    "Can we move the sync to 3 pm?",
    "The build is green again.",
    "Nice work on the **empty states**, they read much better now.",
    "Does anyone know where the latest brand colours live?",
    "I left a few comments on the draft, mostly about edge cases.",
    "Shipping the hotfix after lunch.",
    "Let's keep the sidebar at 260 px and see how it feels.",
    "Who owns the notification settings page?",
    "Reminder: retro is on Thursday.",
    "I'd go with the second option, it's simpler to explain.",
    "Here is the plan for next week:\n- finish search\n- polish threads\n- fix the badge count",
    "`make check` fails on my machine, anyone else?",
    "Thanks! That fixed it.",
    "The prototype is up on the staging server.",
    "Can you share the numbers from the last test round?",
    "Agreed, let's do that.",
    "I'll be offline tomorrow morning.",
    "Great idea 🎉",
    "Quick question about the timeline grouping: five minutes or ten?",
    "We should talk to support before changing that flow.",
    "Updated the ticket with screenshots.",
    "Looks good to me, ship it.",
};

// The last entry is the shortcode of the custom emoji that seed() registers under the name
// "tamsel"; the two must stay in step.
constexpr std::array<const char*, 7> kEmoji = {"👍", "🎉", "❤️", "😂", "👀", "✅", ":tamsel:"};

std::int64_t day_ms() {
    return 24LL * 60 * 60 * 1000;
}

// Takes one identifier from the given source and appends the channel to channel_order, so the
// order of calls is the listed order. Callers keep the returned reference while they create more
// channels, which needs a map whose elements stay in place as it grows.
Channel& make_channel(Workspace& ws, Seeded& rng, std::string name, std::string topic,
                      ChannelKind kind) {
    Channel ch;
    ch.id = rng.uuid();
    ch.name = std::move(name);
    ch.topic = std::move(topic);
    ch.kind = kind;
    ws.channel_order.push_back(ch.id);
    const Uuid id = ch.id;
    return ws.channels[id] = std::move(ch);
}

// Stores the bytes under the caller's identifier and labels them as PNG whatever they hold, so
// pass PNG data only. Width and height keep their defaults when picture_size() gives no result.
StoredFile& add_file(Workspace& ws, const Uuid& id, std::string name, Bytes bytes) {
    StoredFile f;
    f.id = id;
    f.name = std::move(name);
    f.mime = "image/png";
    // The size is read before the bytes are moved into the shared buffer; afterwards the local
    // vector can no longer be measured.
    if (const auto size = picture_size(bytes)) {
        f.width = size->first;
        f.height = size->second;
    }
    f.thumbs = {64, 360};
    f.bytes = std::make_shared<const Bytes>(std::move(bytes));
    return ws.files[id] = std::move(f);
}

}  // namespace

std::string chatter_line(Seeded& rng) {
    return kLines[rng.below(kLines.size())];
}

void seed(Workspace& ws, const Config& config) {
    Seeded rng(config.seed);
    const std::int64_t now = ws.now();
    // The code below indexes users 0 to 7 and six named channels directly, so smaller settings are
    // raised: a request for 3 users still gives 8.
    const std::uint32_t people = std::max<std::uint32_t>(config.users, 8);
    const std::uint32_t channel_count = std::max<std::uint32_t>(config.channels, 6);

    std::vector<Uuid> users;
    for (std::uint32_t i = 0; i < people; ++i) {
        const Uuid id = rng.uuid();
        if (i < kPeople.size()) {
            const Person& p = kPeople[i];
            User& u = ws.add_user(id, p.email, p.name);
            u.time_zone = p.zone;
            u.status_emoji = p.status_emoji;
            u.status_text = p.status_text;
            if (i == 0) u.role = Role::admin;
            if (i == 7) u.role = Role::guest;
        } else {
            std::string name = std::string(kFirst[rng.below(kFirst.size())]) + " " +
                               kLast[rng.below(kLast.size())];
            char email[64];
            std::snprintf(email, sizeof email, "person%05u@tamsel.test", i);
            ws.add_user(id, email, std::move(name));
        }
        users.push_back(id);
    }
    // Statuses that end and one that does not; quiet hours, and one pause running now.
    ws.users.at(users[1]).status_until = now + 60 * 60 * 1000;
    ws.users.at(users[6]).status_until = now + 5 * day_ms();
    ws.users.at(users[2]).dnd_schedule = DndSchedule{1080, 540, 0x1f};
    ws.users.at(users[3]).dnd_schedule = DndSchedule{1320, 420, 0x7f};
    ws.users.at(users[5]).dnd_until = now + 2 * 60 * 60 * 1000;
    // Unique per run, so that a directory cached from an earlier run is never taken as current.
    ws.people_version = static_cast<std::uint64_t>(now);
    const Uuid ana = users[0];

    // Conversations, in the order the sidebar lists them.
    std::vector<Channel*> all;
    for (std::size_t i = 0; i < kChannels.size(); ++i) {
        const ChannelSeed& s = kChannels[i];
        all.push_back(&make_channel(ws, rng, s.name, s.topic, s.kind));
    }
    Channel& general = *all[0];
    Channel& random = *all[1];
    Channel& design = *all[2];
    Channel& engineering = *all[3];
    Channel& releases = *all[4];
    Channel& leadership = *all[5];
    // Everybody joins in creation order, which puts the named people first in general.members. The
    // limit on authors further down relies on that order.
    for (const auto& u : users) ws.add_member(general, u, u == ana);
    for (std::size_t i = 0; i < 8; ++i) {
        ws.add_member(random, users[i]);
        ws.add_member(releases, users[i], i == 5);
    }
    for (std::size_t i : {0, 1, 2, 3, 4}) ws.add_member(design, users[i], i == 2);
    for (std::size_t i : {0, 3, 5, 6, 7}) ws.add_member(engineering, users[i], i == 3);
    for (std::size_t i : {0, 1, 6}) ws.add_member(leadership, users[i], i == 6);
    Channel& dm_ben = make_channel(ws, rng, "", "", ChannelKind::dm);
    Channel& dm_chloe = make_channel(ws, rng, "", "", ChannelKind::dm);
    Channel& group = make_channel(ws, rng, "", "", ChannelKind::group);
    for (std::size_t i : {0, 1}) ws.add_member(dm_ben, users[i], i == 0);
    for (std::size_t i : {0, 2}) ws.add_member(dm_chloe, users[i], i == 2);
    for (std::size_t i : {0, 1, 3}) ws.add_member(group, users[i], i == 1);
    std::vector<Channel*> conversations = {&general,    &random, &design,   &engineering, &releases,
                                           &leadership, &dm_ben, &dm_chloe, &group};
    // Shares in percent, in the order of conversations. They must add up to 100, because the draw
    // is a number from 0 to 99 and the walk over the weights has no other end.
    const std::array<unsigned, 9> weights = {20, 10, 25, 15, 5, 5, 10, 5, 5};
    std::vector<Channel*> extra;
    // Runs only when more than six channels are asked for. Numbering goes on from the named ones,
    // so the first is project-0006.
    for (std::uint32_t j = kChannels.size(); j < channel_count; ++j) {
        char name[48];
        std::snprintf(name, sizeof name, "project-%04u", j);
        Channel& ch = make_channel(ws, rng, name, "A project channel", ChannelKind::public_channel);
        ws.add_member(ch, ana, true);
        const std::uint32_t size = 5 + static_cast<std::uint32_t>(rng.below(20));
        // The same person can be drawn twice and add_member() ignores the repeat, so the channel
        // ends up with at most size + 1 members, counting the owner.
        for (std::uint32_t k = 0; k < size; ++k) ws.add_member(ch, users[rng.below(users.size())]);
        extra.push_back(&ch);
    }

    design.bookmarks = {{rng.uuid(), "Design system", "https://design.tamsel.test/system", ana},
                        {rng.uuid(), "Roadmap", "https://tamsel.test/roadmap", users[2]}};

    // The custom emoji and a picture attached to one message.
    const Uuid emoji_file = rng.uuid();
    add_file(ws, emoji_file, "tamsel.png", disc_png(64, 0x2f7a5c));
    ws.emoji.push_back({"tamsel", emoji_file, ana});
    const Uuid mockup = rng.uuid();
    add_file(ws, mockup, "onboarding-mockup.png", stripes_png(320, 200, 0xe8eef7, 0x4a6fa5));

    // Later additions draw from a source of their own, so that what came before keeps its
    // identifiers.
    Seeded more(config.seed ^ 0x6a09e667f3bcc908ULL);
    // Takes positions in users and returns the new group's identifier by value, so it stays usable
    // when ws.groups grows.
    const auto add_group = [&](std::string handle, std::string name, std::string description,
                               std::initializer_list<std::size_t> who) {
        UserGroup g{more.uuid(), std::move(handle), std::move(name), std::move(description), {}};
        for (std::size_t i : who) g.members.push_back(users[i]);
        return ws.groups.emplace_back(std::move(g)).id;
    };
    // The members match those of the design channel, as the next group's match engineering, so a
    // group mention there reaches the whole group apart from the author.
    const Uuid design_team =
        add_group("design", "Design team", "Everyone who reviews designs", {0, 1, 2, 3, 4});
    const Uuid engineers =
        add_group("engineering", "Engineers", "Builds, reviews and on-call", {0, 3, 5, 6, 7});
    add_group("leads", "Team leads", "", {0, 1, 6});

    // Messages, oldest first, over the last three days.
    const std::uint32_t total = config.messages;
    const std::int64_t start = now - 3 * day_ms();
    // Stops five minutes short of now. With the extra of under a minute added to each message,
    // even the newest is more than four minutes old.
    const std::int64_t span = 3 * day_ms() - 5 * 60 * 1000;
    bool attached = false;
    std::size_t themed = 0;  // messages in the channels of the two first groups
    for (std::uint32_t n = 0; n < total; ++n) {
        Channel* ch;
        // Half of the messages go to project channels if there are such channels. Without them the
        // test stops early and draws no number, so the channel setting also shifts the later
        // draws.
        if (!extra.empty() && rng.chance(50)) {
            ch = extra[rng.below(extra.size())];
        } else {
            // Walks the weights until the rest fits. A pick of 37 loses 20 for general and 10 for
            // random, and the remaining 7 is below 25, so it lands in design.
            std::uint64_t pick = rng.below(100);
            std::size_t i = 0;
            while (pick >= weights[i]) pick -= weights[i++];
            ch = conversations[i];
        }
        Message m;
        m.id = rng.uuid();
        m.channel = ch->id;
        // Spreads messages evenly and adds up to a minute of jitter. With 10,000 messages the step
        // is about 26 seconds, so neighbours can have times out of order; their sequence numbers
        // still follow the order of posting.
        m.created_at = start + span * n / std::max<std::uint32_t>(total, 1) +
                       static_cast<std::int64_t>(rng.below(60000));
        // In general only the first 12 members write or react, however many people there are, so a
        // large workspace still has a small set of regular voices.
        const std::size_t reach =
            ch == &general ? std::min<std::size_t>(ch->members.size(), 12) : ch->members.size();
        m.author = ch->members[rng.below(reach)];
        m.text = kLines[rng.below(kLines.size())];
        if (m.author != ana && ch->has_member(ana) && rng.chance(8))
            m.text = "<@" + uuid_text(ana) + "> " + m.text;
        // The counter goes up for each message in these two channels because the channel test
        // comes first. The 4th, 13th, 22nd and so on mention the group, and no random number is
        // used for it.
        if ((ch == &design || ch == &engineering) && ++themed % 9 == 4)
            m.text = "<!group:" + uuid_text(ch == &design ? design_team : engineers) + "|" +
                     (ch == &design ? "@design" : "@engineering") + "> " + m.text;
        // Attaches the mock-up once, to the first design message in the second half of the run. If
        // no message lands there, the file stays unattached.
        if (ch == &design && !attached && n >= total / 2) {
            m.files = {mockup};
            attached = true;
        }
        // A reply picks its root among the last eight timeline entries: with 20 entries, indexes
        // 12 to 19. If the candidate is itself a reply, the message stays an ordinary one, which
        // keeps threads one level deep.
        if (!ch->timeline.empty() && rng.chance(18)) {
            const std::size_t back = std::min<std::size_t>(ch->timeline.size(), 8);
            const Uuid candidate = ch->timeline[ch->timeline.size() - 1 - rng.below(back)];
            const Message& root = ws.messages.at(candidate);
            if (!root.thread_root) {
                m.thread_root = candidate;
                m.also_in_channel = rng.chance(10);
            }
        }
        if (rng.chance(20)) {
            // Up to three draws are merged: a repeated emoji joins the existing reaction and a
            // repeated person is not added again, so there may be fewer reactions than draws.
            const std::size_t count = 1 + rng.below(3);
            for (std::size_t k = 0; k < count; ++k) {
                const std::string emoji = kEmoji[rng.below(kEmoji.size())];
                const Uuid who = ch->members[rng.below(reach)];
                auto r = std::find_if(m.reactions.begin(), m.reactions.end(),
                                      [&](const Reaction& x) { return x.emoji == emoji; });
                if (r == m.reactions.end())
                    r = m.reactions.insert(m.reactions.end(), Reaction{emoji, {}});
                if (std::find(r->users.begin(), r->users.end(), who) == r->users.end())
                    r->users.push_back(who);
            }
        }
        // Posting sets the sequence number, links replies to their root and creates inbox items.
        // Everything that the message itself carries must be filled in before this call.
        ws.post(std::move(m));
    }
    // Picks a message by its place in the timeline: 1 of 3 in a timeline of 30 is index 10. Part
    // must be below parts, or the index runs past the end. The author counts as the one who
    // pinned, a minute after posting.
    const auto pin = [&](const Channel& ch, std::size_t part, std::size_t parts) {
        if (ch.timeline.empty()) return;
        Message& m = ws.messages.at(ch.timeline[ch.timeline.size() * part / parts]);
        m.pinned = Pin{m.author, m.created_at + 60000};
    };
    pin(design, 1, 3);
    pin(design, 2, 3);
    pin(general, 1, 2);

    // Link previews, as a server that fetched the pages would have stored them.
    const Uuid preview_picture = more.uuid();
    add_file(ws, preview_picture, "roadmap-card.png", stripes_png(240, 126, 0xfbf3e4, 0xd9822b));
    const auto link = [&](const Channel& ch, std::size_t part, std::size_t parts,
                          LinkPreview preview) {
        if (ch.timeline.empty()) return;
        Message& m = ws.messages.at(ch.timeline[ch.timeline.size() * part / parts]);
        // The address is added to the text before the preview is moved away, since it is read from
        // that preview.
        m.text += "\n" + preview.url;
        m.previews.push_back(std::move(preview));
    };
    link(design, 1, 4,
         {"https://design.tamsel.test/reviews/onboarding", "Onboarding review",
          "Notes and decisions from the last design review.", "Tamsel Design", std::nullopt});
    link(general, 1, 5,
         {"https://tamsel.test/roadmap", "Roadmap: the next quarter",
          "What we build next, and why.", "Tamsel", preview_picture});
    link(engineering, 1, 3,
         {"https://status.tamsel.test/incidents/42", "Incident 42: delayed notifications", "", "",
          std::nullopt});

    // Everyone has read everything, except what the first user has still to read.
    for (auto& [id, ch] : ws.channels) {
        // The stream's current number is the highest given so far, so unread counts drop to zero.
        // This has to come after the last post in these channels.
        for (auto& [user, membership] : ch.member) membership.last_read_seq = ch.stream.seq;
    }
    // Moves the first user's mark back to the entry just before the last count ones: with 50
    // entries and a count of 4 it is index 45, leaving 46 to 49. The user's own messages among
    // those do not count as unread. A timeline no longer than count gets the mark 0.
    const auto leave_unread = [&](Channel& ch, std::size_t count) {
        const auto& tl = ch.timeline;
        if (tl.size() <= count) {
            ch.member.at(ana).last_read_seq = 0;
            return;
        }
        ch.member.at(ana).last_read_seq = ws.messages.at(tl[tl.size() - 1 - count]).seq;
    };
    leave_unread(design, 4);
    leave_unread(general, 3);
    leave_unread(dm_ben, 2);
    design.member.at(ana).notify = NotifyLevel::everything;
    random.member.at(ana).muted = true;

    Personal& own = ws.own(ana);
    for (auto& item : own.inbox) {
        const Channel& ch = ws.channels.at(item.channel);
        const Message& m = ws.messages.at(item.message);
        // Uses the marks set just above, so the order matters. Items that belong to a thread stay
        // unread whatever the mark says, unless they are over a day old and therefore done,
        // because done also implies read.
        item.read = m.seq <= ch.member.at(ana).last_read_seq && !item.thread_root;
        item.done = item.updated_at < now - day_ms();
        if (item.done) item.read = true;
    }
    for (auto& [user, p] : ws.personal) {
        if (user == ana) continue;
        // Clears the inboxes of all other users, so that only the first user has open items.
        for (auto& item : p.inbox) item.read = item.done = true;
    }

    // Saved for later: one with a reminder in two hours, one without.
    if (!design.timeline.empty()) {
        const Uuid first = design.timeline[design.timeline.size() / 3];
        own.saved[first] = {first, now + 2 * 60 * 60 * 1000, false, now - day_ms(), false};
        // In a very short timeline both picks can be the same message, for example index 1 of 3
        // entries, and this entry then replaces the first.
        const Uuid second = design.timeline[design.timeline.size() / 2];
        own.saved[second] = {second, std::nullopt, false, now - 2 * day_ms(), false};
    }
    // An archived channel with its history.
    Channel& archived = make_channel(ws, more, "launch-2025", "The 2025 launch, wrapped up",
                                     ChannelKind::public_channel);
    for (std::size_t i = 0; i < 8; ++i) ws.add_member(archived, users[i], i == 0);
    for (std::size_t k = 0; k < 6; ++k) {
        Message m;
        m.id = more.uuid();
        m.channel = archived.id;
        m.author = users[k % 4];
        // Steps through the lines by five, giving 0, 5, 10, 15, 20 and 1, so the texts are fixed
        // and differ from each other.
        m.text = kLines[(k * 5) % kLines.size()];
        // Counts down from six days before the start of the other messages to one day before it,
        // which keeps the history older than the rest and in order.
        m.created_at = start - static_cast<std::int64_t>(6 - k) * day_ms();
        ws.post(std::move(m));
    }
    for (auto& [user, membership] : archived.member) membership.last_read_seq = archived.stream.seq;
    archived.archived = true;

    // The key is stored both as the map key and inside the draft, and both must be equal. Without
    // a thread root it is just the channel's identifier.
    const std::string key = draft_key(design.id, std::nullopt);
    own.drafts[key] = {key, design.id, std::nullopt,
                       "Thinking about the onboarding flow: ", now - 30 * 60 * 1000};
}

}  // namespace tamsel_devserver
