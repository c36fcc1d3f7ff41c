#pragma once

// The files attached to a composer and their transfers, apart from the composer's widget so
// that an owner may keep them past it: a thread's reply box closed with files attached shows
// them again, finished or still going, when the thread opens again. The transfers run as long
// as the Attachments do; at most kParallelUploads at a time, the others wait their turn.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <boost/asio/awaitable.hpp>

#include "tamsel_core/client/client.hpp"
#include "tamsel_proto/model/file.hpp"
#include "ui/uploads/uploads.hpp"

namespace tamsel::ui::composer {

// How an upload is sent; by default through the engine (from disk, else from its bytes).
using SendUpload = std::function<
    boost::asio::awaitable<tamsel_core::client::Outcome<tamsel_proto::model::FileInfo>>(
        const uploads::Upload&, std::function<void(std::uint64_t)> progress)>;

// The most transfers one composer runs at a time; further files wait their turn.
inline constexpr std::size_t kParallelUploads = 4;

class Attachments final : public QObject {
    Q_OBJECT
  public:
    Attachments() = default;
    // Every transfer still running ends with them.
    ~Attachments() override;

    // The engine the transfers go through; the composer that shows the list sets it.
    void use(const tamsel_core::client::Client& client);
    // Sends through `send` instead of the engine's own upload.
    void send_with(SendUpload send);

    std::vector<uploads::Upload>& list() { return list_; }
    const std::vector<uploads::Upload>& list() const { return list_; }
    // A new upload at the end, with an id not given before in this list.
    void add(uploads::Upload upload);
    // Takes the upload off and stops its transfer; false when it is not there.
    bool remove(std::uint64_t id);
    // Starts waiting transfers while fewer than kParallelUploads run; true when any runs.
    bool start_waiting();
    bool running() const;

  Q_SIGNALS:
    // A transfer ended and its upload shows the result (a removed one's is dropped).
    void settled();

  private:
    bool start(uploads::Upload& upload);
    void finish(std::uint64_t id,
                const tamsel_core::client::Outcome<tamsel_proto::model::FileInfo>& result);

    std::optional<tamsel_core::client::Client> client_;
    SendUpload send_;
    std::vector<uploads::Upload> list_;
    std::uint64_t next_id_ = 0;
};

}  // namespace tamsel::ui::composer
