// The flash game window's part of the main skin's walk. scripts/demo.sh starts a flash game
// window (QorvinPlay.exe with a catalogue flash game) beside the game box; that window walks its
// own path (skins/FlashGame/flash.js) and finally saves its game to the box's library. Here the
// box sees that game arrive and takes it out again, so the library the walk leaves is the one
// the library's own steps made.

var FLASH_DEMO_GAME = "2002";  // the game scripts/demo.sh starts in the flash window
var flashGameArrived = false;

addEventListener(function (source, event, param1, param2) {
  if (source == "LumoraCore" && event == "AddGame" && param1 && String(param1.id) == FLASH_DEMO_GAME &&
      param2 !== "walk") flashGameArrived = true;
});

addWalkSteps([
  function () {
    // Waits while the flash window is open. Optional: the box hands a hall's saved game to its
    // library only once its hall manager answers the halls' commands.
    return { until: function () { return flashGameArrived || !host.findWindow("Qorvin flash game"); },
             timeoutMs: 90000, optional: true,
             what: "the flash game window has saved its game or ended" };
  },
  function () {
    if (!flashGameArrived) say("  --    game " + FLASH_DEMO_GAME + " did not reach the library in this run");
    if (flashGameArrived) invoke(core, "LumoraCore", "DELETEGAME", "0", FLASH_DEMO_GAME);
  }
], { needsContentServer: true });
