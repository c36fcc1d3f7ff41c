/*
 * Records posts and permission requests in a NotificationState shared with the test, displaying
 * nothing itself.
 */
#include "platform/fake/notifications.hpp"

#include <utility>

namespace tamsel::platform::fake {
namespace {

class MemoryCentre final : public notifications::Backend {
  public:
    explicit MemoryCentre(std::shared_ptr<NotificationState> state) : state_(std::move(state)) {}

    void request_permission(std::function<void(bool)> answer) override {
        ++state_->permission_requests;
        // Stored without being called, so the permission stays pending until the test answers; a
        // second request replaces the first one's answer.
        state_->answer = std::move(answer);
    }

    void add(const notifications::Post& post) override { state_->shown.push_back(post); }

  private:
    std::shared_ptr<NotificationState> state_;
};

}  // namespace

std::unique_ptr<notifications::Backend> notifications_backend(
    std::shared_ptr<NotificationState> state) {
    return std::make_unique<MemoryCentre>(std::move(state));
}

}  // namespace tamsel::platform::fake
