// deploy_fixture.h: helpers of the deployment tests: an installed or unpacked tree's server run
// alone with a conversion through its client, and the text of files and commands.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::deploy::testing {

// Starts `server` with only --listen 127.0.0.1:0, then expects the sample site's index page
// (as in `site_source`), the converter page converting 212, and conversions both ways through
// `client`.
void ExpectServesSiteAndConversions(const std::filesystem::path& server, const std::filesystem::path& client,
                                    const std::filesystem::path& site_source);

// The files (not folders) below `root`, as "/relative/path", sorted.
std::vector<std::string> FilesBelow(const std::filesystem::path& root);

std::string ReadText(const std::filesystem::path& path);

}  // namespace quorvel::deploy::testing
