#pragma once

#include "tamsel_devserver/dev_server.hpp"
#include "uuid.hpp"
#include "workspace.hpp"

namespace tamsel_devserver {

// Fills an empty workspace: people, channels, conversations, messages with threads, reactions,
// pins and a file, a custom emoji, and the first user's inbox, saved items and a draft. The
// same seed and sizes give the same identifiers and texts.
void seed(Workspace& ws, const Config& config);

// A line a seeded person might post.
std::string chatter_line(Seeded& rng);

}  // namespace tamsel_devserver
