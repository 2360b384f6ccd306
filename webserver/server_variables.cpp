// server_variables.cpp: server variables from the request and the site settings.
#include "webserver/server_variables.h"

#include "webserver/server_options.h"

namespace quorvel::httpd {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string UpperName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = c == '-' ? '_' : Upper(c);
  return out;
}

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
  bool found = false;
  for (const auto& [name, v] : request.headers) {
    if (UpperName(name) != variable) continue;
    if (found) *value += ", ";
    else value->clear();
    *value += v;
    found = true;
  }
  return found;
}

}  // namespace

bool RequestInfo::FindHeader(const std::string& name, std::string* value) const {
  return HeaderByVariable(UpperName(name), *this, value);
}

bool LookupServerVariable(std::string_view raw_name, const RequestInfo& request, const SiteInfo& site,
                          std::string* value) {
  const std::string name = UpperName(raw_name);
  if (name.rfind("HTTP_", 0) == 0 && name != "HTTP_") {
    return HeaderByVariable(std::string_view(name).substr(5), request, value);
  }
  struct Entry {
    const char* name;
    std::string (*get)(const RequestInfo&, const SiteInfo&);
  };
  static const Entry kVariables[] = {
      {"ALL_HTTP", [](const RequestInfo& r, const SiteInfo&) { return AllHttp(r); }},
      {"ALL_RAW", [](const RequestInfo& r, const SiteInfo&) { return AllRaw(r); }},
      {"APPL_MD_PATH", [](const RequestInfo&, const SiteInfo&) { return std::string("/quorvel/1/ROOT"); }},
      {"APPL_PHYSICAL_PATH", [](const RequestInfo&, const SiteInfo& s) { return s.root + "/"; }},
      {"AUTH_TYPE", [](const RequestInfo&, const SiteInfo&) { return std::string(); }},
      {"CONTENT_LENGTH",
       [](const RequestInfo& r, const SiteInfo&) {
         return r.body_length == kUnknownBodyLength ? std::string() : std::to_string(r.body_length);
       }},
      {"CONTENT_TYPE", [](const RequestInfo& r, const SiteInfo&) { return r.content_type; }},
      {"GATEWAY_INTERFACE", [](const RequestInfo&, const SiteInfo&) { return std::string("CGI/1.1"); }},
      {"HTTPS", [](const RequestInfo&, const SiteInfo& s) { return std::string(s.https ? "on" : "off"); }},
      {"INSTANCE_ID", [](const RequestInfo&, const SiteInfo&) { return std::string("1"); }},
      {"LOCAL_ADDR", [](const RequestInfo& r, const SiteInfo&) { return r.local_addr; }},
      {"LOGON_USER", [](const RequestInfo&, const SiteInfo&) { return std::string(); }},
      {"PATH_INFO", [](const RequestInfo& r, const SiteInfo&) { return r.parsed.path; }},
      {"PATH_TRANSLATED", [](const RequestInfo& r, const SiteInfo&) { return r.path_translated; }},
      {"QUERY_STRING", [](const RequestInfo& r, const SiteInfo&) { return r.parsed.query; }},
      {"REMOTE_ADDR", [](const RequestInfo& r, const SiteInfo&) { return r.remote_addr; }},
      {"REMOTE_HOST", [](const RequestInfo& r, const SiteInfo&) { return r.remote_addr; }},
      {"REMOTE_PORT", [](const RequestInfo& r, const SiteInfo&) { return std::to_string(r.remote_port); }},
      {"REMOTE_USER", [](const RequestInfo&, const SiteInfo&) { return std::string(); }},
      {"REQUEST_METHOD", [](const RequestInfo& r, const SiteInfo&) { return r.method; }},
      {"SCRIPT_NAME",
       [](const RequestInfo& r, const SiteInfo&) { return std::string(r.parsed.script_name()); }},
      {"SERVER_NAME", [](const RequestInfo&, const SiteInfo& s) { return s.server_name; }},
      {"SERVER_PORT", [](const RequestInfo&, const SiteInfo& s) { return std::to_string(s.port); }},
      {"SERVER_PORT_SECURE", [](const RequestInfo&, const SiteInfo& s) { return std::string(s.https ? "1" : "0"); }},
      {"SERVER_PROTOCOL",
       [](const RequestInfo& r, const SiteInfo&) { return std::string(r.version == 10 ? "HTTP/1.0" : "HTTP/1.1"); }},
      {"SERVER_SOFTWARE", [](const RequestInfo&, const SiteInfo&) { return std::string(kServerSoftware); }},
      {"URL", [](const RequestInfo& r, const SiteInfo&) { return r.parsed.path; }},
  };
  for (const Entry& e : kVariables) {
    if (name == e.name) {
      *value = e.get(request, site);
      return true;
    }
  }
  return false;
}

}  // namespace quorvel::httpd
