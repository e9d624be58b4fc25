// The preview's own pages, which make an open preview follow the document: a page that shows
// a site page in a frame filling the window and reloads the frame whenever the document
// changes, told by a stream of server-sent events. They live in a folder of their own,
// "/.corvane/", which no site file can reach: every request below it is answered here. Site
// pages themselves are served exactly as they are; nothing of this goes into them.
#pragma once

#include <cstdint>
#include <optional>

#include "core/bytes.h"
#include "preview/request_handler.h"

namespace corvane {

inline constexpr const char* kOwnFolder = ".corvane";
inline constexpr const char* kFollowPagePath = "/.corvane/preview";
inline constexpr const char* kEventsPath = "/.corvane/events";

// Whether a decoded request path lies in the preview's own folder: its first segment, as a
// path is mapped into WorkDir (empty, "." and ".." segments dropped, "/" and "\" alike), is
// ".corvane".
bool IsPreviewOwnPath(BytesView path);

// The address that shows `page` (a path on the preview server, "velm.htm" or
// "index.htm"; a leading "/" may be left out) and follows the document:
// "http://localhost:" + port + "/.corvane/preview?page=" + page.
Bytes FollowingAddress(BytesView port, BytesView page);

// The value of one parameter of a query string ("a=1&page=x%20y"), percent-decoded ("+"
// is a blank); nullopt when it is not there.
std::optional<Bytes> QueryValue(BytesView query, BytesView name);

// The site page a follow page shows, from its query: always a path on this server ("/" and
// the page; "/velm.htm" when none is named), safe inside a double-quoted attribute.
Bytes FramedPage(BytesView query);

// The answer for a path of the own folder that needs no waiting: the follow page, or 404.
// `changeCount` goes into the follow page, so its event stream reports only later changes.
void ServeOwnPage(BytesView path, BytesView query, std::uint64_t changeCount,
                  PreviewResponse& response);

// The change the browser's event stream last heard of: its "Last-Event-ID" header when it
// sent one (after its first event), else the "since" parameter of the stream's address.
std::optional<std::uint64_t> KnownChange(BytesView lastEventId, BytesView query);

// One answer of the event stream. With a count, an event: its id and, when `announce`, data
// (a change the page must show; without data the browser only takes the id); without, only
// the time the browser waits before it asks again. Every answer is complete: the browser
// asks again on its own after `retryMs`.
Bytes EventStreamAnswer(std::optional<std::uint64_t> count, bool announce, int retryMs);

}  // namespace corvane
