// test_folder.cpp: temporary folders of the cache and extension tests.
#include "isapi/testing/test_folder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvel::testing {

TestFolder::TestFolder() {
  const char* base = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvel-cache-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and afterwards pattern
  // holds the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TestFolder::~TestFolder() {
  // The error_code overload reports failures here instead of throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TestFolder::Copy(const std::string& source, const std::string& name) const {
  const auto target = path_ / name;
  // name may contain subfolders: for "bin/a.dll", bin is created first, since copy_file does not
  // create it.
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  return target.string();
}

size_t TestFolder::CountFiles(const std::filesystem::path& folder, const std::string& prefix) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Searching from position 0 makes rfind test only the start of the name.
    if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

std::string TestFolder::ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives an empty string, as an empty file does.
  text << in.rdbuf();
  return text.str();
}

TemporaryFolderOverride::TemporaryFolderOverride(const std::filesystem::path& folder) {
  const char* saved = std::getenv("TMPDIR");
  hadValue_ = saved != nullptr;
  // Copied before setenv, which may invalidate the pointer getenv returned.
  if (saved) saved_ = saved;
  setenv("TMPDIR", folder.c_str(), 1);
}

TemporaryFolderOverride::~TemporaryFolderOverride() {
  if (hadValue_) {
    setenv("TMPDIR", saved_.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace quorvel::testing
