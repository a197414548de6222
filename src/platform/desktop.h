#pragma once

#include <string>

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

// The launcher file's text, for the paths given.
std::string desktopEntryText(const std::string& executable, const std::string& workingDir, const std::string& icon);

}  // namespace tovira::platform
