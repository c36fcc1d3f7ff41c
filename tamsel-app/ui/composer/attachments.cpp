/*
 * Keeps the list of a message's uploads and runs them a few at a time. Adding only lists an
 * upload; start_waiting() starts as many as the limit allows, and it runs again after a removal or
 * an answer so that a freed slot is filled. Answers find their upload by id, since the list may
 * have changed in the meantime.
 */
#include "ui/composer/attachments.hpp"

#include <algorithm>

#include "ui/spawn.hpp"

namespace tamsel::ui::composer {
namespace {

using tamsel_core::client::ClientError;
using tamsel_core::client::Outcome;
using tamsel_proto::model::FileInfo;
namespace us = uploads::state;

}  // namespace

Attachments::~Attachments() {
    for (const auto& u : list_) u.cancel.cancel();
}

void Attachments::use(const tamsel_core::client::Client& client) {
    client_ = client;
}

void Attachments::send_with(SendUpload send) {
    send_ = std::move(send);
}

void Attachments::add(uploads::Upload upload) {
    // Ids only rise and are not reused, so a late answer for a removed upload cannot land on a
    // newer one.
    upload.id = ++next_id_;
    list_.push_back(std::move(upload));
}

bool Attachments::remove(std::uint64_t id) {
    const auto it = std::find_if(list_.begin(), list_.end(),
                                 [&](const uploads::Upload& u) { return u.id == id; });
    if (it == list_.end()) return false;
    // Cancelled while the entry still exists; its slot may then go to a waiting upload.
    it->cancel.cancel();
    list_.erase(it);
    start_waiting();
    return true;
}

bool Attachments::running() const {
    return std::any_of(list_.begin(), list_.end(),
                       [](const uploads::Upload& u) { return u.started && uploads::uploading(u); });
}

bool Attachments::start(uploads::Upload& upload) {
    upload.started = true;
    // Captures its own copy of `sent`, not the upload, which remove() may erase while the transfer
    // still reports.
    auto progress = [sent = upload.sent](std::uint64_t total) {
        sent->store(total, std::memory_order_relaxed);
    };
    bool queued = false;
    if (client_) {
        // A set send_ replaces the client's own calls; otherwise a path is preferred, and without
        // one `bytes` must be set.
        auto work = send_         ? send_(upload, std::move(progress))
                    : upload.path ? client_->upload_file(*upload.path, upload.name, upload.mime,
                                                         std::move(progress), upload.cancel)
                                  : client_->upload(upload.name, upload.mime, *upload.bytes,
                                                    std::move(progress), upload.cancel);
        const std::uint64_t id = upload.id;
        queued = spawn(this, *client_, std::move(work),
                       [this, id](Outcome<FileInfo> result) { finish(id, result); });
    }
    // With no client or no queued work, finish() will not be called, so the failure is recorded
    // here.
    if (!queued) upload.state = us::Failed{std::string(uploads::kUploadFailed)};
    return queued;
}

// With a limit of 3, one running and four waiting, two are started. An upload that fails to start
// takes no slot, and the next is tried. Returns whether any is in progress afterwards, earlier
// ones included.
bool Attachments::start_waiting() {
    std::size_t running = 0;
    for (const auto& u : list_)
        if (u.started && uploads::uploading(u)) ++running;
    for (auto& u : list_) {
        if (running >= kParallelUploads) break;
        if (u.started || !uploads::uploading(u)) continue;
        if (start(u)) ++running;
    }
    return running > 0;
}

void Attachments::finish(std::uint64_t id, const Outcome<FileInfo>& result) {
    const auto it = std::find_if(list_.begin(), list_.end(),
                                 [&](const uploads::Upload& u) { return u.id == id; });
    // A removed upload's answer is dropped.
    if (it != list_.end() && uploads::uploading(*it)) {
        if (result) {
            it->state = us::Done{result.value()};
        } else {
            const auto& e = result.error();
            // Only the server's Invalid error carries its own message to the user; other failures
            // get the general text.
            const auto* invalid = e.kind == ClientError::Kind::Rpc && e.rpc
                                      ? std::get_if<tamsel_proto::rpc::rpc_error::Invalid>(&*e.rpc)
                                      : nullptr;
            it->state =
                us::Failed{invalid ? invalid->message : std::string(uploads::kUploadFailed)};
        }
    }
    // Done for a removed upload too, and before the signal, so that listeners asking running()
    // already see the uploads started here.
    start_waiting();
    Q_EMIT settled();
}

}  // namespace tamsel::ui::composer
