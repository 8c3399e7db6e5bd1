// Deployment values of an install: the hosts of the services and the few other values that
// differ between the maker's servers and a local demo. They live in one ini file,
//
//     Deploy.ini, in the folder of the module that reads it (every deliverable sits in the
//     install's Program folder, so that is Program\Deploy.ini),
//
// or in the file a program names with UseSettingsFile before the first request (a program that
// runs outside the Program folder), or, in test and demo builds only, in the file that the
// environment variable QORVIN_DEPLOY_INI names. The file is read once per process, on the first
// request, by whichever thread comes first; afterwards every value is a cached constant, so the
// accessors are safe from any thread. A missing file or key gives the default of the table in
// deploy_settings.cpp, which holds the demo's values.
//
// Keys (section [Servers] unless noted):
//   DownloadServer        host[:port] of the download server ("/pcdeps/tp.zip")
//   [Download] LibraryPackageSha256
//                         SHA-256 (hex) that the download library package must match before
//                         it is unpacked and loaded; empty refuses every package
//   [Download] PlainHttpMaxBytes
//                         largest body a plain HTTP download keeps in memory (decimal bytes)
//   StatServer            host[:port] of the statistics service ("/gen_pgv_stat.fcg")
//   StaticServer          host[:port] of the static content service ("/servercfg.js", game
//                         scripts and documents filed under MakeGamePath)
//   PictureServer         host[:port] of the picture service (icons, images)
//   UpdateServer          host[:port] of the module update service
//   AdServer              host[:port] of the advertisement service
//   DynamicServer         host[:port] of the dynamic content service (hot lists, tips, uploads)
//   EmulatorServer        host[:port] of the emulator resource service (emulator game icons)
//   ComakerFlashServer    host[:port] of the co-maker's flash game service (game information)
//   MiniGameServer        host[:port] of the co-maker's mini-game service (game icons)
//   [Content] GamePathSuffix
//                         the ten ASCII characters MakeGamePath appends to a game id before
//                         hashing; the static content server files games under the same value
//   [Keys] PartUrlKey     the 16-character key text of the PC game hall's part URL cipher,
//                         shared with the content server that enciphers the URLs
//   [Download] CompanionInstallerSha256
//                         SHA-256 (hex) that the co-maker's companion program installer (from
//                         the download server, "/zkuu/ZKUU.exe") must match before it is run;
//                         empty refuses every installer
//   [Trust] Publishers    the code publishers this install trusts: SHA-256 thumbprints (hex) of
//                         signer certificates, separated by commas, semicolons or spaces; a
//                         downloaded program or DLL whose valid Authenticode signature was made
//                         with one of them may run (trust/code_signature.h); empty pins none
//   [Trust] DocumentKey   the public key (hex of an uncompressed ECDSA P-256 point, 65 bytes)
//                         that signs the documents naming code or its checksums; empty: the
//                         documents are taken as the servers send them
//
// Sections keyed by an id rather than by a fixed name (read when asked, not cached):
//   [HallInstallerSha256] <hall id>=<hex>
//                         SHA-256 that the downloaded installer of that hall must match before
//                         it is run, for halls whose hall list entry names none
//
// A module that links this library reads its own copy of the file (the cache is per module),
// which gives the same values because the file is the same.
#pragma once

#include <cstdint>
#include <string>

namespace qorvin::deploy {

// One row per value; later components add their rows here and in the table.
enum class Key : int {
  DownloadServer,
  LibraryPackageSha256,
  PlainHttpMaxBytes,
  StatServer,
  StaticServer,
  PictureServer,
  UpdateServer,
  AdServer,
  DynamicServer,
  GamePathSuffix,
  EmulatorServer,
  ComakerFlashServer,
  MiniGameServer,
  PartUrlKey,
  CompanionInstallerSha256,
  TrustPublishers,
  TrustDocumentKey,
  Count
};

// The value as text (the default when the file does not give one). The reference stays valid
// for the life of the process.
const std::wstring& Setting(Key key);

// The value as the file holds it now, read again on every call (for values a running process
// must see change, such as the pinned publishers).
std::wstring FreshSetting(Key key);

// The value in the ANSI code page, for narrow URLs.
std::string SettingA(Key key);

// The value as a non-negative decimal number; text that is not one gives the default.
uint64_t SettingNumber(Key key);

// Full path of the settings file this module reads.
const std::wstring& SettingsPath();

// Names the settings file of this process; only a call before the first request has an effect.
void UseSettingsFile(const std::wstring& path);

// The value of key `id` in `section` of the same file (see the id-keyed sections above); empty
// when the file has none. Values longer than 255 characters are cut.
std::wstring IdSetting(const wchar_t* section, const std::wstring& id);

}  // namespace qorvin::deploy
