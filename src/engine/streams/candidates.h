// Stream candidates: the order in which the variants of a player page's source groups are tried, and what
// the first bytes of a probed stream say about it. Stateless functions: any thread, never fail on any input,
// never throw except std::bad_alloc.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pelmora::engine::streams {

// What the order knows of one variant: its id's position in the preference list (none when the id is not
// listed), and whether its transport is the direct delivery path.
struct VariantRank {
  std::optional<std::size_t> listed;
  bool direct = false;
};

// The indexes of the variants in the order they are tried: listed ids by their position, then unlisted
// direct variants, then the rest; variants of equal rank keep their input order. listed_count is the number
// of distinct names in the preference list.
std::vector<std::size_t> candidate_order(std::span<const VariantRank> variants, std::size_t listed_count);

// What a probe's first bytes and media type make of a candidate.
enum class ProbeKind {
  document,     // an empty body, an HTML or JSON media type, or a body that opens like a page or an error object
  unsupported,  // neither a playlist nor a known container, under a media type that is no video or audio type
  playlist,     // an HLS playlist (played as kPlaylistMimeType, whatever the candidate declares)
  stream,       // a container recognised by its signature, or a video or audio media type
};

constexpr std::string_view kPlaylistMimeType = "application/vnd.apple.mpegurl";

// prefix: the first bytes of the body; content_type: the response's media type, cut at its first ";" and
// lower-cased (blanks kept).
ProbeKind classify_probe(std::string_view prefix, std::string_view content_type);

// The type a stream without a declared MIME type plays as: content_type when it is a video or audio type,
// else "video/mp4" (a container recognised by its signature under another media type).
std::string_view stream_mime_type(std::string_view content_type);

}  // namespace pelmora::engine::streams
