#include "api/folders.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "config/store.h"
#include "core/json_read.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "http/reply.h"
#include "media/scanner.h"
#include "platform/paths.h"

namespace tovira::api {

namespace {

using platform::HostPaths;
using platform::PosixPaths;
using platform::WindowsPaths;

// Reading the current list, building the new one, saving it and handing it
// to the scanner are one step: two changes running side by side would each
// start from the same list, and the later save would drop the other's folder.
// Taken before the store's mutex and the scanner's lock, never after them.
std::mutex& folderChangeMutex() {
  static std::mutex mu;
  return mu;
}

// The body's path, trimmed; nothing for a body that is not a JSON object, a
// path that is not a text, or a blank path.
std::optional<std::string> bodyPath(std::string_view body) {
  auto parsed = json::parseFirstValue(body);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  FolderBody folder;
  json::ObjectReader reader(parsed->get_object());
  reader.read("path", folder.Path);
  if (reader.typeError()) return std::nullopt;
  std::string path(text::trimSpace(folder.Path));
  if (path.empty()) return std::nullopt;
  return path;
}

void writeSaveFailure(http::ResponseWriter& w, const Error& error) {
  http::writeError(w, "Não foi possível salvar a configuração: " + error.message, 500);
}

}  // namespace

template <class Rules>
Result<std::string> resolveLibraryFolder(std::string_view text, const StatFolderFn& stat) {
  std::string path(text::trimSpace(text));
  if constexpr (Rules::kSeparator == '\\') {
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.size() == 2 && path[1] == ':') path += '\\';
  }
  Result<bool> folder = stat(path);
  if (!folder.ok()) return makeError("pasta inacessível: {}", folder.error().message);
  if (*folder) return Rules::clean(path);
  // A file stands for the folder that holds it.
  std::string parent = Rules::parent(path);
  Result<bool> parentFolder = stat(parent);
  if (!parentFolder.ok() || !*parentFolder) return Error{"o caminho não é uma pasta"};
  return Rules::clean(parent);
}

template Result<std::string> resolveLibraryFolder<WindowsPaths>(std::string_view, const StatFolderFn&);
template Result<std::string> resolveLibraryFolder<PosixPaths>(std::string_view, const StatFolderFn&);

Result<std::string> resolveLibraryFolder(std::string_view text) {
  return resolveLibraryFolder<HostPaths>(text, statFolder);
}

void handleFolders(config::Store& store, media::Scanner& scanner, http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") {
    http::writeJsonReply(w, json::KeySet().set("folders", scanner.Folders()).set("success", true).str());
  } else if (r.method == "POST") {
    addFolder(store, scanner, w, r);
  } else if (r.method == "DELETE") {
    removeFolder(store, scanner, w, r);
  } else {
    http::writeError(w, "Método não permitido", 405);
  }
}

void addFolder(config::Store& store, media::Scanner& scanner, http::ResponseWriter& w, http::Request& r) {
  const std::optional<std::string> path = bodyPath(r.body);
  if (!path) {
    http::writeError(w, "Informe o caminho da pasta", 400);
    return;
  }
  Result<std::string> folder = resolveLibraryFolder(*path);
  if (!folder.ok()) {
    http::writeError(w, folder.error().message, 400);
    return;
  }

  std::lock_guard lock(folderChangeMutex());
  std::vector<std::string> folders = scanner.Folders();
  const bool present = std::any_of(folders.begin(), folders.end(),
                                   [&](const std::string& f) { return platform::SameFolder(f, *folder); });
  if (present) {
    http::writeJsonReply(w, json::KeySet()
                                .set("folders", folders)
                                .set("message", "Esta pasta já está na biblioteca")
                                .set("success", true)
                                .str());
    return;
  }
  folders.push_back(*folder);
  if (Status saved = store.SetFolders(folders); !saved.ok()) {
    writeSaveFailure(w, saved.error());
    return;
  }
  scanner.SetFolders(folders);
  http::writeJsonReply(w, json::KeySet()
                              .set("added", *folder)
                              .set("folders", folders)
                              .set("message", "Pasta adicionada. Clique em Atualizar para catalogar os arquivos.")
                              .set("success", true)
                              .str());
}

void removeFolder(config::Store& store, media::Scanner& scanner, http::ResponseWriter& w, http::Request& r) {
  const std::optional<std::string> path = bodyPath(r.body);
  if (!path) {
    http::writeError(w, "Informe o caminho da pasta", 400);
    return;
  }

  std::lock_guard lock(folderChangeMutex());
  std::vector<std::string> folders = scanner.Folders();
  std::erase_if(folders, [&](const std::string& f) { return platform::SameFolder(f, *path); });
  // Saved even when nothing was removed: the file then matches the library.
  if (Status saved = store.SetFolders(folders); !saved.ok()) {
    writeSaveFailure(w, saved.error());
    return;
  }
  scanner.SetFolders(folders);
  http::writeJsonReply(w, json::KeySet().set("folders", folders).set("success", true).str());
}

}  // namespace tovira::api
