// The game library's part of the scripted walk: games of the demo catalogue (the content
// server's information scripts and icons) are added to the library, their information and
// icons arrive, the list is reordered, one game is removed and a value changed; UNINIT then
// saves the library, and scripts/demo.sh finds it in "games.xml" after Qorvin.exe has ended.
// A library saved by an earlier run is announced again at INIT; the walk reports it and starts
// from an empty library.

// Catalogue games: PC games 1001 (PNG icon) and 1002 (JPEG icon), flash game 2003 (PNG icon),
// emulator game 1234 (JPEG icon from the emulator folder "34").
var libraryGames = [
  { hall: 1000001, id: "1001", name: "Star Expedition" },
  { hall: 1000001, id: "1002", name: "Castle Builder" },
  { hall: 1000002, id: "2003", name: "Link Up" },
  { hall: 1000006, id: "1234", name: "Contra" }
];
var libraryAtLoad = {};   // game id -> true for each AddGame of INIT's load
var libraryLoaded = false;
var libraryAdded = {};    // game id -> the AddGame object of our ADDGAME
var libraryInfo = {};     // game id -> true once DownloadGameInfoFinish came for it after adding
var libraryIcons = {};    // game id -> icon file from IconDownloadComplete
var libraryUp = false;    // the core has its library (it needs the variant data library zkdata.dll)

addWalkListener(function (source, event, param1, param2) {
  if (source != "LumoraCore") return;
  if (event == "GetPCGameNum") libraryLoaded = true;
  if (event == "AddGame" && param1) {
    var id = String(param1.id);
    if (param2 === "walk") libraryAdded[id] = param1;
    else libraryAtLoad[id] = true;
  }
  if (event == "DownloadGameInfoFinish" && libraryAdded[String(param1)]) libraryInfo[String(param1)] = true;
  if (event == "IconDownloadComplete" && param2) libraryIcons[String(param2.gameid)] = String(param2.file);
});

function libraryAll(map) {
  for (var i = 0; i < libraryGames.length; i++) if (!map[libraryGames[i].id]) return false;
  return true;
}

addWalkSteps([
  function () {
    if (!core) return;
    // Without zkdata.dll beside the program (the engine's own tests lay out no such install)
    // the core has no library and its methods fail with E_FAIL: the library steps are left out.
    libraryUp = invoke(core, "LumoraCore", "GETGAMEINFO", "0", 1000001).hr == 0;
    if (!libraryUp) {
      skipStep("the game library's steps: this run's core has no game library (no variant data library)");
      return;
    }
    var again = [];
    for (var id in libraryAtLoad) again.push(id);
    if (again.length) say("  the library saved by an earlier run was announced again at INIT: " + again.join(", "));
    // Start from an empty library, so that every game below is new.
    for (var i = 0; i < again.length; i++) {
      if (invoke(core, "LumoraCore", "DELETEGAME", "0", again[i]).hr == 0) removeGameTile(again[i]);
    }
    for (var j = 0; j < libraryGames.length; j++) {
      var g = libraryGames[j];
      var hr = invoke(core, "LumoraCore", "ADDGAME", { HallID: g.hall, GameID: g.id, name: g.name }, "walk").hr;
      expect(hr == 0 && libraryAdded[g.id] !== undefined,
             "ADDGAME " + g.id + " (hall " + g.hall + ") adds it and raises AddGame");
    }
    expect(invoke(core, "LumoraCore", "SWAPGAMEORDER", "1001", "2003").hr == 1, "SWAPGAMEORDER finds both games");
    var none = invoke(core, "LumoraCore", "RESETGAMEORDER", "0|99");
    expect(none.hr == 0 && none.result == 0, "RESETGAMEORDER from an order no game has moves nothing");
  }
]);

addWalkSteps([
  function () {
    if (!libraryUp) return;
    return { until: function () { return libraryAll(libraryInfo); }, timeoutMs: 30000,
             what: "each added game's information came from the content server (DownloadGameInfoFinish)" };
  },
  function () {
    if (!libraryUp) return;
    return { until: function () { return libraryAll(libraryIcons); }, timeoutMs: 30000,
             what: "each added game's icon is in its folder (IconDownloadComplete)" };
  },
  function () {
    if (!core || !libraryUp) return;
    expect(/\\1001\\1\.png$/.test(libraryIcons["1001"] || ""), "game 1001 got the PNG icon (" + libraryIcons["1001"] + ")");
    expect(/\\1002\\2\.jpg$/.test(libraryIcons["1002"] || ""), "game 1002 got the JPEG icon (" + libraryIcons["1002"] + ")");
    var info = invoke(core, "LumoraCore", "GETGAMEINFO", "1001", 1000001).result;
    expect(info && /^\d+\.\d$/.test(String(info.score)), "the unquoted score of game 1001 reads as text (" + (info ? info.score : "") + ")");
    expect(info && String(info.gameiconfile) == libraryIcons["1001"], "the icon file is stored with game 1001");
  }
], { needsContentServer: true });

addWalkSteps([
  function () {
    if (!core || !libraryUp) return;
    // Added last first: 1234 0, 2003 1, 1002 2, 1001 3, unless a flash game window saved its game
    // to the library meanwhile (it goes first). The Library page's tiles follow the library's
    // order, so the orders are read there, and the tiles move along with the library.
    var from = games.indexOf("1001");
    var moved = invoke(core, "LumoraCore", "RESETGAMEORDER", "0|" + from);
    expect(from >= 0 && moved.hr == 0 && moved.result == -1,
           "RESETGAMEORDER 0|" + from + " moves game 1001 to the front");
    if (from > 0) games.move(from, 0);
    var a = games.indexOf("1002"), b = games.indexOf("2003");
    var byId = invoke(core, "LumoraCore", "RESETGAMEORDERBYGAMEID", "1002", "2003");
    expect(byId.hr == 0 && byId.result == -1, "RESETGAMEORDERBYGAMEID puts game 1002 before 2003");
    if (a >= 0 && b >= 0) games.move(a, b);
    expect(invoke(core, "LumoraCore", "DELETEGAME", "1000006", "1234").hr == 0, "DELETEGAME removes game 1234");
    var gone = invoke(core, "LumoraCore", "GETGAMEINFO", "1234", 1000006);
    expect(gone.hr == 0 && gone.result === null, "a removed game has no information");
    expect(invoke(core, "LumoraCore", "MODIFYGAMEITEMINFO", "1001",
                  { hallid: "1000001", key: "demoNote", value: "kept" }).hr == 0, "MODIFYGAMEITEMINFO changes a value");
    var info = invoke(core, "LumoraCore", "GETGAMEINFO", "1001", "1000001").result;
    expect(info && info.demoNote == "kept", "the changed value reads back");
    say("  the library now: 1001, 1234 gone, 1002, 2003; UNINIT saves it, demo.sh reads it back");
  }
]);
