// install_layout.h: what an installed quorvel-httpd serves when --root and --extension are not
// given: the extension and the sample site installed beside it, found from its own location
// (PREFIX/bin/quorvel-httpd, PREFIX/lib/quorvel/QuorvelIsapi.so, PREFIX/share/quorvel/site/),
// so that a tree installed under any prefix runs as it is.
#pragma once
#include <filesystem>

#include "webserver/server_options.h"

namespace quorvel::httpd {

// Options whose root and extension are those installed beside `executable`, each left empty
// when that file or folder is not there (a build tree, a program copied elsewhere).
ServerOptions InstalledDefaults(const std::filesystem::path& executable);

// The running program's own path (/proc/self/exe), or empty.
std::filesystem::path OwnExecutable();

}  // namespace quorvel::httpd
