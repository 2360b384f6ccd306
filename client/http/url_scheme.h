// url_scheme.h: the URL schemes the parser knows, their numbers and default ports.
#pragma once
#include <cstdint>
#include <string_view>

namespace quorvel {

// The scheme number of a parsed URL: the index in kUrlSchemeTable, or SchemeUnknown.
enum UrlScheme : int32_t {
  SchemeUnknown = -1,
  SchemeFtp = 0,
  SchemeGopher = 1,
  SchemeHttp = 2,
  SchemeHttps = 3,
  SchemeFile = 4,
  SchemeNews = 5,
  SchemeMailto = 6,
  SchemeSocks = 7,
};

struct UrlSchemeEntry {
  std::u16string_view name;
  UrlScheme scheme;
  uint16_t defaultPort;
};

inline constexpr UrlSchemeEntry kUrlSchemeTable[] = {
    {u"ftp", SchemeFtp, 21},       {u"gopher", SchemeGopher, 70}, {u"http", SchemeHttp, 80},
    {u"https", SchemeHttps, 443},  {u"file", SchemeFile, 0},      {u"news", SchemeNews, 0},
    {u"mailto", SchemeMailto, 0},  {u"socks", SchemeSocks, 1080},
};

}  // namespace quorvel
