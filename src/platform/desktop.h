#pragma once

#include <string>
#include <string_view>

namespace tovira::platform {

// Opens `url` with the desktop's default handler (xdg-open), detached and
// never waited for; failures are ignored.
void openBrowser(const std::string& url);

// Creates "Tovira Server.desktop" in the user's desktop folder (the XDG
// desktop folder, else ~/Desktop) pointing at the running executable, unless
// something already exists there. The icon is winres/icon.ico beside the
// executable when that exists, else icon.ico beside it when that exists.
// Reports nothing.
void ensureDesktopShortcut();

// The same for a given executable and home folder; the form above takes the
// running executable and the user's home folder.
void ensureDesktopShortcut(const std::string& executable, const std::string& home);

// The user's desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs (in
// $XDG_CONFIG_HOME, else <home>/.config), else <home>/Desktop. "" when the
// desktop folder is switched off (pointed at the home folder itself).
std::string desktopFolder(const std::string& home);

// The folder that the XDG user-dirs key `key` (XDG_VIDEOS_DIR, XDG_MUSIC_DIR,
// ...) names, read the same way; <home>/<fallback> when user-dirs.dirs does
// not set it, "" when it points at the home folder itself (switched off).
std::string xdgUserDir(const std::string& home, std::string_view key, std::string_view fallback);

// The launcher file's text, for the paths given.
std::string desktopEntryText(const std::string& executable, const std::string& workingDir, const std::string& icon);

}  // namespace tovira::platform
