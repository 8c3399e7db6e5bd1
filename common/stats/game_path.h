// MakeGamePath: the folder path under which the static content server files a game's
// resources, from the game id. The id is read as a decimal integer, its decimal text with the
// install's ten-character suffix is hashed with MD5, and the first and last two hex digits of
// the digest form two folder levels: "h0h1/h30h31/<id>".
#pragma once

#include <string>

namespace qorvin {

// Uses the deployment suffix (Deploy.ini [Content] GamePathSuffix). Empty only when the
// system's hash provider fails.
std::wstring MakeGamePath(const std::wstring& gameId);
// The same with an explicit suffix (the content server and tests).
std::wstring MakeGamePath(const std::wstring& gameId, const std::string& suffix);

// The plain decimal conversion MakeGamePath applies: optional sign, then the leading digits;
// 0 when there are none. Out-of-range values saturate at the 32-bit limits.
int GameIdNumber(const std::wstring& gameId);

// MD5 of `bytes` as 32 lower-case hex digits through the system's crypto provider; empty on
// failure.
std::string Md5Hex(const std::string& bytes);

}  // namespace qorvin
