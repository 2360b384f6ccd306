// install_layout.cpp: the installed layout relative to the program, as CMake installs it.
#include "webserver/install_layout.h"

#include <system_error>

namespace quorvel::httpd {

// Derives the default site and extension from where the program lies: two steps up from
// /opt/q/bin/quorvel-httpd gives the prefix /opt/q. OwnExecutable supplies that path, and its
// empty result on failure leaves the defaults untouched here.
ServerOptions InstalledDefaults(const std::filesystem::path& executable) {
  ServerOptions options;
  if (executable.empty()) return options;
  const std::filesystem::path prefix = executable.parent_path().parent_path();
  std::error_code error;
  // The configured directory must be relative: operator/ drops the prefix when its right side is
  // absolute.
  const std::filesystem::path site = prefix / QUORVEL_INSTALL_SITEDIR;
  // The error_code overload makes a missing or unreadable path count as absent instead of
  // throwing.
  if (std::filesystem::is_directory(site, error)) options.root = site.string();
  const std::filesystem::path extension = prefix / QUORVEL_INSTALL_LIBDIR / "QuorvelIsapi.so";
  if (std::filesystem::is_regular_file(extension, error)) options.extension = extension.string();
  return options;
}

std::filesystem::path OwnExecutable() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error);
}

}  // namespace quorvel::httpd
