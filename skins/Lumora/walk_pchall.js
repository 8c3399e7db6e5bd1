// The PC game hall's part of the scripted walk: a PC game from the demo catalogue is downloaded
// (with progress), installed (with progress), started (its window appears, then the walk closes
// it), uninstalled and deleted; two emulator games of one kind are downloaded, their emulator
// is fetched once (scripts/demo.sh counts the package requests), and one is started with its ROM.
// Needs the content server (and the install's zkdata.dll); without it these steps are skipped.

var PC_GAME = "30001";                   // "Qorvin Demo Game", an installer in several parts
var EMU_GAMES = ["60001", "60002"];      // "Starfield Run" (starfield.nes), "Cavern Quest" (cavern.zip)
var DEMO_STORE = "C:\\QorvinDemoStore";  // scripts/demo.sh clears it before each run
var hallSeen = {};                       // event name -> list of [param1, param2]

addEventListener(function (source, event, param1, param2) {
  if (source != "PCGameLogic") return;
  if (!hallSeen[event]) hallSeen[event] = [];
  hallSeen[event].push([param1, param2]);
});

// A field of a ZkData map handed to the script: its "Map" property gives the child, whose
// "Value" is the field.
function zkField(map, key) {
  try {
    return map.MapIsKeyExist(key) ? map.Map(key).Value : undefined;
  } catch (e) {
    return undefined;
  }
}

// The item's state (1 to 6), or 0 when the hall does not know the game.
function pcState(id) {
  if (!hall) return 0;
  var status = host.call(hall, "GETGAMESTATUS", id);
  if (host.lastHr != 0 || !status) return 0;
  var state = zkField(status, "state");
  return typeof state == "number" ? state : 0;
}

// How many events of a kind came for a game (`code`, when given, must be param2).
function seen(event, id, code) {
  var list = hallSeen[event] || [];
  var n = 0;
  for (var i = 0; i < list.length; i++) {
    var p1 = list[i][0];
    var gameId = typeof p1 == "string" ? p1 : zkField(p1, "gameid");
    if (gameId == id && (code === undefined || list[i][1] == code)) n++;
  }
  return n;
}

// Whether this run can walk the hall: the component is there and the content server answered.
function hallWalks() { return hall !== null && contentServerUp; }

function waitState(ids, state, seconds, what) {
  return { until: function () {
             for (var i = 0; i < ids.length; i++) if (pcState(ids[i]) != state) return false;
             return true;
           },
           timeoutMs: seconds * 1000, what: what };
}

function addGame(id, hallId) {
  var added = invoke(hall, "PCGameLogic", "ONLUMORAADDGAME", { id: id, hallid: hallId });
  expect(added.hr == 0 && added.result == -1, "ONLUMORAADDGAME adds game " + id);
}

function windowStep(title, what) {
  return { until: function () { return host.findWindow(title); }, timeoutMs: 20000, what: what };
}

// Closes the window and waits until it has been gone for two seconds: the program's process
// ends a moment after its window, and only then are its files free to be uninstalled.
function closeWindowStep(title, what) {
  host.closeWindow(title);
  var goneSince = 0;
  return { until: function () {
             if (host.findWindow(title)) { goneSince = 0; return false; }
             var now = new Date().getTime();
             if (!goneSince) goneSince = now;
             return now - goneSince >= 2000;
           },
           timeoutMs: 15000, what: what };
}

addWalkSteps([
  // The PC game.
  function () {
    if (!hallWalks()) return;
    expect(invoke(hall, "PCGameLogic", "SETSTOREPATH", DEMO_STORE).hr == 0, "SETSTOREPATH sets the demo's store folder");
    addGame(PC_GAME, 1000001);
    return waitState([PC_GAME], 2, 20, "the PC game's information document arrived (state 2)");
  },
  function () {
    if (!hallWalks() || pcState(PC_GAME) != 2) return;
    expect(invoke(hall, "PCGameLogic", "CREATEDOWNLOADGAME", PC_GAME).result == -1, "CREATEDOWNLOADGAME starts the download");
    return { until: function () { return pcState(PC_GAME) >= 4; }, timeoutMs: 60000,
             what: "the PC game's parts were downloaded (state 4 or beyond)" };
  },
  function () {
    if (!hallWalks() || pcState(PC_GAME) < 4) return;
    expect(seen("GameDownloadNotify", PC_GAME) > 0, "download progress came (" + seen("GameDownloadNotify", PC_GAME) + " GameDownloadNotify)");
    expect(seen("GameDownloadComplete", PC_GAME) == 1, "GameDownloadComplete came once");
    return { until: function () { return pcState(PC_GAME) == 6; }, timeoutMs: 90000,
             what: "the PC game was installed (state 6)" };
  },
  function () {
    if (!hallWalks() || pcState(PC_GAME) != 6) return;
    expect(seen("SetupProgress", PC_GAME) > 0, "installation progress came (" + seen("SetupProgress", PC_GAME) + " SetupProgress)");
    expect(seen("SetupEvent", PC_GAME, 0) == 1, "SetupEvent 0: installed");
    expect(invoke(hall, "PCGameLogic", "STARTGAME", "-gameid " + PC_GAME).result == -1, "STARTGAME starts the game");
    return windowStep("Qorvin demo game", "the game's window appeared");
  },
  function () {
    if (!hallWalks() || pcState(PC_GAME) != 6) return;
    return closeWindowStep("Qorvin demo game", "the game's window was closed and the game ended");
  },
  function () {
    if (!hallWalks() || pcState(PC_GAME) != 6) return;
    expect(invoke(hall, "PCGameLogic", "UNINSTALLGAME", PC_GAME).result == -1, "UNINSTALLGAME uninstalls the game");
    return { until: function () { return seen("SetupEvent", PC_GAME, 2) == 1 && pcState(PC_GAME) == 4; }, timeoutMs: 20000,
             what: "SetupEvent 2: uninstalled, back to state 4 with the parts kept" };
  },
  function () {
    if (!hallWalks()) return;
    invoke(hall, "PCGameLogic", "DELETEGAME", PC_GAME, true);
    expect(pcState(PC_GAME) == 0, "DELETEGAME removed the PC game and its files");
  },
  // The emulator games: one package for both.
  function () {
    if (!hallWalks()) return;
    for (var i = 0; i < EMU_GAMES.length; i++) addGame(EMU_GAMES[i], 1000006);
    return waitState(EMU_GAMES, 2, 20, "both emulator games' documents arrived (state 2)");
  },
  function () {
    if (!hallWalks() || pcState(EMU_GAMES[0]) != 2) return;
    for (var i = 0; i < EMU_GAMES.length; i++)
      expect(invoke(hall, "PCGameLogic", "CREATEDOWNLOADGAME", EMU_GAMES[i]).result == -1, "CREATEDOWNLOADGAME " + EMU_GAMES[i]);
    return waitState(EMU_GAMES, 6, 60, "both emulator games are ready (ROM downloaded, emulator fetched, state 6)");
  },
  function () {
    if (!hallWalks() || pcState(EMU_GAMES[0]) != 6) return;
    expect(seen("SetupEvent", EMU_GAMES[0], 0) >= 1 && seen("SetupEvent", EMU_GAMES[1], 0) >= 1, "SetupEvent 0 for both ROM copies");
    expect(invoke(hall, "PCGameLogic", "STARTGAME", "-gameid " + EMU_GAMES[0]).result == -1, "STARTGAME starts the emulator");
    return windowStep("Qorvin emulator - starfield.nes", "the emulator's window shows its ROM (starfield.nes)");
  },
  function () {
    if (!hallWalks() || pcState(EMU_GAMES[0]) != 6) return;
    return closeWindowStep("Qorvin emulator - starfield.nes", "the emulator's window was closed");
  },
  function () {
    if (!hallWalks()) return;
    for (var i = 0; i < EMU_GAMES.length; i++) invoke(hall, "PCGameLogic", "DELETEGAME", EMU_GAMES[i], true);
    expect(pcState(EMU_GAMES[0]) == 0 && pcState(EMU_GAMES[1]) == 0, "DELETEGAME removed both emulator games");
  }
], { needsContentServer: true });
