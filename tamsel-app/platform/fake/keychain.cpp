/*
 * Keeps the secret in a KeychainState shared with the test, which can preset the data, refuse
 * writes and read the counters.
 */
#include "platform/fake/keychain.hpp"

#include <utility>

namespace tamsel::platform::fake {
namespace {

class MemoryBackend final : public keychain::Backend {
  public:
    explicit MemoryBackend(std::shared_ptr<KeychainState> state) : state_(std::move(state)) {}

    std::optional<std::string> read() override { return state_->data; }

    std::string write(std::string_view data) override {
        // Runs before the refusal check, so the hook can still set refuse_writes for this same
        // write.
        if (state_->on_write) state_->on_write();
        ++state_->writes;
        // A refused write has already been counted and leaves the earlier data in place.
        if (!state_->refuse_writes.empty()) return state_->refuse_writes;
        state_->data = std::string(data);
        return {};
    }

    void erase() override {
        ++state_->erases;
        state_->data.reset();
    }

  private:
    std::shared_ptr<KeychainState> state_;
};

}  // namespace

std::unique_ptr<keychain::Backend> keychain_backend(std::shared_ptr<KeychainState> state) {
    return std::make_unique<MemoryBackend>(std::move(state));
}

}  // namespace tamsel::platform::fake
