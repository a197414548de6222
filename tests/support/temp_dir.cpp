/*
 * Gives a test its own folder on disk and small helpers to fill and read it. TempDir creates the
 * folder up front, its methods join relative names to that path, and its destructor deletes the
 * tree; ScopedChdir pairs a change of working folder with its undo in the same way.
 */
#include "support/temp_dir.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tovira::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/tovira-test-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp replaces the six X in templ's own buffer, so the path is copied after the call.
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The bits are added before increment() enters the folder. A symbolic link is left out, since
    // the change would land on its target.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view relative) const { return path_ + "/" + std::string(relative); }

std::string TempDir::write(std::string_view relative, std::string_view content) const {
  std::string full = file(relative);
  fs::create_directories(fs::path(full).parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return full;
}

std::string TempDir::mkdir(std::string_view relative) const {
  std::string full = file(relative);
  fs::create_directories(full);
  return full;
}

// A file that cannot be opened reads as an empty string, just like an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

ScopedChdir::ScopedChdir(const std::string& path) : previous_(fs::current_path().string()) { fs::current_path(path); }

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

}  // namespace tovira::testing
