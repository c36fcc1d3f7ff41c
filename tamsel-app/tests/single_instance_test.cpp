// One running program per session bus. The Bus suite runs on a private bus of its own.

#include <QProcess>

#include "app_fixture.hpp"
#include "platform/single_instance.hpp"

namespace app_testing {
namespace single_instance_test {

namespace single = tamsel::platform::single_instance;

TEST(SingleInstance, OnlyArgumentsWithASchemeAreUrls) {
    const char* argv[] = {"tamsel",   "tamsel://h/signin", "--verbose",
                          "file.txt", "https://a.test/x",  "1http://no",
                          ":x",       "mailto:a@b",        "C:/path"};
    const auto urls = single::urls_of(9, const_cast<char**>(argv));
    EXPECT_EQ(urls, (std::vector<std::string>{"tamsel://h/signin", "https://a.test/x", "mailto:a@b",
                                              "C:/path"}));
}

int run_second(const QStringList& arguments) {
    QProcess second;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(TAMSEL_PROGRAM), arguments);
    // The second start blocks on its call until this process answers it.
    EXPECT_TRUE(settle([&] { return second.state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    return second.exitCode();
}

TEST(BusSingleInstance, ASecondStartForwardsItsUrlsOrActivatesAndEnds) {
    std::vector<std::vector<std::string>> opened;
    int activated = 0;
    ASSERT_EQ(single::claim({}, {[&](std::vector<std::string> urls) { opened.push_back(urls); },
                                 [&] { ++activated; }}),
              single::Role::First);

    EXPECT_EQ(run_second({"tamsel://chat.acme.test/signin?email=ana%40acme.test", "--x"}), 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0],
              std::vector<std::string>{"tamsel://chat.acme.test/signin?email=ana%40acme.test"});
    EXPECT_EQ(activated, 0);

    EXPECT_EQ(run_second({}), 0);
    EXPECT_EQ(activated, 1);
    EXPECT_EQ(opened.size(), 1u);
}

}  // namespace single_instance_test
}  // namespace app_testing
