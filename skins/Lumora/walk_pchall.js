// The PC game hall's part of the scripted walk, through the Downloads page (page_downloads.js)
// as a person would use it: the page is opened and shows the offered games; a PC game is
// downloaded (its tile shows the download's progress), installed (with progress), started (its
// window appears, then the walk closes it), uninstalled and deleted; two emulator games of one
// kind are downloaded, their tiles show the emulator being fetched (once: scripts/demo.sh counts
// the package requests), and one is started with its ROM; three broken games of the catalogue
// fail in their download, their installation and their start, each with a message on the page;
// a second Install of the game whose installer is cut short fails again (it never turns installed);
// the game whose installer was changed on its way (it no longer matches the checksum its signed
// document names) is refused before it runs, with the reason on the page.
// Each step checks what the tiles and the status line show as well as the hall's own answers.
// Needs the content server (and the install's zkdata.dll); without it these steps are skipped.

var PC_GAME = "30001";                   // "Qorvin Demo Game", an installer in several parts
var EMU_GAMES = ["60001", "60002"];      // "Starfield Run" (starfield.nes), "Cavern Quest" (cavern.zip)
var BROKEN_GAMES = { "30003": "Lost Part", "30004": "Broken Setup", "30005": "Missing Start", "30006": "Tampered Setup" };
var DEMO_STORE = "C:\\QorvinDemoStore";  // scripts/demo.sh clears it before each run
var hallSeen = {};                       // event name -> list of [param1, param2]

addWalkListener(function (source, event, param1, param2) {
  if (source != "PCGameLogic") return;
  if (!hallSeen[event]) hallSeen[event] = [];
  hallSeen[event].push([param1, param2]);
});

// The item's state (1 to 6), or 0 when the hall does not know the game.
function pcState(id) {
  if (!hall) return 0;
  var status = host.call(hall, "GETGAMESTATUS", id);
  if (host.lastHr != 0 || !status) return 0;
  var state = zkValue(status, "state");
  return typeof state == "number" ? state : 0;
}

// How many events of a kind came for a game (`code`, when given, must be param2).
function seen(event, id, code) {
  var list = hallSeen[event] || [];
  var n = 0;
  for (var i = 0; i < list.length; i++) {
    var p1 = list[i][0];
    var gameId = typeof p1 == "string" ? p1 : zkValue(p1, "gameid");
    if (gameId == id && (code === undefined || list[i][1] == code)) n++;
  }
  return n;
}

function tileBadge(id) { return String(downloadTiles.get(id, "badge") || ""); }

// Whether this run can walk the hall: the component is there and the content server answered.
function hallWalks() { return hall !== null && contentServerUp; }

function waitState(ids, state, seconds, what) {
  return { until: function () {
             for (var i = 0; i < ids.length; i++) if (pcState(ids[i]) != state) return false;
             return true;
           },
           timeoutMs: seconds * 1000, what: what };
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
  // The page, opened: every offered game becomes a tile and the hall fetches its information.
  function () {
    if (!hallWalks()) return;
    expect(invoke(hall, "PCGameLogic", "SETSTOREPATH", DEMO_STORE).hr == 0, "SETSTOREPATH sets the demo's store folder");
    host.page = "downloads";
    openDownloadsPage();
    var all = [PC_GAME].concat(EMU_GAMES);
    for (var i = 0; i < all.length; i++) expect(downloadTiles.indexOf(all[i]) >= 0, "the Downloads page offers game " + all[i]);
    return waitState(all, 2, 30, "the offered games' information documents arrived (state 2)");
  },
  function () {
    if (!hallWalks() || pcState(PC_GAME) != 2) return;
    expect(downloadTiles.get(PC_GAME, "name") == "Qorvin Demo Game" && tileBadge(PC_GAME) == "Ready to download",
           "the PC game's tile shows its name and \"Ready to download\" (" + tileBadge(PC_GAME) + ")");
    expect(startDownload(PC_GAME), "Download starts the PC game's download");
    return { until: function () { return pcState(PC_GAME) >= 4; }, timeoutMs: 60000,
             what: "the PC game's parts were downloaded (state 4 or beyond)" };
  },
  function () {
    if (!hallWalks() || pcState(PC_GAME) < 4) return;
    var game = downloadGame(PC_GAME);
    expect(seen("GameDownloadNotify", PC_GAME) > 0 && game.shown["downloading bar"],
           "the tile showed the download's progress bar (" + seen("GameDownloadNotify", PC_GAME) + " GameDownloadNotify)");
    expect(seen("GameDownloadComplete", PC_GAME) == 1, "GameDownloadComplete came once");
    // The tile's percent is the whole game's: with several parts coming in, it never goes back.
    var percents = game.progressSeen, back = -1, reported = 0;
    for (var i = 1; i < percents.length; i++) if (percents[i] < percents[i - 1] && back < 0) back = i;
    for (var part in game.partShares) reported++;
    expect(game.partCount >= 2 && reported >= 2 && percents.length > 0 && back < 0,
           "the download percent is the whole game's and never went back between parts (" + reported + " of " +
           game.partCount + " parts reported; shown " + percents.join(",") + ")");
    return { until: function () { return pcState(PC_GAME) == 6; }, timeoutMs: 90000,
             what: "the PC game was installed (state 6)" };
  },
  function () {
    if (!hallWalks() || pcState(PC_GAME) != 6) return;
    expect(seen("SetupProgress", PC_GAME) > 0 && downloadGame(PC_GAME).shown["installing"],
           "the tile showed the installation (" + seen("SetupProgress", PC_GAME) + " SetupProgress)");
    expect(seen("SetupEvent", PC_GAME, 0) == 1 && tileBadge(PC_GAME) == "Installed, ready to start",
           "SetupEvent 0: the tile says \"" + tileBadge(PC_GAME) + "\"");
    // The page's picture, with a game installed and the others offered.
    downloadTiles.selected = downloadTiles.indexOf(PC_GAME);
    showDownloadDetails(downloadGame(PC_GAME));
    say("page snapshot: " + (host.snapshot("page_downloads.png") || "none"));
    expect(startDownloadedGame(PC_GAME), "Start starts the game");
    return windowStep("Qorvin demo game", "the game's window appeared");
  },
  function () {
    if (!hallWalks() || pcState(PC_GAME) != 6) return;
    return closeWindowStep("Qorvin demo game", "the game's window was closed and the game ended");
  },
  function () {
    if (!hallWalks() || pcState(PC_GAME) != 6) return;
    expect(uninstallGame(PC_GAME), "Uninstall uninstalls the game");
    return { until: function () { return seen("SetupEvent", PC_GAME, 2) == 1 && pcState(PC_GAME) == 4; }, timeoutMs: 20000,
             what: "SetupEvent 2: uninstalled, back to state 4 with the parts kept" };
  },
  function () {
    if (!hallWalks()) return;
    expect(tileBadge(PC_GAME) == "Downloaded, not installed", "the tile says \"" + tileBadge(PC_GAME) + "\"");
    expect(deleteDownloadedGame(PC_GAME) && pcState(PC_GAME) == 0, "Delete removed the PC game and its files");
    expect(tileBadge(PC_GAME) == "Offered", "the game is offered again (" + tileBadge(PC_GAME) + ")");
  },
  // The emulator games: one package for both.
  function () {
    if (!hallWalks() || pcState(EMU_GAMES[0]) != 2) return;
    for (var i = 0; i < EMU_GAMES.length; i++) expect(startDownload(EMU_GAMES[i]), "Download " + EMU_GAMES[i]);
    return waitState(EMU_GAMES, 6, 60, "both emulator games are ready (ROM downloaded, emulator fetched, state 6)");
  },
  function () {
    if (!hallWalks() || pcState(EMU_GAMES[0]) != 6) return;
    expect(downloadGame(EMU_GAMES[0]).shown["emulator"] || downloadGame(EMU_GAMES[1]).shown["emulator"],
           "a tile showed its emulator being fetched");
    expect(seen("SetupEvent", EMU_GAMES[0], 0) >= 1 && seen("SetupEvent", EMU_GAMES[1], 0) >= 1, "SetupEvent 0 for both ROM copies");
    expect(startDownloadedGame(EMU_GAMES[0]), "Start starts the emulator");
    return windowStep("Qorvin emulator - starfield.nes", "the emulator's window shows its ROM (starfield.nes)");
  },
  function () {
    if (!hallWalks() || pcState(EMU_GAMES[0]) != 6) return;
    return closeWindowStep("Qorvin emulator - starfield.nes", "the emulator's window was closed");
  },
  function () {
    if (!hallWalks()) return;
    for (var i = 0; i < EMU_GAMES.length; i++) deleteDownloadedGame(EMU_GAMES[i]);
    expect(pcState(EMU_GAMES[0]) == 0 && pcState(EMU_GAMES[1]) == 0, "Delete removed both emulator games");
  },
  // The publisher's mistakes: a part missing on the server, an installer cut short, a file to
  // start that the installer does not lay out. Each shows a message and leaves its tile usable.
  function () {
    if (!hallWalks()) return;
    for (var id in BROKEN_GAMES) expect(startDownload(id), "Download " + BROKEN_GAMES[id]);
    return { until: function () {
               return downloadGame("30003").failed && !downloadGame("30003").downloading &&
                      seen("SetupEvent", "30004", 1) > 0 && pcState("30005") == 6 && seen("SetupEvent", "30006", 1) > 0;
             },
             timeoutMs: 120000, what: "the broken games reached their failures" };
  },
  function () {
    if (!hallWalks()) return;
    var lost = downloadGame("30003");
    expect(pcState("30003") == 3 && /download of part \d+ failed/.test(tileBadge("30003")) && lost.shown["paused"],
           "the failed download shows on its tile, paused (" + tileBadge("30003") + ")");
    startDownload("30003");
    expect(/Downloading Lost Part/.test(downloadsLastMessage), "Download tries it again: " + downloadsLastMessage);
    expect(pcState("30004") == 5 && tileBadge("30004") == "Not installed - installation failed",
           "the failed installation shows on its tile (" + tileBadge("30004") + ")");
    expect(!startDownloadedGame("30005") && /Missing Start would not start/.test(downloadsStatus.text),
           "a game whose program is missing says it would not start: " + downloadsStatus.text);
    expect(/would not start/.test(tileBadge("30005")), "and its tile says so (" + tileBadge("30005") + ")");
    // The tampered installer never ran: the hall refused it and said why.
    downloadTiles.selected = downloadTiles.indexOf("30006");
    showDownloadDetails(downloadGame("30006"));
    expect(seen("SetupProgress", "30006") == 0 &&
           /Problem: installation refused: the downloaded part 30006_0\.exe was refused: it does not match its checksum/.test(downloadInfo.text),
           "the tampered installer was refused before it ran, and the page says why: " + downloadInfo.text.split("\n").pop());
    say("downloads: the tampered installer was refused: " + downloadGame("30006").failed);
    // What the failed installation wrote is gone, so a second Install runs the installer again.
    expect(installGame("30004"), "Install tries Broken Setup again");
    return { until: function () { return seen("SetupEvent", "30004", 1) >= 2 || pcState("30004") == 6; }, timeoutMs: 60000,
             what: "the second installation of Broken Setup ended" };
  },
  function () {
    if (!hallWalks()) return;
    downloadTiles.selected = downloadTiles.indexOf("30004");
    showDownloadDetails(downloadGame("30004"));
    expect(pcState("30004") == 5 && seen("SetupEvent", "30004", 1) == 2 && seen("SetupEvent", "30004", 0) == 0 &&
           tileBadge("30004") == "Not installed - installation failed" && /Problem: installation failed/.test(downloadInfo.text),
           "a second Install of Broken Setup fails again and says so on the page, never installed (state " + pcState("30004") +
           ", " + tileBadge("30004") + ")");
    for (var id in BROKEN_GAMES) expect(deleteDownloadedGame(id) && tileBadge(id) == "Offered", "Delete removes " + BROKEN_GAMES[id]);
  }
], { needsContentServer: true });
