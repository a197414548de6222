/*
 * Lists, adds and removes library folders over a single route. GET answers straight from the
 * folder list; POST and DELETE take a path from the body, pass it to library::Folders, and have
 * the outcome translated into a status and message.
 */
#include "api/folders.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>

#include "api/router.h"
#include "core/json_read.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "http/reply.h"

namespace tovira::api {

namespace {

// The body's path, trimmed; nothing for a body that is not a JSON object, a
// path that is not a text, or a blank path.
std::optional<std::string> bodyPath(std::string_view body) {
  auto parsed = json::parseFirstValue(body);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  FolderBody folder;
  json::ObjectReader reader(parsed->get_object());
  reader.read("path", folder.Path);
  // A path of the wrong type, as in {"path": 5}, is refused here and not mistaken for a blank one.
  if (reader.typeError()) return std::nullopt;
  // Only the ends are trimmed: " /media/my videos " becomes "/media/my videos".
  std::string path(text::trimSpace(folder.Path));
  if (path.empty()) return std::nullopt;
  return path;
}

void writeChange(http::ResponseWriter& w, const library::FolderChange& change) {
  using Outcome = library::FolderChange::Outcome;
  // Each outcome writes its own reply and returns. There is no default, so a new outcome needs a
  // case here or the request ends without a reply being written.
  switch (change.outcome) {
    case Outcome::kAdded:
      http::writeJsonReply(w, json::KeySet()
                                  .set("added", change.added)
                                  .set("folders", change.folders)
                                  .set("message", "Pasta adicionada. Clique em Atualizar para catalogar os arquivos.")
                                  .set("success", true)
                                  .str());
      return;
    // Adding a folder twice is a success, so a client may repeat a POST; the missing "added" key
    // tells it apart from a real addition.
    case Outcome::kAlreadyPresent:
      http::writeJsonReply(w, json::KeySet()
                                  .set("folders", change.folders)
                                  .set("message", "Esta pasta já está na biblioteca")
                                  .set("success", true)
                                  .str());
      return;
    case Outcome::kRemoved:
      http::writeJsonReply(w, json::KeySet().set("folders", change.folders).set("success", true).str());
      return;
    // A path that cannot be used is the request's error (400); a configuration that could not be
    // saved is the server's (500).
    case Outcome::kBadPath:
      http::writeError(w, change.error, 400);
      return;
    case Outcome::kSaveFailed:
      http::writeError(w, "Não foi possível salvar a configuração: " + change.error, 500);
      return;
  }
}

}  // namespace

void handleFolders(library::Folders& folders, http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") {
    http::writeJsonReply(w, json::KeySet().set("folders", folders.List()).set("success", true).str());
    return;
  }
  // The method is settled before the body is read, so other methods get 405 whatever they carry,
  // and below this point anything but POST is DELETE.
  if (r.method != "POST" && r.method != "DELETE") {
    http::writeError(w, "Método não permitido", 405);
    return;
  }
  const std::optional<std::string> path = bodyPath(r.body);
  if (!path) {
    http::writeError(w, "Informe o caminho da pasta", 400);
    return;
  }
  writeChange(w, r.method == "POST" ? folders.Add(*path) : folders.Remove(*path));
}

void addFolderRoutes(http::ServeMux& mux, library::Folders& folders, const Gates& gates) {
  // folders is captured by reference and must outlive the routes.
  RouteGroup(mux, gates.managed).handle("/api/folders", [&folders](http::ResponseWriter& w, http::Request& r) {
    handleFolders(folders, w, r);
  });
}

}  // namespace tovira::api
