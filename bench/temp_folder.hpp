// A folder of the benchmark's own under the temporary directory, removed with all it holds when
// the process ends, so that runs leave nothing behind.

#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tamsel_bench {

inline std::filesystem::path temp_folder(std::string_view prefix) {
    struct Made {
        std::vector<std::filesystem::path> folders;
        ~Made() {
            for (const auto& folder : folders) {
                std::error_code ec;
                std::filesystem::remove_all(folder, ec);
            }
        }
    };
    static Made made;
    std::string dir =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(dir.data())) std::abort();
    made.folders.emplace_back(dir);
    return dir;
}

}  // namespace tamsel_bench
