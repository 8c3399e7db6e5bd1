// The content server's host and a game's content path (content_location.h).
#include "content_location.h"

#include "deploy_settings.h"
#include "game_document.h"
#include "game_path.h"

namespace qorvin::deskara {

std::string ContentServerHost() { return deploy::SettingA(deploy::Key::StaticServer); }

std::string GamePathOf(const std::string& gameId) {
  const std::wstring id = FromAnsi(gameId);
  return IsGameId(id) ? ToAnsi(MakeGamePath(id)) : std::string();
}

}  // namespace qorvin::deskara
