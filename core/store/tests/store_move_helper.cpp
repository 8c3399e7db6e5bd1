// A process that moves a store folder as the game box core does, for the tests that kill a move
// part-way and start again:
//   store_move_helper move <source> <destination> <game data> <journal> <settings> <phase> <n> <marker>
//       moves <source> (the configured store) to <destination>; when the mover has reported
//       <phase> for the <n>th time it writes <marker> and waits there to be killed
//   store_move_helper resume <game data> <journal> <settings>
//       finishes the move that <journal> records, as INIT does
// The exit code is the mover's last phase + 10.
#include <windows.h>

#include <cwchar>
#include <string>

#include "store_folder_mover.h"

namespace {

LONG WaitForEnd(const qorvin::StoreFolderMover& mover) {
  for (;;) {
    const LONG phase = mover.phase();
    if (phase == qorvin::StoreFolderMover::kDone || phase < 0) return phase;
    Sleep(5);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  // Declared before the mover: its worker's observer uses them until the mover is gone.
  LONG pausePhase = -100;
  long pauseAt = 0;
  long seen = 0;
  std::wstring marker;
  qorvin::StoreFolderMover mover;
  qorvin::StoreFolderMover::Request request;
  if (mode == L"move" && argc == 10) {
    request.source = argv[2];
    request.destination = argv[3];
    request.configured = argv[2];
    request.game_data_root = argv[4];
    request.journal = argv[5];
    request.config_file = argv[6];
    pausePhase = std::wcstol(argv[7], nullptr, 10);
    pauseAt = std::wcstol(argv[8], nullptr, 10);
    marker = argv[9];
    mover.SetObserver([&](LONG phase) {
      if (phase != pausePhase || ++seen != pauseAt) return;
      HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
      Sleep(INFINITE);
    });
    if (!mover.Start(request)) return 2;
  } else if (mode == L"resume" && argc == 5) {
    request.game_data_root = argv[2];
    request.journal = argv[3];
    request.config_file = argv[4];
    if (!mover.Resume(request)) return 1;
  } else {
    return 2;
  }
  const LONG phase = WaitForEnd(mover);
  mover.Stop();
  return static_cast<int>(phase + 10);
}
