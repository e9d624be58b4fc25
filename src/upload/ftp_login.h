// How the client logs in through each kind of FTP proxy: one table of command sequences.
// docs/ftp-proxy-logins.md describes every sequence.
#pragma once

#include <string>
#include <vector>

#include "core/bytes.h"

namespace corvane::upload {

// The proxy kinds, in the order of the ProxyType list ("No Proxy" is 0).
enum class ProxyKind {
  fpcmNone,
  fpcmHttpProxyWithFtp,
  fpcmOpen,
  fpcmSite,
  fpcmTransparent,
  fpcmUserPass,
  fpcmUserSite,
};
inline constexpr int kProxyKindCount = 7;

// The kind of a ProxyType index; empty for an index outside the list.
bool ProxyKindOfIndex(int index, ProxyKind& kind);
const char* ProxyKindName(ProxyKind kind);

struct LoginValues {
  Bytes user, password;            // the account on the FTP server
  Bytes host;                      // the FTP server's host
  int port = 21;                   // and port
  Bytes proxyUser, proxyPassword;  // the login on the proxy
};

// One command of a login sequence.
struct LoginCommand {
  enum class Verb { User, Pass, Site, Open };
  Verb verb;
  Bytes argument;
  // Shown instead of the argument in errors and logs ("***" for passwords).
  Bytes Shown() const;
  Bytes Line() const;  // "USER name"
};

// The commands the kind sends after the greeting, in order. The HTTP kind first opens a
// tunnel with CONNECT (see the client), then logs in like a direct connection.
std::vector<LoginCommand> LoginSequence(ProxyKind kind, const LoginValues& values);

// "host" for port 21, otherwise "host:port": how the proxy learns where to go.
Bytes HostAndPort(const LoginValues& values);

}  // namespace corvane::upload
