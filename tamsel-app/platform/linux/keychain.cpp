/*
 * Keeps one secret string in the desktop's secret store through libsecret's blocking calls.
 * Storing, looking up and clearing pass the same schema and the same service and account pair, so
 * they address the same item. Reading and erasing drop the library's error, while writing hands
 * its text back to the caller. Each call blocks the calling thread until the store has answered.
 */
#include "platform/linux/keychain.hpp"

// glib's headers use `signals` as a name: they compile only with QT_NO_KEYWORDS, and stay in
// this file alone.
#include <libsecret/secret.h>

namespace tamsel::platform::keychain {
namespace {

constexpr const char* kService = "org.tamsel.Tamsel";
constexpr const char* kAccount = "session";
constexpr const char* kLabel = "Tamsel session";

const SecretSchema* schema() {
    // Static, so the pointer handed to libsecret stays valid for the whole process. The entry with
    // a null name ends the attribute list.
    static const SecretSchema kSchema = {"org.tamsel.Tamsel.Session",
                                         SECRET_SCHEMA_NONE,
                                         {
                                             {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         },
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    return &kSchema;
}

// The store's message, or `otherwise` when it gave none.
std::string message(GError* error, const char* otherwise) {
    // The text is copied before the error is freed, because the message belongs to the error.
    std::string text = error && error->message && *error->message ? error->message : otherwise;
    if (error) g_error_free(error);
    return text;
}

class SecretServiceBackend final : public Backend {
  public:
    std::optional<std::string> read() override {
        GError* error = nullptr;
        // The attribute names and values are variadic and end at a null. The cast matters there: a
        // bare nullptr or 0 in a variadic call need not arrive as a char pointer.
        SecretValue* value = secret_password_lookup_binary_sync(
            schema(), nullptr, &error, "service", kService, "account", kAccount,
            static_cast<const char*>(nullptr));
        if (error) g_error_free(error);
        // A missing item and a failed lookup both come back as nullopt, so the caller can't tell
        // them apart.
        if (!value) return std::nullopt;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::optional<std::string> data;
        // Built from pointer and length, and copied before the unref below releases the value that
        // owns the bytes.
        if (bytes) data.emplace(bytes, length);
        secret_value_unref(value);
        return data;
    }

    std::string write(std::string_view data) override {
        // The stored form escapes every control character, so it holds no NUL byte.
        const std::string text(data);
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(
            schema(), SECRET_COLLECTION_DEFAULT, kLabel, text.c_str(), nullptr, &error, "service",
            kService, "account", kAccount, static_cast<const char*>(nullptr));
        // The empty string means success, which is why the failure branch falls back to a fixed
        // text when the store gave none.
        if (stored && !error) return {};
        return message(error, "the secret store refused the item");
    }

    void erase() override {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "account",
                                   kAccount, static_cast<const char*>(nullptr));
        if (error) g_error_free(error);
    }
};

}  // namespace

std::unique_ptr<Backend> secret_service_backend() {
    return std::make_unique<SecretServiceBackend>();
}

}  // namespace tamsel::platform::keychain
