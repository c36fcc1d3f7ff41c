#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_proto::model {

// A file the server stores: an attachment, a preview or emoji picture, an upload's result.
struct FileInfo {
    ids::FileId id;
    // As uploaded, by whoever uploaded it: never a path. Reduce it to a safe base name before
    // it names a local copy.
    std::string name;
    std::string mime;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> blurhash;
    // Thumbnail sizes in the server's order, which picking a thumbnail relies on.
    std::vector<std::uint32_t> thumbs;

    friend bool operator==(const FileInfo&, const FileInfo&);
};

// The server's card for a link in a message; removing it names the message and `url`.
struct LinkPreview {
    std::string url;
    std::string title;
    std::string description;
    std::string site;
    std::optional<FileInfo> image;

    friend bool operator==(const LinkPreview&, const LinkPreview&);
};

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

template <>
struct Record<model::FileInfo> {
    using S = model::FileInfo;
    static constexpr std::string_view kName = "FileInfo";
    static constexpr auto kFields = std::tuple{
        required("id", &S::id),
        required("name", &S::name),
        required("mime", &S::mime),
        required("size", &S::size),
        optional_defaulted("width", &S::width),
        optional_defaulted("height", &S::height),
        optional_defaulted("blurhash", &S::blurhash),
        defaulted("thumbs", &S::thumbs),
    };
};

template <>
struct Record<model::LinkPreview> {
    using S = model::LinkPreview;
    static constexpr std::string_view kName = "LinkPreview";
    static constexpr auto kFields = std::tuple{
        required("url", &S::url),
        required("title", &S::title),
        defaulted("description", &S::description),
        defaulted("site", &S::site),
        optional_defaulted("image", &S::image),
    };
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::FileInfo);
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::LinkPreview);
