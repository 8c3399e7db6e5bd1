// The demo's main skin: the game box window. It creates the game box core (LumoraCore) and
// the PC game hall (PCGameLogic), listens to their events and shows every call it makes and
// every event it receives. Two pages: "Library" shows the library's games as tiles, from the
// core's events; "Log" holds the log and the components' state. With QORVIN_DEMO_SCRIPTED=1 it walks a fixed path without a
// person at the screen and ends with exit value 0 only when every step went as expected.

// ---- the window -------------------------------------------------------------------------
// The log page: the components' state, the buttons and the log (below the tab bar).
function onLogPage(control) { control.page = "log"; return control; }
onLogPage(host.addLabel("Qorvin game box: demo skin", 12, 40, 400, 20));
var components = onLogPage(host.addList(12, 66, 220, 120));
var progress = onLogPage(host.addProgress(12, 196, 220, 16));
logBox = onLogPage(host.addLog(244, 66, 464, 452));
onLogPage(host.addButton("INIT", 12, 226, 104, 28, function () { initAll(); }));
onLogPage(host.addButton("UNINIT", 128, 226, 104, 28, function () { uninitAll(); }));
onLogPage(host.addButton("Close", 12, 490, 104, 28, function () { closeSkin(0); }));
// What the game box core tells about itself and what the servers sent.
var peerIdLabel = onLogPage(host.addLabel("Peer id: (after INIT)", 12, 266, 220, 20));
var versionLabel = onLogPage(host.addLabel("Version: (after INIT)", 12, 290, 220, 20));
var serverCfgLabel = onLogPage(host.addLabel("Server configuration: (five seconds after INIT)", 12, 314, 220, 160));
var serverCfgText = null;  // the ServerCfg event's text, once it came

// The library page: one tile per game of the library, keyed by game id, in the library's order
// (the core reports a loaded library from its last game to its first, and a new game goes first).
var games = host.control("games");
var gameInfo = host.control("gameInfo");
var libraryStatus = host.control("libraryStatus");
var gameHalls = {};  // game id -> hall id, for the calls that need both
var HALL_NAMES = { 1000001: "PC game", 1000002: "flash game", 1000003: "flash game", 1000004: "mini game",
                   1000005: "local program", 1000006: "emulator game" };

function hallName(hall) { return HALL_NAMES[hall] || ("hall " + hall); }

// game id -> the name and hall its tile was last given, for every game that has a tile: the
// load announces each game twice, and a thousand games would otherwise cost thousands of
// calls into the engine for nothing.
var tileTexts = {};

function hasGameTile(id) { return tileTexts.hasOwnProperty(id); }

function removeGameTile(id) {
  games.remove(id);
  delete tileTexts[id];
}

function showGameTile(id, name, hall, first) {
  if (!id) return;
  gameHalls[id] = hall;
  var texts = (name || "") + "|" + hall;
  if (!hasGameTile(id)) {
    if (games.add(id, name || id, null, hallName(hall), -1, first ? 0 : -1) < 0) return;
  } else {
    // A game the core adds again (after a removal the page has not seen yet) goes to the front too.
    var index = first ? games.indexOf(id) : 0;
    if (index > 0) games.move(index, 0);
    // The load announces every game twice (AddGame, then its information): the tile is
    // touched only when something it shows changed.
    if (tileTexts[id] === texts) return;
    if (name) games.set(id, "name", name);
    games.set(id, "badge", hallName(hall));
  }
  tileTexts[id] = texts;
}

// Shows what the core knows of the selected game; drops tiles of games the library no longer has.
function showGameInfo(id) {
  var info = core ? host.call(core, "GETGAMEINFO", id, gameHalls[id]) : null;
  if (info === null || info === undefined) {
    removeGameTile(id);
    gameInfo.text = "This game is no longer in the library.";
    return;
  }
  var lines = ["# " + (info.name || id), "**" + hallName(gameHalls[id]) + "**, game " + id];
  if (info._addTime) lines.push("Added: " + info._addTime);
  lines.push("Started: " + (info._playTime || 0) + " times" + (info.lastPlayTime ? ", last " + info.lastPlayTime : ""));
  gameInfo.text = lines.join("\n");
}

function refreshLibrary() {
  if (!core) return;
  for (var i = games.count - 1; i >= 0; i--) {
    var id = games.keyAt(i), info = host.call(core, "GETGAMEINFO", id, gameHalls[id]);
    if (info === null || info === undefined) removeGameTile(id);
  }
  libraryStatus.text = games.count + " games in the library";
}

games.onselect = function (index, id) { showGameInfo(id); };
games.addMenuItem("folder", "Open folder");
games.addMenuItem("shortcut", "Desktop shortcut");
games.addMenuItem("-");
games.addMenuItem("remove", "Remove from the library");
games.onmenu = function (command, id) {
  var hall = gameHalls[id];
  if (command == "folder") invoke(core, "LumoraCore", "OPENGAMEPATH", id, hall);
  if (command == "shortcut") {
    invoke(core, "LumoraCore", "CREATESHORTCUT",
           { _gameid: id, _hallid: String(hall), _iconfile: games.get(id, "icon") || "", _name: games.get(id, "name") });
  }
  if (command == "remove") {
    invoke(core, "LumoraCore", "DELETEGAME", String(hall), id);
    refreshLibrary();
  }
};
// A person dragged a tile: the game takes the library place of the game it was dropped on.
games.onmove = function (from, to) {
  var moved = games.keyAt(to), displaced = games.keyAt(from > to ? to + 1 : to - 1);
  invoke(core, "LumoraCore", "RESETGAMEORDERBYGAMEID", moved, displaced);
};
// A page script may name a function in pageOpeners[page id]: it runs when a person opens the tab.
host.control("tabs").onselect = function (index, page) {
  if (page == "library") refreshLibrary();
  if (typeof pageOpeners == "object" && pageOpeners && typeof pageOpeners[page] == "function") pageOpeners[page]();
};

// What the library's events say, on the library page.
function onLibraryEvent(event, param1, param2) {
  if (event == "GetPCGameNum") libraryStatus.text = param1 + " PC and emulator games in the library";
  if (event == "AddGame" && param1) showGameTile(String(param1.id), param1.name, Number(param1.hallid), true);
  if (event == "DownloadGameInfoFinish" && param2 && hasGameTile(String(param1))) {
    showGameTile(String(param1), param2.name, Number(param2.hallid) || gameHalls[String(param1)], false);
  }
  if (event == "IconDownloadComplete" && param2 && hasGameTile(String(param2.gameid))) {
    if (!games.set(String(param2.gameid), "icon", String(param2.file))) say("  the icon of game " + param2.gameid + ": " + games.error);
  }
}

// ---- the components ---------------------------------------------------------------------
// Components are created by class identifier (their ProgIDs would do as well).
var LUMORA_CORE = "{BE814092-6B59-4308-ABCB-D9625644A4AC}";   // Lumora.LumoraCore
var PC_GAME_LOGIC = "{5DE1DD06-F76B-4081-B0DD-56219A487050}"; // Deskara.PCGameLogic
var core = null;  // the game box core
var hall = null;  // the PC game hall

// Every component's Notify events arrive here, with the component's name bound first.
function onEvent(source, event, param1, param2) {
  say("event from " + source + ": " + event + "(" + show(param1) + ", " + show(param2) + ")");
  if (source == "LumoraCore") onLibraryEvent(event, param1, param2);
  reportComponentProblem(source, event, param1, param2);
  notifyListeners(source, event, param1, param2);
  // A second start of Qorvin.exe asks the running box to come forward.
  if (event == "ActivateMainWnd") host.bringToFront();
  // The server configuration script, fetched by the core after INIT.
  if (source == "LumoraCore" && event == "ServerCfg") {
    serverCfgText = String(param1);
    contentServerUp = true;
    serverCfgLabel.text = "Server configuration:\n" + serverCfgText;
  }
}

// Shows the core's peer id and version; returns them.
function showCoreIdentity() {
  if (!core) return { peerId: "", version: "" };
  var peerId = invoke(core, "LumoraCore", "GETPEERID").result;
  var version = invoke(core, "LumoraCore", "GETVERSIONSTRING").result;
  peerIdLabel.text = "Peer id: " + peerId;
  versionLabel.text = "Version: " + version;
  return { peerId: String(peerId), version: String(version) };
}

function createComponent(classId, name) {
  var component = host.create(classId);
  if (component === null) {
    say(name + " " + classId + " cannot be created: is it registered?");
    components.add(name + ": missing");
    return null;
  }
  var connected = host.connect(component, function (event, param1, param2) {
    onEvent(name, event, param1, param2);
  });
  say(name + " created" + (connected ? ", events connected" : ", but its events cannot be connected"));
  components.add(name + (connected ? ": running" : ": no events"));
  return connected ? component : null;
}

function initAll() {
  var ok = true;
  if (core) ok = invoke(core, "LumoraCore", "INIT", 0).hr >= 0 && ok;
  showCoreIdentity();
  if (hall) ok = invoke(hall, "PCGameLogic", "INIT").hr >= 0 && ok;
  return ok;
}

function uninitAll() {
  var ok = true;
  if (hall) ok = invoke(hall, "PCGameLogic", "UNINIT").hr >= 0 && ok;
  if (core) ok = invoke(core, "LumoraCore", "UNINIT").hr >= 0 && ok;
  return ok;
}

function closeSkin(exitValue) {
  uninitAll();
  flushLog();
  host.exit(exitValue);
}

// Closing the window is the same as the Close button.
host.onClose = function () { closeSkin(0); };

// ---- start ------------------------------------------------------------------------------
say("Velum demo skin " + host.skinPath);
core = createComponent(LUMORA_CORE, "LumoraCore");
hall = createComponent(PC_GAME_LOGIC, "PCGameLogic");

if (host.scripted) {
  // The scripted walk (see walk() in common.js).
  walk([
    function () {
      expect(core !== null, "LumoraCore created and connected");
      expect(hall !== null, "PCGameLogic created and connected");
    },
    function () { expect(initAll(), "INIT answered without failure"); },
    function () {
      if (core) {
        var lower = invoke(core, "LumoraCore", "nosuchmethod").hr;
        var mixed = invoke(core, "LumoraCore", "NoSuchMethod").hr;
        expect(lower == 1 && mixed == 1, "an unknown method gives S_FALSE in any case");
      }
    },
    function () {
      var identity = showCoreIdentity();
      expect(/^[0-9A-Za-z]{1,31}Z$/.test(identity.peerId) || identity.peerId == "0000000000000000",
             "GETPEERID gives a peer id (" + identity.peerId + ")");
      expect(/^\d+\.\d+\.\d+\.\d+$/.test(identity.version), "GETVERSIONSTRING gives four numbers (" + identity.version + ")");
      if (core) {
        var before = problemsSeen;
        expect(invoke(core, "LumoraCore", "CHANGESTOREPATH", 1, 2).hr == -2147024809,
               "CHANGESTOREPATH with numbers gives E_INVALIDARG");
        // A person sees the refusal on the message bar, whichever page is up, until dismissed.
        host.page = "library";
        var shown = problemShown();
        expect(problemsSeen == before + 1 && shown.indexOf("CHANGESTOREPATH") >= 0 && shown.indexOf("not valid") >= 0,
               "the refusal shows on the message bar (\"" + shown + "\")");
        dismissProblems();
        host.page = "log";
        expect(problemShown() == "", "Dismiss hides the message bar");
      }
    },
    function () {
      return { until: function () { return serverCfgText !== null; }, timeoutMs: 20000, optional: true,
               what: "the server configuration arrived (ServerCfg) and is shown" };
    },
    function () {
      if (serverCfgText !== null)
        expect(serverCfgText.indexOf("ServerCfg") >= 0, "the server configuration is the demo's script");
      if (core) expect(invoke(core, "LumoraCore", "ADDSTAT", "500", "u3=demo").hr == 0, "ADDSTAT queues a statistic");
    }
  ].concat(featureSteps).concat([
    function () {
      // A picture of each page for whoever reviews the run (when the run names a folder).
      refreshLibrary();
      host.page = "library";
      var library = host.snapshot("page_library.png");
      flushLog();
      host.page = "log";
      var log = host.snapshot("page_log.png");
      say("page snapshots: " + (library || "none") + ", " + (log || "none"));
      var missing = [];
      for (var id in gameHalls) {
        var info = host.call(core, "GETGAMEINFO", id, gameHalls[id]);
        if (info !== null && info !== undefined && games.indexOf(id) < 0) missing.push(id);
      }
      expect(missing.length == 0, "every game the core announced and still has shows as a tile (" + games.count +
             " tiles" + (missing.length ? "; missing " + missing.join(", ") : "") + ")");
    }
  ]).concat(closingSteps).concat([
    function () { expect(uninitAll(), "UNINIT answered without failure"); },
    function () {
      // The end statistic leaves on the sender's thread; give it a moment before the process ends.
      var until = new Date().getTime() + 1500;
      return { until: function () { return new Date().getTime() >= until; }, timeoutMs: 3000,
               what: "the statistics sender had time to send the end statistic" };
    }
  ]), progress);
} else {
  initAll();
  progress.value = 100;
}
