#pragma once

#include <string>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_proto::model {

// A link kept in a conversation for everyone in it. Bookmarks travel as the conversation's
// whole list, duplicates and order kept.
struct Bookmark {
    ids::BookmarkId id;
    std::string title;  // may be empty
    std::string url;
    ids::UserId added_by;

    friend bool operator==(const Bookmark&, const Bookmark&);
};

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

// The record holds `title` before `url`; the bookmark requests carry them the other way round.
template <>
struct Record<model::Bookmark> {
    using S = model::Bookmark;
    static constexpr std::string_view kName = "Bookmark";
    static constexpr auto kFields =
        std::tuple{required("id", &S::id), required("title", &S::title), required("url", &S::url),
                   required("added_by", &S::added_by)};
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::Bookmark);
