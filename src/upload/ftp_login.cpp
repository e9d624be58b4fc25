// The login sequences of the proxy kinds, as data: each kind is a list of command
// templates, some only sent when a proxy user name is set.
#include "upload/ftp_login.h"

#include <array>

namespace corvane::upload {

namespace {

using Verb = LoginCommand::Verb;

// What a template's argument is made of.
enum class Arg {
  User,               // user
  Password,           // password
  ProxyUser,          // proxy user
  ProxyPassword,      // proxy password
  Host,               // host[:port]
  UserAtHost,         // user@host[:port]
  UserAtProxyAtHost,  // user@proxyuser@host[:port]
  PasswordAtProxy,    // password@proxypassword
};

// When a template is sent.
enum class When { Always, WithProxyUser, WithoutProxyUser };

struct Template {
  Verb verb;
  Arg arg;
  When when = When::Always;
};

struct KindLogin {
  ProxyKind kind;
  const char* name;
  std::vector<Template> steps;
};

const std::array<KindLogin, kProxyKindCount>& Table() {
  static const std::array<KindLogin, kProxyKindCount> table{{
      {ProxyKind::fpcmNone, "fpcmNone", {{Verb::User, Arg::User}, {Verb::Pass, Arg::Password}}},
      // The tunnel does the proxy's part; the server sees a direct login.
      {ProxyKind::fpcmHttpProxyWithFtp,
       "fpcmHttpProxyWithFtp",
       {{Verb::User, Arg::User}, {Verb::Pass, Arg::Password}}},
      {ProxyKind::fpcmOpen,
       "fpcmOpen",
       {{Verb::User, Arg::ProxyUser, When::WithProxyUser},
        {Verb::Pass, Arg::ProxyPassword, When::WithProxyUser},
        {Verb::Open, Arg::Host},
        {Verb::User, Arg::User},
        {Verb::Pass, Arg::Password}}},
      {ProxyKind::fpcmSite,
       "fpcmSite",
       {{Verb::User, Arg::ProxyUser, When::WithProxyUser},
        {Verb::Pass, Arg::ProxyPassword, When::WithProxyUser},
        {Verb::Site, Arg::Host},
        {Verb::User, Arg::User},
        {Verb::Pass, Arg::Password}}},
      // The proxy is set up for one server: log in to the proxy, then to the server.
      {ProxyKind::fpcmTransparent,
       "fpcmTransparent",
       {{Verb::User, Arg::ProxyUser, When::WithProxyUser},
        {Verb::Pass, Arg::ProxyPassword, When::WithProxyUser},
        {Verb::User, Arg::User},
        {Verb::Pass, Arg::Password}}},
      {ProxyKind::fpcmUserPass,
       "fpcmUserPass",
       {{Verb::User, Arg::UserAtProxyAtHost, When::WithProxyUser},
        {Verb::Pass, Arg::PasswordAtProxy, When::WithProxyUser},
        {Verb::User, Arg::UserAtHost, When::WithoutProxyUser},
        {Verb::Pass, Arg::Password, When::WithoutProxyUser}}},
      {ProxyKind::fpcmUserSite,
       "fpcmUserSite",
       {{Verb::User, Arg::ProxyUser, When::WithProxyUser},
        {Verb::Pass, Arg::ProxyPassword, When::WithProxyUser},
        {Verb::User, Arg::UserAtHost},
        {Verb::Pass, Arg::Password}}},
  }};
  return table;
}

Bytes ArgumentOf(Arg arg, const LoginValues& v) {
  switch (arg) {
    case Arg::User: return v.user;
    case Arg::Password: return v.password;
    case Arg::ProxyUser: return v.proxyUser;
    case Arg::ProxyPassword: return v.proxyPassword;
    case Arg::Host: return HostAndPort(v);
    case Arg::UserAtHost: return v.user + "@" + HostAndPort(v);
    case Arg::UserAtProxyAtHost: return v.user + "@" + v.proxyUser + "@" + HostAndPort(v);
    case Arg::PasswordAtProxy: return v.password + "@" + v.proxyPassword;
  }
  return {};
}

}  // namespace

bool ProxyKindOfIndex(int index, ProxyKind& kind) {
  if (index < 0 || index >= kProxyKindCount) return false;
  kind = static_cast<ProxyKind>(index);
  return true;
}

const char* ProxyKindName(ProxyKind kind) {
  return Table()[static_cast<int>(kind)].name;
}

Bytes HostAndPort(const LoginValues& values) {
  return values.port == 21 ? values.host : values.host + ":" + std::to_string(values.port);
}

Bytes LoginCommand::Shown() const {
  return verb == Verb::Pass ? Bytes("***") : argument;
}

Bytes LoginCommand::Line() const {
  static const char* const kVerbs[] = {"USER", "PASS", "SITE", "OPEN"};
  return Bytes(kVerbs[static_cast<int>(verb)]) + " " + argument;
}

std::vector<LoginCommand> LoginSequence(ProxyKind kind, const LoginValues& values) {
  const bool withProxyUser = !values.proxyUser.empty();
  std::vector<LoginCommand> commands;
  for (const Template& t : Table()[static_cast<int>(kind)].steps) {
    if (t.when == When::WithProxyUser && !withProxyUser) continue;
    if (t.when == When::WithoutProxyUser && withProxyUser) continue;
    commands.push_back({t.verb, ArgumentOf(t.arg, values)});
  }
  return commands;
}

}  // namespace corvane::upload
