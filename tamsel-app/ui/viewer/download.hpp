#pragma once

// Saving a copy of a file into the download folder under a name that takes nothing from
// anyone: "report.pdf", else "report (2).pdf", "report (3).pdf", …

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tamsel::ui::viewer {

// The stem and the extension (with its dot) of a name, split at its last dot unless that dot
// is the first character: "archive.tar.gz" → ("archive.tar", ".gz"), "notes" → ("notes", "").
std::pair<std::string, std::string> split_name(std::string_view name);
// The n-th name tried for `name`: the name itself for n < 2, else "stem (n)extension".
std::string numbered(std::string_view name, unsigned n);

// The XDG download folder; none when HOME is unset or not UTF-8.
std::optional<std::filesystem::path> download_folder();

// Copies `source` into `folder` (made when missing) under the file's name made safe, taking the
// first free numbered name. The destination is created only where nothing exists, so a file
// another program makes meanwhile, or a link at the name, is never written through; a copy that
// fails midway leaves no partial file. The path written, or none.
std::optional<std::filesystem::path> save_copy(const std::filesystem::path& source,
                                               const std::filesystem::path& folder,
                                               std::string_view name);

}  // namespace tamsel::ui::viewer
