// server_options.cpp: command-line parsing for quorvel-httpd.
#include "webserver/server_options.h"

#include <charconv>
#include <functional>
#include <map>

#include "webserver/request_target.h"

namespace quorvel::httpd {
namespace {

// Turns the arguments into a ServerOptions. ParseCommandLine walks them once from left to right,
// finds each name in one of two tables, Switches for names without a value and Setters for the
// others, and lets the function found there check the value and store it in a copy of the
// defaults. Count, Seconds and Text build the setters that differ only in range or field. A setter
// that returns false ends the parse with an error, and a repeated option replaces the earlier
// value. Checks on the result as a whole come after the loop, so they do not depend on the order
// of the options.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty()) return false;
  uint64_t value = 0;
  // from_chars accepts no sign or space and reports overflow, and the end test refuses trailing
  // text, so "80x" and "-1" both fail.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return false;
  *out = value;
  return true;
}

// Splits at the last colon, because an IPv6 address has colons of its own: "[::1]:8080" is cut at
// position 5 into "[::1]" and "8080", and the brackets then come off, leaving "::1".
bool ParseListen(const std::string& text, ServerOptions* options) {
  const size_t colon = text.rfind(':');
  // A port alone, such as ":8080", is refused: the address must be given.
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  // The size test leaves "[]" as it is, instead of turning it into an empty host.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  uint64_t port = 0;
  // Port 0 passes. The options are written only after this check, so a bad port changes neither
  // field.
  if (!ParseUnsigned(text.substr(colon + 1), 65535, &port)) return false;
  options->listenHost = host;
  options->listenPort = static_cast<uint16_t>(port);
  return true;
}

// The items of a comma-separated list, empty ones included.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  // With <= an empty last item is kept: "a," gives "a" and "", and an empty text gives one empty
  // item. After the last item start is size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

// An item needs a dot and at least one more character, so empty items, and with them an empty
// list, are refused. A valid list replaces the previous one and does not add to it.
bool ParseScriptMap(const std::string& text, ServerOptions* options) {
  std::vector<std::string> map = SplitList(text);
  for (const std::string& item : map)
    if (item.size() < 2 || item[0] != '.' || item.find('/') != std::string::npos) return false;
  options->scriptMap = std::move(map);
  return true;
}

// File names in the folder itself; an empty list serves no index document.
bool ParseIndexNames(const std::string& text, ServerOptions* options) {
  std::vector<std::string> names;
  // SplitList would make one empty name out of an empty text, and the check below would refuse it;
  // skipping the call is what lets an empty value mean no names.
  if (!text.empty()) names = SplitList(text);
  for (const std::string& name : names)
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  options->indexNames = std::move(names);
  return true;
}

using Setter = std::function<bool(const std::string&, ServerOptions*)>;

// The words must match exactly, case included; any other text leaves the options as they were.
bool ParseExtensionCalls(const std::string& text, ServerOptions* options) {
  if (text == "threads") {
    options->extensionCalls = ExtensionCalls::kRequestThreads;
  } else if (text == "io") {
    options->extensionCalls = ExtensionCalls::kIoThread;
  } else {
    return false;
  }
  return true;
}

// Builds a setter for a whole number from min to max, both included. The lambda copies its
// captures, because it is kept in the table long after this call has returned.
Setter Count(uint64_t min, uint64_t max, std::function<void(ServerOptions*, uint64_t)> set) {
  return [=](const std::string& text, ServerOptions* o) {
    uint64_t v = 0;
    // The upper limit is checked while parsing, the lower one here: "--threads 0" parses and then
    // fails. The limit also keeps the narrowing casts in the table lossless, such as 65535 for a
    // 16-bit port.
    if (!ParseUnsigned(text, max, &v) || v < min) return false;
    set(o, v);
    return true;
  };
}

// Takes the field as a pointer to member, so one function serves all the timeouts.
Setter Seconds(std::chrono::milliseconds ServerOptions::*field) {
  return [=](const std::string& text, ServerOptions* o) {
    uint64_t v = 0;
    // The limit is 365 days in seconds, 31536000. Zero is accepted.
    if (!ParseUnsigned(text, 86400 * 365, &v)) return false;
    // The field holds milliseconds and chrono converts on assignment: "30" is stored as 30000 ms.
    o->*field = std::chrono::seconds(v);
    return true;
  };
}

// Accepts any text, even an empty one; an empty root or extension is caught after the loop in
// ParseCommandLine.
Setter Text(std::string ServerOptions::*field) {
  return [=](const std::string& text, ServerOptions* o) {
    o->*field = text;
    return true;
  };
}

const std::map<std::string, Setter>& Setters() {
  // Built on the first call and only read afterwards. The keys include the dashes, as the names
  // are looked up just as they were typed, without "=value".
  static const std::map<std::string, Setter> setters = {
      {"--root", Text(&ServerOptions::root)},
      {"--extension", Text(&ServerOptions::extension)},
      {"--listen", ParseListen},
      {"--script-map", ParseScriptMap},
      {"--threads", Count(1, 256, [](ServerOptions* o, uint64_t v) { o->ioThreads = unsigned(v); })},
      {"--request-threads",
       Count(1, 256, [](ServerOptions* o, uint64_t v) { o->requestThreads = unsigned(v); })},
      {"--access-log", Text(&ServerOptions::accessLog)},
      {"--server-name", Text(&ServerOptions::serverName)},
      {"--server-port", Count(1, 65535, [](ServerOptions* o, uint64_t v) { o->serverPort = uint16_t(v); })},
      {"--index", ParseIndexNames},
      {"--max-head-bytes",
       Count(1024, 1 << 20, [](ServerOptions* o, uint64_t v) { o->maxHeadBytes = v; })},
      {"--max-url-bytes", Count(64, 1 << 20, [](ServerOptions* o, uint64_t v) { o->maxUrlBytes = v; })},
      {"--max-body-bytes",
       Count(0, 0xFFFFFFFFu,  // the control block counts bytes in 32 bits
             [](ServerOptions* o, uint64_t v) { o->maxBodyBytes = v; })},
      {"--max-connections",
       Count(1, 1000000, [](ServerOptions* o, uint64_t v) { o->maxConnections = v; })},
      {"--head-timeout", Seconds(&ServerOptions::headTimeout)},
      {"--idle-timeout", Seconds(&ServerOptions::idleTimeout)},
      {"--session-timeout", Seconds(&ServerOptions::sessionTimeout)},
      {"--grace-period", Seconds(&ServerOptions::gracePeriod)},
      {"--write-queue-bytes",
       Count(4096, 1u << 30, [](ServerOptions* o, uint64_t v) { o->writeQueueBytes = v; })},
      {"--extension-calls", ParseExtensionCalls},
  };
  return setters;
}

// Options that take no value.
const std::map<std::string, void (*)(ServerOptions*)>& Switches() {
  // Lambdas without captures convert to plain function pointers, so none may be added that
  // captures something.
  static const std::map<std::string, void (*)(ServerOptions*)> switches = {
      {"--https", [](ServerOptions* o) { o->https = true; }},
  };
  return switches;
}

// The name of an index document that the script map hands to the extension, or empty: served
// as a file, it would give away the script's source.
std::string ScriptIndexName(const ServerOptions& options) {
  // Each name is tested as a path in the top folder, hence the "/" in front; a result other than 0
  // counts as a match. The first matching name is returned, for the error message.
  for (const std::string& name : options.indexNames)
    if (FindScriptPart("/" + name, options.scriptMap) != 0) return name;
  return {};
}

}  // namespace

// The options are meaningful only when the action is not an error: after a failure they hold the
// defaults plus whatever was parsed before it.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const ServerOptions& defaults) {
  ParsedCommandLine result;
  result.options = defaults;
  // Returns a copy of the result, so that a caller below can report and leave in one statement.
  auto fail = [&](std::string message) {
    result.action = CommandAction::kError;
    result.error = std::move(message);
    return result;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    // Ends the parse at once, before the required options are checked, so "--help" works alone. An
    // error in an earlier argument is still reported first.
    if (name == "--help" || name == "-h") {
      result.action = CommandAction::kHelp;
      return result;
    }
    if (name == "--version") {
      result.action = CommandAction::kVersion;
      return result;
    }
    // Splits at the first "=", so a value may contain more of them: "--root=/a=b" gives "/a=b".
    // Arguments that do not start with "--" are left whole.
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      // Must come before the next line, which cuts the value off name.
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (const auto on = Switches().find(name); on != Switches().end()) {
      // A switch can only turn its option on, so "--https=0" is an error and not a way to turn it
      // off.
      if (has_value) return fail("option " + name + " takes no value");
      on->second(&result.options);
      // Without this the name would go on to the Setters table and be reported as unknown.
      continue;
    }
    const auto setter = Setters().find(name);
    if (setter == Setters().end()) return fail("unknown option " + name);
    // Tests the flag and not whether value is empty, so that "--index=" passes an empty list
    // instead of taking the next argument.
    if (!has_value) {
      if (i + 1 >= args.size()) return fail("option " + name + " needs a value");
      // Moves i past the value, whatever it looks like: in "--root --help" the second word becomes
      // the root and shows no help.
      value = args[++i];
    }
    if (!setter->second(value, &result.options)) return fail("bad value for " + name + ": " + value);
  }
  // Tests the final value, so a root that came with the defaults is enough.
  if (result.options.root.empty()) return fail("--root is required (no site is installed beside the program)");
  if (result.options.extension.empty())
    return fail("--extension is required (no extension is installed beside the program)");
  // Needs both lists in their final form, as --script-map may follow --index or either may come
  // from the defaults.
  if (const std::string name = ScriptIndexName(result.options); !name.empty())
    return fail("--index " + name + " is a script path: it cannot be served as a file");
  // The action was not touched on this path and keeps the value ParsedCommandLine starts with.
  return result;
}

// The names, defaults and units are written out by hand and not taken from the tables, so a change
// to an option or a default has to be made here as well.
std::string UsageText() {
  return "Usage: quorvel-httpd --root DIR --extension FILE [options]\n"
         "Serves the files of DIR and hands script paths to the extension library FILE.\n"
         "Installed, it serves by default the site and extension installed with it.\n"
         "\n"
         "  --listen ADDR:PORT        address to listen on (default 127.0.0.1:8080; port 0: any free port)\n"
         "  --script-map .dll,.srf    extensions of paths handed to the extension\n"
         "  --threads N               I/O threads (default: one per processor, at most 8)\n"
         "  --request-threads N       threads that run HttpExtensionProc and completion callbacks\n"
         "                            with --extension-calls threads (default 8)\n"
         "  --access-log FILE|-       access log in the combined format (default: none); SIGHUP\n"
         "                            reopens it, for log rotation\n"
         "  --index NAMES             files served for a folder's path ending in \"/\", the first\n"
         "                            found (default index.html; a path without the \"/\" is\n"
         "                            redirected to it); empty: folders get 403\n"
         "  --server-name NAME        SERVER_NAME given to the extension (default: the listen address)\n"
         "  --server-port N           SERVER_PORT given to the extension (default: the port listened on)\n"
         "  --https                   clients come through a TLS terminator: HTTPS is \"on\" and\n"
         "                            SERVER_PORT_SECURE \"1\" for the extension (default: off, 0)\n"
         "  --max-head-bytes N        largest request head (default 16384; larger: 431)\n"
         "  --max-url-bytes N         longest request target (default 8192; longer: 414)\n"
         "  --max-body-bytes N        largest request body (default 16777216; larger: 413)\n"
         "  --max-connections N       open connections at most (default 10000)\n"
         "  --head-timeout S          seconds for a request head to arrive (default 30)\n"
         "  --idle-timeout S          seconds an idle keep-alive connection stays open (default 120)\n"
         "  --session-timeout S       seconds before a session's connection is closed (default 300)\n"
         "  --grace-period S          seconds in-flight requests get at shut-down (default 10)\n"
         "  --write-queue-bytes N     output a connection queues before a synchronous write waits\n"
         "                            for it to drain (default 262144)\n"
         "  --extension-calls io|threads\n"
         "                            where HttpExtensionProc and completion callbacks run (default\n"
         "                            io): on the connection's I/O thread, a thread hand-off less per\n"
         "                            call, right for an extension that returns at once (QuorvelIsapi\n"
         "                            queues each request for its own pool), but while a call runs the\n"
         "                            other connections of that thread wait; or on a request thread,\n"
         "                            where an extension may block (synchronous reads, long work)\n"
         "                            without holding up others\n"
         "  --help, --version\n";
}

}  // namespace quorvel::httpd
