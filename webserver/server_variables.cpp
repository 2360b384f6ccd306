// server_variables.cpp: server variables from the request and the site settings.
#include "webserver/server_variables.h"

#include "webserver/server_options.h"

namespace quorvel::httpd {
namespace {

// Only ASCII letters change, whatever the locale; other bytes pass through as they are. The cast
// is there because the arithmetic yields an int.
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// A character as a variable name has it: upper case, "_" for "-".
char VariableChar(char c) { return c == '-' ? '_' : Upper(c); }

// Works on its own copy, so the request keeps the header name as received: "X-Long-Name" gives
// "X_LONG_NAME".
std::string UpperName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = VariableChar(c);
  return out;
}

// True when `a` and `b` name the same variable; compared in place, as lookups are frequent.
bool SameVariable(std::string_view a, std::string_view b) {
  // The folding maps one character to one character, so names of different length can never match.
  // This also keeps the loop within both strings.
  if (a.size() != b.size()) return false;
  // Both sides are folded, so either may be a header name or a variable name: "X-Long-Name" equals
  // "x_long_name". It follows that headers differing only in "-" and "_" count as the same
  // variable.
  for (size_t i = 0; i < a.size(); ++i)
    if (VariableChar(a[i]) != VariableChar(b[i])) return false;
  return true;
}

// One "HTTP_NAME:value" line per header, in request order, with no space after the colon and a
// bare "\n" at the end. Repeated headers keep a line each, whereas HeaderByVariable joins them.
std::string AllHttp(const RequestInfo& request) {
  std::string out;
  for (const auto& [name, value] : request.headers) {
    out += "HTTP_";
    out += UpperName(name);
    out += ':';
    out += value;
    out += '\n';
  }
  return out;
}

// Names keep the case and dashes they have in the request, and lines end in CRLF, so the text
// reads like a header block without its closing empty line.
std::string AllRaw(const RequestInfo& request) {
  std::string out;
  for (const auto& [name, value] : request.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  return out;
}

// The request header whose variable name (upper case, "_" for "-") is `variable`.
bool HeaderByVariable(std::string_view variable, const RequestInfo& request, std::string* value) {
  // A flag is needed because an empty value is still a match: values "" and "b" give ", b".
  // Without a match `value` is left untouched.
  bool found = false;
  for (const auto& [name, v] : request.headers) {
    // The scan goes on after a match, since the same header may come again later.
    if (!SameVariable(name, variable)) continue;
    // Repeats are joined in request order: "a" and "b" give "a, b". The first match clears
    // whatever the caller's string held.
    if (found) *value += ", ";
    else value->clear();
    *value += v;
    found = true;
  }
  return found;
}

}  // namespace

// Takes the name without the "HTTP_" prefix. Sharing the matcher means "Content-Type" and
// "CONTENT_TYPE" both find the header, and repeats come back joined.
bool RequestInfo::FindHeader(const std::string& name, std::string* value) const {
  return HeaderByVariable(name, *this, value);
}

// A name with the header prefix is answered from the request's headers alone and never reaches the
// table; other names are looked up in the table. `value` is written only when the result is true.
bool LookupServerVariable(std::string_view raw_name, const RequestInfo& request, const SiteInfo& site,
                          std::string* value) {
  constexpr std::string_view kHeaderPrefix = "HTTP_";
  // The size must be strictly greater, so that a header name is left after the prefix. A bare
  // "HTTP_" goes on to the table and is not found there, while "HTTPS" is found there as an
  // ordinary entry.
  if (raw_name.size() > kHeaderPrefix.size() && SameVariable(raw_name.substr(0, kHeaderPrefix.size()), kHeaderPrefix))
    return HeaderByVariable(raw_name.substr(kHeaderPrefix.size()), request, value);
  struct Entry {
    const char* name;
    // A plain function pointer suffices as long as the lambdas capture nothing; what they need
    // arrives in the two parameters.
    std::string (*get)(const RequestInfo&, const SiteInfo&);
  };
  // Built once, on the first call, and only read afterwards, so threads can share it. An entry
  // named "HTTP_" plus more would be unreachable, because the prefix test above returns first.
  // PATH_INFO and URL both give the whole path, script name included; SCRIPT_NAME gives just the
  // script's part.
  static const Entry kVariables[] = {
      {"ALL_HTTP", [](const RequestInfo& r, const SiteInfo&) { return AllHttp(r); }},
      {"ALL_RAW", [](const RequestInfo& r, const SiteInfo&) { return AllRaw(r); }},
      {"APPL_MD_PATH", [](const RequestInfo&, const SiteInfo&) { return std::string("/quorvel/1/ROOT"); }},
      {"APPL_PHYSICAL_PATH", [](const RequestInfo&, const SiteInfo& s) { return s.root + "/"; }},
      {"AUTH_TYPE", [](const RequestInfo&, const SiteInfo&) { return std::string(); }},
      {"CONTENT_LENGTH",
       [](const RequestInfo& r, const SiteInfo&) {
         // An unknown length is reported as an empty value, so the extension does not take the
         // marker for a real byte count.
         return r.bodyLength == kUnknownBodyLength ? std::string() : std::to_string(r.bodyLength);
       }},
      {"CONTENT_TYPE", [](const RequestInfo& r, const SiteInfo&) { return r.contentType; }},
      {"GATEWAY_INTERFACE", [](const RequestInfo&, const SiteInfo&) { return std::string("CGI/1.1"); }},
      {"HTTPS", [](const RequestInfo&, const SiteInfo& s) { return std::string(s.https ? "on" : "off"); }},
      {"INSTANCE_ID", [](const RequestInfo&, const SiteInfo&) { return std::string("1"); }},
      {"LOCAL_ADDR", [](const RequestInfo& r, const SiteInfo&) { return r.localAddr; }},
      {"LOGON_USER", [](const RequestInfo&, const SiteInfo&) { return std::string(); }},
      {"PATH_INFO", [](const RequestInfo& r, const SiteInfo&) { return r.parsed.path; }},
      {"PATH_TRANSLATED", [](const RequestInfo& r, const SiteInfo&) { return r.pathTranslated; }},
      {"QUERY_STRING", [](const RequestInfo& r, const SiteInfo&) { return r.parsed.query; }},
      {"REMOTE_ADDR", [](const RequestInfo& r, const SiteInfo&) { return r.remoteAddr; }},
      {"REMOTE_HOST", [](const RequestInfo& r, const SiteInfo&) { return r.remoteAddr; }},
      {"REMOTE_PORT", [](const RequestInfo& r, const SiteInfo&) { return std::to_string(r.remotePort); }},
      {"REMOTE_USER", [](const RequestInfo&, const SiteInfo&) { return std::string(); }},
      {"REQUEST_METHOD", [](const RequestInfo& r, const SiteInfo&) { return r.method; }},
      {"SCRIPT_NAME",
       [](const RequestInfo& r, const SiteInfo&) { return std::string(r.parsed.scriptName()); }},
      {"SERVER_NAME", [](const RequestInfo&, const SiteInfo& s) { return s.serverName; }},
      {"SERVER_PORT", [](const RequestInfo&, const SiteInfo& s) { return std::to_string(s.port); }},
      {"SERVER_PORT_SECURE", [](const RequestInfo&, const SiteInfo& s) { return std::string(s.https ? "1" : "0"); }},
      {"SERVER_PROTOCOL",
       [](const RequestInfo& r, const SiteInfo&) { return std::string(r.version == 10 ? "HTTP/1.0" : "HTTP/1.1"); }},
      {"SERVER_SOFTWARE", [](const RequestInfo&, const SiteInfo&) { return std::string(kServerSoftware); }},
      {"URL", [](const RequestInfo& r, const SiteInfo&) { return r.parsed.path; }},
  };
  for (const Entry& e : kVariables) {
    if (SameVariable(raw_name, e.name)) {
      *value = e.get(request, site);
      // An empty value still counts as found: AUTH_TYPE gives "" and true. False is kept for names
      // that do not exist.
      return true;
    }
  }
  return false;
}

}  // namespace quorvel::httpd
