#pragma once

// The signed-in account's one stored secret: the record that lets the next start resume the
// account. It lives in the desktop's secret store and nowhere else.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform::keychain {

struct StoredSession {
    std::string server;  // the server's base URL
    std::string token;   // the session token
    std::string user;    // the user's id, 36-character hyphenated lower case
    std::string name;    // the user's display name

    bool operator==(const StoredSession&) const = default;
};

// The record's stored form: an object of the four keys in order, compact JSON; none for text
// that is not valid UTF-8.
std::optional<std::string> stored_form(const StoredSession& session);
// The record of stored data: an object holding each of the four keys once (other keys skipped)
// or an array of exactly four strings; none for anything else.
std::optional<StoredSession> read_form(std::string_view data);

// Stores the record (replacing an earlier one) and records its server as the preferences'
// last server, also when the store refused the write.
void save(const StoredSession& session);

// The stored record; none when there is none or its data is not a valid stored form.
std::optional<StoredSession> load();

// Removes the stored record; a missing record or a failed removal is ignored.
// (The operation the design calls "delete"; that word is taken in C++.)
void remove();

// Where the record's bytes go. The default is the desktop's secret service.
class Backend {
  public:
    virtual ~Backend() = default;
    // The item's data; none when there is no item or it cannot be read.
    virtual std::optional<std::string> read() = 0;
    // Adds or replaces the item's data; the store's error message on failure, else empty.
    virtual std::string write(std::string_view data) = 0;
    virtual void erase() = 0;
};

// Replaces the backend for the rest of the process (tests, and runs without a secret service).
void set_backend(std::unique_ptr<Backend> backend);

}  // namespace tamsel::platform::keychain
