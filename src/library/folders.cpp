/*
 * Edits the library folder list as a read, change, save and publish sequence. A typed path is
 * first resolved to a folder, then the scanner's current list is copied, altered and passed to
 * apply, which writes the store before it updates the scanner. Add and Remove hold one mutex
 * across that sequence and report the outcome together with the resulting list.
 */
#include "library/folders.h"

#include <algorithm>

#include "config/store.h"
#include "media/scanner.h"

namespace tovira::library {

using platform::HostPaths;
using platform::PosixPaths;
using platform::WindowsPaths;

template <class Rules>
Result<std::string> resolveLibraryFolder(std::string_view text, const platform::StatFolderFn& stat) {
  using Outcome = platform::TypedFolder::Outcome;
  platform::TypedFolder folder = platform::resolveTypedFolder<Rules>(text, {.checkFileParent = true}, stat);
  switch (folder.outcome) {
    case Outcome::kFolder:
      break;
    case Outcome::kUnreadable:
      return makeError("pasta inacessível: {}", folder.error);
    case Outcome::kNotAFolder:
      return Error{"o caminho não é uma pasta"};
  }
  return std::move(folder.path);
}

// The template body is visible only in this source file, so both rule sets are instantiated here
// for callers elsewhere to link against.
template Result<std::string> resolveLibraryFolder<WindowsPaths>(std::string_view, const platform::StatFolderFn&);
template Result<std::string> resolveLibraryFolder<PosixPaths>(std::string_view, const platform::StatFolderFn&);

Result<std::string> resolveLibraryFolder(std::string_view text) {
  return resolveLibraryFolder<HostPaths>(text, platform::statFolder);
}

std::vector<std::string> Folders::List() const { return scanner_.Folders(); }

FolderChange Folders::Add(std::string_view path) {
  FolderChange change;
  // Resolved before the lock is taken, so a slow file system does not hold up other changes.
  Result<std::string> folder = resolveLibraryFolder(path);
  if (!folder.ok()) {
    change.outcome = FolderChange::Outcome::kBadPath;
    change.error = folder.error().message;
    return change;
  }

  std::lock_guard lock(changeMu_);
  // Filled in first, so the early returns below already carry the unchanged list.
  change.folders = scanner_.Folders();
  const bool present = std::any_of(change.folders.begin(), change.folders.end(),
                                   [&](const std::string& f) { return platform::SameFolder(f, *folder); });
  if (present) {
    change.outcome = FolderChange::Outcome::kAlreadyPresent;
    return change;
  }
  std::vector<std::string> folders = change.folders;
  folders.push_back(*folder);
  if (Status applied = apply(folders); !applied.ok()) {
    change.outcome = FolderChange::Outcome::kSaveFailed;
    change.error = applied.error().message;
    return change;
  }
  change.outcome = FolderChange::Outcome::kAdded;
  change.folders = std::move(folders);
  change.added = std::move(*folder);
  return change;
}

// The path is compared as given rather than resolved, so a folder that has vanished from the disk
// can still be taken off the list.
FolderChange Folders::Remove(std::string_view path) {
  FolderChange change;
  std::lock_guard lock(changeMu_);
  change.folders = scanner_.Folders();
  std::vector<std::string> folders = change.folders;
  std::erase_if(folders, [&](const std::string& f) { return platform::SameFolder(f, path); });
  if (Status applied = apply(folders); !applied.ok()) {
    change.outcome = FolderChange::Outcome::kSaveFailed;
    change.error = applied.error().message;
    return change;
  }
  change.outcome = FolderChange::Outcome::kRemoved;
  change.folders = std::move(folders);
  return change;
}

Status Folders::apply(const std::vector<std::string>& folders) {
  // Saving comes first: if it fails, the scanner still matches what the store last accepted.
  if (Status saved = store_.SetFolders(folders); !saved.ok()) return saved;
  scanner_.SetFolders(folders);
  return {};
}

}  // namespace tovira::library
