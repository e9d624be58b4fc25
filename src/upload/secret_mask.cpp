#include "upload/secret_mask.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace corvane::upload {

namespace {

bool IsWordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' ||
         u >= 0x80;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(BytesView a, BytesView b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Whether the secret found at [at, at + size) stands on its own: a word byte at an end of the
// secret has no word byte beside it.
bool StandsAlone(BytesView text, std::size_t at, BytesView secret) {
  const std::size_t end = at + secret.size();
  if (at > 0 && IsWordByte(text[at - 1]) && IsWordByte(secret.front())) return false;
  if (end < text.size() && IsWordByte(text[end]) && IsWordByte(secret.back())) return false;
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsQuote(char c) {
  return c == '\'' || c == '"' || c == '`';
}

using Span = std::pair<std::size_t, std::size_t>;  // [first, second)

// The arguments the server echoes: what follows a PASS verb or the word "password" (after
// blanks, a colon or an equals sign, and an opening quote), up to a blank or a quote.
std::vector<Span> EchoedArguments(BytesView text) {
  std::vector<Span> spans;
  for (BytesView keyword : {BytesView("pass"), BytesView("password")}) {
    for (std::size_t i = 0; i + keyword.size() <= text.size(); ++i) {
      if (!EqualNoCase(text.substr(i, keyword.size()), keyword)) continue;
      if (i > 0 && IsWordByte(text[i - 1])) continue;
      std::size_t p = i + keyword.size();
      if (p < text.size() && IsWordByte(text[p])) continue;  // "passive", "passwords"
      const std::size_t afterKeyword = p;
      while (p < text.size() && (IsBlank(text[p]) || text[p] == ':' || text[p] == '=')) ++p;
      if (p == afterKeyword) continue;  // "pass." is no command with an argument
      if (p < text.size() && IsQuote(text[p])) ++p;
      std::size_t e = p;
      while (e < text.size() && !IsBlank(text[e]) && !IsQuote(text[e])) ++e;
      if (e > p) spans.emplace_back(p, e);
    }
  }
  return spans;
}

}  // namespace

std::vector<Span> SecretSpans(BytesView serverText, const std::vector<BytesView>& secrets) {
  std::vector<Span> masked;
  bool any = false;
  for (BytesView secret : secrets) any = any || !secret.empty();
  if (!any) return masked;
  const std::vector<Span> echoes = EchoedArguments(serverText);
  for (BytesView secret : secrets) {
    if (secret.empty()) continue;
    const bool asToken = secret.size() >= kTokenMaskLength;
    for (std::size_t at = serverText.find(secret); at != BytesView::npos;
         at = serverText.find(secret, at + 1)) {
      if (!StandsAlone(serverText, at, secret)) continue;
      const std::size_t end = at + secret.size();
      const bool echoed = std::any_of(echoes.begin(), echoes.end(), [&](const Span& s) {
        return s.first <= at && end <= s.second;
      });
      if (echoed || asToken) masked.emplace_back(at, end);
    }
  }
  std::sort(masked.begin(), masked.end());
  return masked;
}

Bytes MaskSecrets(BytesView serverText, std::initializer_list<BytesView> secrets) {
  const std::vector<Span> masked = SecretSpans(serverText, std::vector<BytesView>(secrets));
  if (masked.empty()) return Bytes(serverText);
  Bytes out;
  out.reserve(serverText.size());
  std::size_t from = 0;
  for (const Span& s : masked) {
    if (s.second <= from) continue;  // inside what was masked already
    if (s.first >= from) {
      out.append(serverText.substr(from, s.first - from));
      out += "***";
    }
    from = s.second;
  }
  out.append(serverText.substr(from));
  return out;
}

Bytes MaskSessionSecrets(BytesView serverText, const SessionSettings& settings) {
  return MaskSecrets(serverText, {settings.password, settings.ftp.proxyPassword});
}

}  // namespace corvane::upload
