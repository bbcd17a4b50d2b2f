/*
 * Splits crawl URLs into scheme type, credentials, host, port and path, resolves network-path and
 * relative links, builds and percent-encodes request paths, hashes host plus path, and sorts paths
 * into categories by file extension. SplitUrl finds the scheme by a case-insensitive prefix.
 * ResolveRelative joins a link to a base path and folds its dot segments. DefaultCategoryLists
 * builds its lists once through SplitExtensionList, and CategoryFromPath matches a path's
 * extension against them.
 */
#include "linkanalysis/linkurl.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "linkanalysis/linkdb.h"

namespace kvla {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  struct Scheme {
    const char* prefix;
    int32_t type;
    bool authority;
  };
  static const Scheme schemes[] = {
      {"http://", kLinkHttp, true},     {"https://", kLinkHttps, true},  {"ftp://", kLinkFtp, true},
      {"gopher://", kLinkGopher, true}, {"file://", kLinkFile, false},   {"mailto:", kLinkMailto, false},
      {"news://", kLinkNews, true},     {"snews://", kLinkNews, true},   {"news:", kLinkNews, false},
      {"telnet://", kLinkTelnet, true},
  };
  for (const Scheme& s : schemes) {
    if (!StartsWithNoCase(url, s.prefix)) continue;
    parts.linkType = s.type;
    if (!s.authority) {
      parts.path = std::string(url);
      return parts;
    }
    std::string_view rest = url.substr(std::strlen(s.prefix));
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    parts.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    if (parts.linkType != kLinkHttp && parts.linkType != kLinkHttps) parts.path = std::string(url);
    // The last '@' ends the credentials, and the first ':' within them splits user from password:
    // "u:p@h" gives user "u", password "p".
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view cred = authority.substr(0, at);
      size_t colon = cred.find(':');
      parts.user = std::string(cred.substr(0, colon));
      if (colon != std::string_view::npos) parts.password = std::string(cred.substr(colon + 1));
      authority = authority.substr(at + 1);
    }
    size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      int32_t port = 0;
      for (char c : authority.substr(colon + 1)) {
        if (c < '0' || c > '9' || port > 65535) {
          port = -1;
          break;
        }
        port = port * 10 + (c - '0');
      }
      if (colon + 1 == authority.size()) port = 0;  // "host:" names the default port
      parts.port = port >= 0 && port <= 65535 ? port : -1;
      authority = authority.substr(0, colon);
    }
    parts.host.reserve(authority.size());
    for (char c : authority) parts.host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return parts;
  }
  // No known scheme: the whole text is the path and linkType keeps its default.
  parts.path = std::string(url);
  return parts;
}

std::string NetworkPathUrl(std::string_view link, int32_t linkType) {
  // Only links that start with "//" get a scheme, and it is "https:" only when the page's type is
  // kLinkHttps.
  if (link.size() < 2 || link[0] != '/' || link[1] != '/') return std::string(link);
  return (linkType == kLinkHttps ? "https:" : "http:") + std::string(link);
}

std::string ResolveRelative(std::string_view basePath, std::string_view link) {
  if (!link.empty() && link[0] == '/') return std::string(link);
  // The folder runs up to and including the base's last '/', and is empty when the base has none.
  std::string_view folder = basePath.substr(0, basePath.rfind('/') == std::string_view::npos ? 0 : basePath.rfind('/') + 1);
  if (link.empty() || link[0] == '#' || link[0] == '?') {
    if (link.empty()) return std::string(basePath);
    // "#x" on base "/a/b#y" gives "/a/b#x": the base is cut at the first mark of the same kind.
    size_t cut = basePath.find(link[0] == '#' ? '#' : '?');
    return std::string(basePath.substr(0, cut)) + std::string(link);
  }
  std::string joined = folder.empty() ? "/" : std::string(folder);
  joined += link;
  // Remove "./" and "name/../" segments of the path part.
  size_t query = joined.find_first_of("?#");
  std::string path = joined.substr(0, query);
  std::string tail = query == std::string::npos ? std::string() : joined.substr(query);
  std::vector<std::string> segments;
  // Segments are read from after the first character. A final "." or ".." leaves an empty segment,
  // so "/a/b/" + ".." gives "/a/", and "/a/b/" + "../c" gives "/a/c". A ".." at the root drops
  // nothing.
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    std::string seg = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    bool last = next == std::string::npos;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (seg == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(seg);
    }
    if (last) break;
    pos = next + 1;
  }
  std::string out;
  for (const std::string& s : segments) out += "/" + s;
  if (out.empty()) out = "/";
  return out + tail;
}

std::string JoinUrl(std::string_view server, std::string_view page, int32_t searchMode) {
  std::string p(page);
  if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  if (searchMode == 1) return p;
  return "http://" + std::string(server) + p;
}

bool EncodePath(std::string_view path, char* out, size_t size) {
  static const char hex[] = "0123456789ABCDEF";
  size_t n = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    // A '%' that starts no escape stands for itself: it is sent as "%25".
    const bool strayPercent = c == '%' && (i + 2 >= path.size() || !std::isxdigit(static_cast<unsigned char>(path[i + 1])) ||
                                           !std::isxdigit(static_cast<unsigned char>(path[i + 2])));
    // Existing escapes such as "%2F" pass through unchanged, while spaces, control bytes,
    // non-ASCII bytes, quotes and angle brackets become %XX.
    bool unsafe = c <= 0x20 || c > 0x7E || c == '"' || c == '<' || c == '>' || strayPercent;
    size_t need = unsafe ? 3 : 1;
    // The +1 keeps room for the terminating zero. "a b" needs 6 bytes, and on false the output is
    // left unterminated.
    if (n + need + 1 > size) return false;
    if (unsafe) {
      out[n++] = '%';
      out[n++] = hex[c >> 4];
      out[n++] = hex[c & 15];
    } else {
      out[n++] = static_cast<char>(c);
    }
  }
  if (n + 1 > size) return false;
  out[n] = 0;
  return true;
}

int32_t HashUrl(std::string_view host, std::string_view path) {
  // FNV-1a: the host is lowercased and the path is not, so host case never changes the hash but
  // path case does.
  uint32_t h = 2166136261u;
  for (char c : host) h = (h ^ static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)))) * 16777619u;
  h = (h ^ '/') * 16777619u;
  for (char c : path) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return static_cast<int32_t>(h);
}

const CategoryLists& DefaultCategoryLists() {
  static const CategoryLists lists = [] {
    CategoryLists l;
    static const char* const shipped[kCategoryCount] = {
        "",      "htm html shtml asp cgi pl", "gif",  "jpg jpeg png bmp", "txt", "zip gz", "exe", "wav au mid",
        "mpg avi mov", "pdf doc", "class", "js", "css", "map", "ps",
    };
    // Entry 0 is empty and gets no extensions.
    for (int32_t c = 0; c < kCategoryCount; ++c) l.extensions[c] = SplitExtensionList(shipped[c]);
    return l;
  }();
  return lists;
}

std::vector<std::string> SplitExtensionList(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    while (!word.empty() && word.front() == '.') word.erase(word.begin());
    if (!word.empty()) out.push_back(word);
    word.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ',' || c == ';') {
      flush();
    } else {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  flush();
  return out;
}

int32_t CategoryFromPath(std::string_view path, const CategoryLists& lists) {
  size_t cut = path.find_first_of("?#");
  std::string_view p = path.substr(0, cut);
  size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  size_t dot = name.rfind('.');
  // A name with no dot, or a path ending in '/', counts as kCategoryHtml.
  if (name.empty() || dot == std::string_view::npos) return kCategoryHtml;
  std::string ext;
  for (char c : name.substr(dot + 1)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The lowest category that lists the extension wins, and an unlisted one gives
  // kCategoryUndefined.
  for (int32_t c = 1; c < kCategoryCount; ++c)
    for (const std::string& e : lists.extensions[c])
      if (ext == e) return c;
  return kCategoryUndefined;
}

}  // namespace kvla
