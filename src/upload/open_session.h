// The one place that knows every publishing protocol: the client for the site's server,
// picked from how its host is written. A protocol adds its client and one line here.
#pragma once

#include <memory>

#include "upload/remote_session.h"

namespace corvane::upload {

// A client, not yet connected, for `settings.host`: SFTP for "sftp://host", else FTP. The
// client gets the settings in its own terms (the bare host name, its default port) and
// the events as they are.
std::unique_ptr<RemoteSession> OpenSession(const SessionSettings& settings,
                                           const SessionEvents& events);

}  // namespace corvane::upload
