// test_folder.h: a fresh folder under the test's temporary directory, removed with
// everything in it when the test ends, and TMPDIR set for a scope.
#pragma once
#include <filesystem>
#include <string>

namespace quorvel::testing {

class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Copies `source` into the folder under `name` and returns the copy's full path.
  std::string Copy(const std::string& source, const std::string& name) const;
  // Names of the files directly in `folder` that start with `prefix`.
  static size_t CountFiles(const std::filesystem::path& folder, const std::string& prefix);
  static std::string ReadFile(const std::filesystem::path& file);

 private:
  std::filesystem::path path_;
};

// Points TMPDIR at `folder` until the scope ends, then restores it.
class TemporaryFolderOverride {
 public:
  explicit TemporaryFolderOverride(const std::filesystem::path& folder);
  ~TemporaryFolderOverride();
  TemporaryFolderOverride(const TemporaryFolderOverride&) = delete;
  TemporaryFolderOverride& operator=(const TemporaryFolderOverride&) = delete;

 private:
  std::string saved_;
  bool hadValue_ = false;
};

}  // namespace quorvel::testing
