// Where the hall's documents live on the static content server: the server's host from the
// install's deployment settings and a game's content path (MakeGamePath of the statistics
// library), in the narrow forms the download requests take.
#pragma once

#include <string>

namespace qorvin::deskara {

// host[:port] of the static content server.
std::string ContentServerHost();
// The content path of a game ID ("ab/cd/1234"), narrow; "" for an ID that is not decimal digits.
std::string GamePathOf(const std::string& gameId);

}  // namespace qorvin::deskara
