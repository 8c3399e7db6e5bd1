// Where downloads land. Every kind of download has a folder of its own below the download
// engine's folder, and the box names each file itself (a hash of its URL and an extension the
// box chooses), so that no server can choose a name that lands beside the update instructions,
// their journal, settings or programs, or over another kind's files.
#pragma once

#include <string>

namespace qorvin::trust {

enum class DownloadKind {
  kAdvertisement,   // advertisement pictures, their extra resources and the container
  kHallInstaller,   // hall installers
  kFlashGame,       // flash games on their way to the flash store
  kCompanionInstaller,  // the co-maker's companion program installer
};

// The folder of `kind` below `root` (the download engine's folder, with or without its trailing
// backslash), with a trailing backslash; "" when `root` is empty.
std::wstring DownloadFolder(const std::wstring& root, DownloadKind kind);

// The name the box gives the download of `url`: 32 lower-case hex digits of the URL's SHA-256
// followed by `extension` (with its dot, e.g. L".png"; may be empty).
std::wstring DownloadName(const std::string& url, const std::wstring& extension);

// DownloadFolder + DownloadName, the folder created; "" when it cannot be made.
std::wstring PlaceDownload(const std::wstring& root, DownloadKind kind, const std::string& url,
                           const std::wstring& extension);

// The extension of the URL's last segment (query and fragment ignored) when it is one of
// `allowed` (a list like L".png|.jpg|.swf", case ignored), in lower case; else `fallback`.
std::wstring ExtensionFromUrl(const std::string& url, const std::wstring& allowed, const std::wstring& fallback);

}  // namespace qorvin::trust
