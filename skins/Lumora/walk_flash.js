// The flash game window's part of the main skin's walk. scripts/demo.sh starts a flash game
// window (QorvinPlay.exe with a catalogue flash game) beside the game box; that window walks its
// own path (skins/FlashGame/flash.js) and finally saves its game to the box's library. Here the
// box checks that the game arrived (SAVETOLUMORA -> command 10001 -> the library's AddGame) and
// takes it out again, so the library the walk leaves is the one the library's own steps made.

var FLASH_DEMO_GAME = "2002";  // the game scripts/demo.sh starts in the flash window
var flashGameArrived = false;

addWalkListener(function (source, event, param1, param2) {
  if (source == "LumoraCore" && event == "AddGame" && param1 && String(param1.id) == FLASH_DEMO_GAME &&
      param2 !== "walk") flashGameArrived = true;
});

addWalkSteps([
  function () {
    // The flash window saves its game a few times over (its first command may come before the
    // peers are linked) and then ends; the game is taken out once the window has gone, so that
    // no later save brings it back. Reported rather than failed when it does not arrive, except
    // in a strict walk.
    return { until: function () { return flashGameArrived && !host.findWindow("Qorvin flash game"); },
             timeoutMs: 150000, optional: true,
             what: "the flash game window has saved game " + FLASH_DEMO_GAME + " to the library and ended" };
  },
  function () {
    if (!flashGameArrived) say("  --    game " + FLASH_DEMO_GAME + " did not reach the library in this run");
    if (flashGameArrived) invoke(core, "LumoraCore", "DELETEGAME", "0", FLASH_DEMO_GAME);
  }
], { needsContentServer: true });
