// Huddles without a media server: joining is refused with the text the views show, declining
// is answered, and only members may do either.

#include "support.hpp"

namespace devserver_testing {
namespace huddles_test {

namespace op = rpc::op;
namespace res = rpc::response;
namespace rpc_error = rpc::rpc_error;

class HuddlesTest : public DevServerTest {};

TEST_F(HuddlesTest, NoMediaServer) {
    Client& chloe = connect("chloe@tamsel.test");
    const auto design = channel_named(chloe, "product-design");
    Client& ana = connect("ana@tamsel.test");
    const auto leadership = channel_named(ana, "leadership");

    auto joined = run(chloe.request(op::JoinCall{design}));
    ASSERT_FALSE(joined);
    ASSERT_TRUE(joined.error().rpc);
    EXPECT_EQ(*joined.error().rpc,
              rpc::RpcError(rpc_error::Invalid{"Huddles need a media server."}));

    auto declined = run(chloe.request(op::DeclineCall{design}));
    ASSERT_TRUE(declined) << declined.error().display();
    EXPECT_TRUE(std::holds_alternative<res::Done>(*declined));

    for (const rpc::Request& request :
         {rpc::Request(op::JoinCall{leadership}), rpc::Request(op::DeclineCall{leadership})}) {
        auto refused = run(chloe.request(request));
        ASSERT_FALSE(refused);
        ASSERT_TRUE(refused.error().rpc);
        EXPECT_TRUE(std::holds_alternative<rpc_error::Forbidden>(*refused.error().rpc));
    }
}

}  // namespace huddles_test
}  // namespace devserver_testing
