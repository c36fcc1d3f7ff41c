#pragma once

// The texts the markup benchmark scans: chat prose as people write it, and lines built to make
// a naive scanner quadratic (openers that never close). The tests read the same texts, cut
// short, against the literal reference, so that a faster scanner still finds the same forms.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace markup_corpora {

inline std::string repeated(std::string_view unit, std::size_t size) {
    std::string s;
    s.reserve(size + unit.size());
    while (s.size() < size) s += unit;
    s.resize(size);
    return s;
}

// Mostly words, now and then emphasis, code, a link or a mention, short paragraphs and lists.
inline std::string prose(std::size_t size) {
    static const std::vector<std::string> lines = {
        "Morning all! The release notes are up, have a look when you get a chance.",
        "I think the **sync fix** landed yesterday, but the _retry_ path still needs a test.",
        "Can someone check `cache.sqlite` on their machine? Mine grew to 2 GB overnight.",
        "Here is the design doc: [sidebar layout](https://example.com/docs/sidebar) and the "
        "mock-ups at https://example.com/mock/42.",
        "<@0190f3c2-7e1a-7c3b-9d2e-1a2b3c4d5e6f> could you take the huddle tomorrow?",
        "- first, reproduce it with the test server\n- then bisect the last ten commits",
        "That's ~odd~ expected: the outbox retries every transient failure, which is why "
        "you see the same message three times in the log.",
        "Thanks, that helped a lot. I'll write it up for the wiki later today.",
    };
    std::string s;
    for (std::size_t i = 0; s.size() < size; ++i) {
        s += lines[i % lines.size()];
        s += i % 3 == 2 ? "\n\n" : "\n";
    }
    s.resize(size);
    return s;
}

// Prose and the adversarial lines, by name.
inline std::map<std::string, std::string> inputs(std::size_t size) {
    return {
        {"prose", prose(size)},
        {"star_x", repeated(" *x", size)},
        {"bold_open", repeated(" **x", size)},
        {"underscore_x", repeated(" _x", size)},
        {"tilde_x", repeated(" ~x", size)},
        {"angle", repeated("<", size)},
        {"bracket", repeated("[", size)},
        {"http_paren", repeated("http://(", size)},
    };
}

// Thousands of short paragraphs whose openers never close.
inline std::string star_x_paragraphs(std::size_t size) {
    return repeated(" *x <a [b\n\n", size);
}

}  // namespace markup_corpora
