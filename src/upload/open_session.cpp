#include "upload/open_session.h"

#include "upload/ftp_client.h"
#include "upload/sftp_client.h"

namespace corvane::upload {

std::unique_ptr<RemoteSession> OpenSession(const SessionSettings& settings,
                                           const SessionEvents& events) {
  if (auto sftp = OpenSftpSession(settings, events)) return sftp;
  return OpenFtpSession(settings, events);
}

}  // namespace corvane::upload
