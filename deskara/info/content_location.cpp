// The content server's host and a game's content path (content_location.h).
#include "content_location.h"

#include "deploy_settings.h"
#include "game_document.h"
#include "game_path.h"

namespace qorvin::deskara {

std::string ContentServerHost() { return deploy::SettingA(deploy::Key::StaticServer); }

std::string GamePathOf(const std::string& gameId) {
  if (gameId.empty() || gameId.size() > 18) return std::string();
  for (char c : gameId) {
    if (c < '0' || c > '9') return std::string();
  }
  return ToAnsi(MakeGamePath(FromAnsi(gameId)));
}

}  // namespace qorvin::deskara
