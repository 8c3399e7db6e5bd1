// The content server's host and a game's content path (game_path.h).
#include "game_path.h"

#include "deploy_settings.h"

namespace qorvin::deskara {

std::string ContentServerHost() { return deploy::SettingA(deploy::Key::DownloadServer); }

std::string GamePathOf(const std::string& gameId) {
  if (gameId.empty() || gameId.size() > 18) return std::string();
  for (char c : gameId) {
    if (c < '0' || c > '9') return std::string();
  }
  return "00/00/" + std::to_string(std::stoll(gameId));
}

}  // namespace qorvin::deskara
