// The Downloads page: the PC and emulator games the maker offers (the "downloads" list of the
// server configuration script), each a tile of the PC game hall (PCGameLogic, `hall`) with its
// state as a badge and a progress bar while it downloads or installs. The buttons (and each
// tile's menu) act on the selected game: download, pause, continue, cancel, install, start,
// uninstall, delete, open folder. Everything shown comes from the hall's methods and events
// ("GameStatusChanged", "GameDownloadNotify", "GameDownloadComplete", "SetupProgress",
// "SetupEvent"); a failure is written in the page's status line and leaves the tile usable.
// A game's download percent is the whole game's: the hall reports each part on its own (its
// "GameDownloadNotify" names the part, "<name> - part<n>", for a game of several parts, and
// "downloadprogress" is the reported part's percent), so the page counts the parts in the game's
// information (GETGAMEINFO) and weighs each part's reported share equally.
// The scripted walk (walk_pchall.js) calls the same functions the buttons call.

var PC_HALL = 1000001, EMULATOR_HALL = 1000006;
var downloadTiles = host.control("downloads");
var downloadsStatus = host.control("downloadsStatus");
var downloadInfo = host.control("downloadInfo");
var downloadOffers = [];   // { id, hall } from the server configuration, in its order
var downloadGames = {};    // game id -> what the page knows of it (see downloadGame())
var downloadsOpened = false;  // a person (or the walk) opened the page: the hall knows the offers
var downloadsLastMessage = "";

// A page script may give main.js a function to run when its tab is opened.
var pageOpeners;
if (!pageOpeners) pageOpeners = {};
pageOpeners.downloads = openDownloadsPage;

// A field of a ZkData map the hall hands out (its "Map" gives the child, whose "Value" is the
// field); undefined when the map lacks it.
function zkValue(map, key) {
  try {
    return map && map.MapIsKeyExist(key) ? map.Map(key).Value : undefined;
  } catch (e) {
    return undefined;
  }
}

function downloadGame(id) {
  var game = downloadGames[id];
  if (!game) {
    game = downloadGames[id] = {
      id: id, hall: PC_HALL, name: "", added: false, state: 0, downloading: false, installing: false,
      progress: 0,       // the whole game's download percent, as the tile shows it
      partProgress: 0,   // the hall's "downloadprogress": the percent of the part it reported last
      partCount: 0,      // parts in the game's information (0: not known yet)
      partShares: {},    // part number (1-based) -> the largest share of it reported (0 to 1)
      progressSeen: [],  // scripted mode: every whole-game percent shown while the parts came in
      setupPercent: -1, partText: "", wantsEmulator: false, failed: "",
      shown: {}  // which kinds of badge the tile has shown ("downloading", "emulator", ...)
    };
  }
  return game;
}

function downloadsSay(text) {
  downloadsLastMessage = text;
  downloadsStatus.text = text;
  say("downloads: " + text);
}

function gameLabel(game) { return game.name || ((game.hall == EMULATOR_HALL ? "Emulator game " : "PC game ") + game.id); }

// The badge and the bar of one game, from its state (1 to 6) and flags; `kind` names the look.
function downloadBadge(game) {
  if (!game.added) return { kind: "offered", badge: "Offered", bar: -1 };
  switch (game.state) {
    case 1: return { kind: "information", badge: "Fetching its information", bar: -1 };
    case 2: return { kind: "ready", badge: "Ready to download", bar: -1 };
    case 3:
      return game.downloading ? { kind: "downloading", badge: "Downloading " + game.progress + "%", bar: game.progress }
                              : { kind: "paused", badge: "Paused at " + game.progress + "%", bar: game.progress };
    case 4:
      if (game.hall == EMULATOR_HALL && game.wantsEmulator) return { kind: "emulator", badge: "Downloaded; fetching its emulator", bar: -1 };
      return { kind: "downloaded", badge: "Downloaded, not installed", bar: -1 };
    case 5:
      if (game.hall == EMULATOR_HALL) return { kind: "rom", badge: "Copying its ROM to the emulator", bar: -1 };
      if (!game.installing && game.failed) return { kind: "setupfailed", badge: "Not installed", bar: -1 };
      return { kind: "installing", badge: "Installing " + Math.max(0, game.setupPercent) + "%", bar: Math.max(0, game.setupPercent) };
    case 6: return { kind: "installed", badge: "Installed, ready to start", bar: -1 };
  }
  return { kind: "unknown", badge: "Unknown state " + game.state, bar: -1 };
}

function showDownloadTile(game) {
  var look = downloadBadge(game);
  if (game.failed) look.badge += " - " + game.failed;
  if (game.partText && look.kind == "downloading") look.badge += " (" + game.partText + ")";
  game.shown[look.kind] = true;
  if (look.bar > 0) game.shown[look.kind + " bar"] = true;
  if (downloadTiles.indexOf(game.id) < 0) {
    downloadTiles.add(game.id, gameLabel(game), null, look.badge, look.bar);
  } else {
    downloadTiles.set(game.id, "name", gameLabel(game));
    downloadTiles.set(game.id, "badge", look.badge);
    downloadTiles.set(game.id, "progress", look.bar);
  }
  if (selectedDownload() == game.id) showDownloadDetails(game);
}

function selectedDownload() {
  var index = downloadTiles.selected;
  return index >= 0 ? downloadTiles.keyAt(index) : "";
}

// The right-hand text and which buttons make sense for the selected game.
function showDownloadDetails(game) {
  var look = downloadBadge(game);
  var lines = ["# " + gameLabel(game), "**" + (game.hall == EMULATOR_HALL ? "Emulator game" : "PC game") + "** " + game.id,
               "State: " + look.badge];
  if (game.partText) lines.push("Last download report: " + game.partText);
  if (game.failed) lines.push("Problem: " + game.failed);
  downloadInfo.text = lines.join("\n");
  var s = game.added ? game.state : 0;
  var enable = {
    dlDownload: s == 0 || s == 1 || s == 2 || (s == 3 && !game.downloading),
    dlPause: s == 3 && game.downloading,
    dlCancel: s == 3 || (s == 4 && !(game.hall == EMULATOR_HALL && game.wantsEmulator)),
    dlInstall: s == 4 || (s == 5 && !game.installing),
    dlCancelInstall: s == 5 && game.hall == PC_HALL,
    dlStart: s >= 2,
    dlUninstall: s == 6,
    dlDelete: game.added,
    dlFolder: s == 6
  };
  for (var id in enable) host.control(id).enabled = enable[id];
}

// Refreshes a game from GETGAMESTATUS; false when the hall does not know it.
function readDownloadStatus(game) {
  var status = hall ? host.call(hall, "GETGAMESTATUS", game.id) : null;
  if (host.lastHr != 0 || !status) {
    game.added = false;
    game.state = 0;
    return false;
  }
  takeDownloadStatus(game, status);
  return true;
}

function takeDownloadStatus(game, status) {
  var state = zkValue(status, "state");
  game.added = true;
  if (typeof state == "number") game.state = state;
  game.downloading = !!zkValue(status, "downloadstate");
  game.installing = !!zkValue(status, "setupstate");
  var progress = zkValue(status, "downloadprogress");
  if (typeof progress == "number") game.partProgress = progress;
  game.progress = wholeDownloadProgress(game);
  var name = zkValue(status, "gamename");
  if (name) game.name = String(name);
  game.problem = String(zkValue(status, "problem") || "");
  if (game.state != 5) game.setupPercent = -1;
  if (game.state >= 5) game.wantsEmulator = false;
}

// The number of downloadable parts in the game's information: the entries of its "clients" and
// "patches" lists that carry a "fileUrl" (the hall downloads exactly those); 0 when unknown.
function downloadPartCount(game) {
  if (game.partCount > 0 || !hall || !game.added) return game.partCount;
  var info = host.call(hall, "GETGAMEINFO", game.id);
  if (host.lastHr != 0 || !info) return 0;
  var element, n = 0;
  try { element = info["game" + game.id]; } catch (e) { element = null; }
  if (!element) return 0;
  var lists = ["clients", "patches"];
  for (var i = 0; i < lists.length; i++) {
    var list;
    try { list = element[lists[i]]; } catch (e) { list = null; }
    if (!list || typeof list != "object") continue;
    for (var key in list) {
      if (/@$/.test(key)) continue;  // an entry element's attributes
      var entry = list[key];
      try { if (entry && typeof entry == "object" && entry.fileUrl) n++; } catch (e) {}
    }
  }
  game.partCount = n;
  return n;
}

// The whole game's download percent. A game of one part: the hall's own percent. A game of
// several: each part counts for an equal share, by what its reports showed (a part not reported
// yet counts as nothing); as a part's share only grows, the percent never goes back when the
// next part starts.
function wholeDownloadProgress(game) {
  if (game.state >= 4) return 100;
  var parts = downloadPartCount(game);
  if (parts <= 1) return game.partProgress;
  var sum = 0;
  for (var n in game.partShares) if (Number(n) <= parts) sum += game.partShares[n];
  return Math.min(100, Math.floor(sum * 100 / parts));
}

// ---- what the buttons and the tile menu do (the walk calls these too) -----------------------

// Opening the page: the hall is told about every offered game, so that it fetches each one's
// information (or resumes it from its record, when an earlier run had it).
function openDownloadsPage() {
  downloadsOpened = true;
  if (!hall) { downloadsSay("The PC game hall (PCGameLogic) is not available: downloads cannot run."); return; }
  if (!downloadOffers.length) { downloadsSay("No downloads are offered yet: the maker's servers have not answered."); return; }
  var added = 0;
  for (var i = 0; i < downloadOffers.length; i++) {
    var game = downloadGame(downloadOffers[i].id);
    game.hall = downloadOffers[i].hall;
    if (!readDownloadStatus(game)) {
      var answer = invoke(hall, "PCGameLogic", "ONLUMORAADDGAME", { id: game.id, hallid: game.hall });
      if (answer.hr == 0 && answer.result == -1) added++;
      readDownloadStatus(game);
    }
    showDownloadTile(game);
  }
  downloadsSay(downloadOffers.length + " games offered" + (added ? "; asking the servers about " + added + " of them" : ""));
}

// Download (also: continue a paused download, fetch missing information again, or redo
// the download of a game that was taken back).
function startDownload(id) {
  var game = downloadGame(id);
  if (!hall) return false;
  if (!game.added && !readDownloadStatus(game)) {
    var answer = invoke(hall, "PCGameLogic", "ONLUMORAADDGAME", { id: id, hallid: game.hall });
    if (answer.hr != 0) { downloadsSay("The hall refused " + gameLabel(game) + " (" + hex(answer.hr) + ")."); return false; }
    readDownloadStatus(game);
  }
  game.failed = "";
  var method = game.state == 3 ? "CONTINUEDOWNLOADGAME" : "CREATEDOWNLOADGAME";
  var ok = invoke(hall, "PCGameLogic", method, id).result == -1;
  if (game.hall == EMULATOR_HALL) game.wantsEmulator = true;
  readDownloadStatus(game);
  downloadsSay(ok ? (game.state == 1 ? "Fetching the information of " + gameLabel(game) + " first; its download follows."
                                     : "Downloading " + gameLabel(game) + ".")
                  : "The hall does not know " + gameLabel(game) + ".");
  showDownloadTile(game);
  return ok;
}

function pauseDownload(id) {
  var game = downloadGame(id);
  var ok = hall && invoke(hall, "PCGameLogic", "PAUSEDOWNLOADGAME", id).result == -1;
  readDownloadStatus(game);
  downloadsSay(ok ? "Paused " + gameLabel(game) + " at " + game.progress + "%; Download continues it." : "Nothing to pause.");
  showDownloadTile(game);
  return ok;
}

// Cancel: the download stops and its state goes back to "ready to download" (parts that were
// complete stay, a later download resumes from them).
function cancelDownload(id) {
  var game = downloadGame(id);
  var ok = hall && invoke(hall, "PCGameLogic", "DELETEDOWNLOADGAME", id).result == -1;
  game.wantsEmulator = false;
  readDownloadStatus(game);
  downloadsSay(ok ? "Cancelled the download of " + gameLabel(game) + "." : "Nothing to cancel.");
  showDownloadTile(game);
  return ok;
}

function installGame(id) {
  var game = downloadGame(id);
  game.failed = "";
  if (game.hall == EMULATOR_HALL) game.wantsEmulator = true;
  var ok = hall && invoke(hall, "PCGameLogic", "SETUPGAME", id).result == -1;
  readDownloadStatus(game);
  downloadsSay(ok ? (game.hall == EMULATOR_HALL ? "Preparing the emulator of " : "Installing ") + gameLabel(game) + "."
                  : "The hall does not know " + gameLabel(game) + ".");
  showDownloadTile(game);
  return ok;
}

function cancelInstall(id) {
  var game = downloadGame(id);
  var ok = hall && invoke(hall, "PCGameLogic", "CANCELSETUPGAME", id).result == -1;
  readDownloadStatus(game);
  downloadsSay(ok ? "Cancelled the installation of " + gameLabel(game) + "; its downloaded parts are kept." : "Nothing to cancel.");
  showDownloadTile(game);
  return ok;
}

// Start: an installed game starts at once; one that is not installed yet is downloaded and
// installed first and then starts (the hall does that when asked to start it).
function startDownloadedGame(id) {
  var game = downloadGame(id);
  if (!hall) return false;
  readDownloadStatus(game);
  if (!game.added) { downloadsSay(gameLabel(game) + " is not in the hall yet: download it first."); return false; }
  game.failed = "";
  var ok = invoke(hall, "PCGameLogic", "STARTGAME", "-gameid " + id).result == -1;
  if (game.hall == EMULATOR_HALL && game.state < 6) game.wantsEmulator = true;
  readDownloadStatus(game);
  if (!ok && game.added && game.state == 6) {
    game.failed = "it would not start";
    downloadsSay(gameLabel(game) + " would not start: its program is missing or cannot run. Uninstall and install it again, or delete it.");
  } else if (!ok) downloadsSay("The hall does not know " + gameLabel(game) + ": it cannot start.");
  else if (game.state == 6) downloadsSay("Starting " + gameLabel(game) + ".");
  else downloadsSay(gameLabel(game) + " starts once it is downloaded and installed.");
  showDownloadTile(game);
  return ok;
}

// Uninstall: the installed files go, the downloaded parts stay (state "downloaded").
function uninstallGame(id) {
  var game = downloadGame(id);
  game.failed = "";
  var ok = hall && invoke(hall, "PCGameLogic", "UNINSTALLGAMETODOWNLOADEDSTATE", id).result == -1;
  readDownloadStatus(game);
  downloadsSay(ok ? "Uninstalling " + gameLabel(game) + "; its downloaded parts are kept." : "The hall does not know " + gameLabel(game) + ".");
  showDownloadTile(game);
  return ok;
}

// Delete: the hall forgets the game and removes its downloads and installation; the offer stays.
function deleteDownloadedGame(id) {
  var game = downloadGame(id);
  if (!hall) return false;
  invoke(hall, "PCGameLogic", "DELETEGAME", id, true);
  var gone = !readDownloadStatus(game);
  game.failed = "";
  game.partText = "";
  if (gone) {  // its parts went with it: a new download starts from nothing
    game.partShares = {};
    game.partCount = 0;
    game.progressSeen = [];
    game.progress = game.partProgress = 0;
  }
  game.wantsEmulator = false;
  downloadsSay(gone ? "Deleted " + gameLabel(game) + " with its files." : "The hall kept " + gameLabel(game) + ".");
  showDownloadTile(game);
  return gone;
}

function openDownloadFolder(id) {
  var game = downloadGame(id);
  var ok = hall && invoke(hall, "PCGameLogic", "OPENGAMEPATH", id).result == -1;
  downloadsSay(ok ? "Opened the folder of " + gameLabel(game) + "." : "No installed files of " + gameLabel(game) + " to show.");
  return ok;
}

// ---- the hall's events ----------------------------------------------------------------------

var SETUP_RESULTS = ["installed", "installation failed", "uninstalled", "uninstallation failed"];

function onDownloadsEvent(source, event, param1, param2) {
  if (source == "LumoraCore" && event == "ServerCfg") { takeDownloadOffers(String(param1)); return; }
  if (source != "PCGameLogic") return;
  var game;
  if (event == "GameStatusChanged") {
    game = downloadGame(String(param1));
    takeDownloadStatus(game, param2);
    showDownloadTile(game);
  } else if (event == "GameDownloadNotify" || event == "GameDownloadComplete") {
    game = downloadGame(String(zkValue(param1, "gameid")));
    var size = zkValue(param1, "filesize"), done = zkValue(param1, "completesize");
    var part = String(zkValue(param1, "gamename") || "");
    var partNo = /- part(\d+)$/.exec(part);
    var status = zkValue(param1, "status");
    if (event == "GameDownloadComplete") {
      game.partText = "";
      downloadsSay("Downloaded " + gameLabel(game) + (game.hall == PC_HALL ? "; installing it." : "."));
    } else if (status == 1) {
      var partIndex = partNo ? Number(partNo[1]) : 1;
      if (size > 0) {
        var share = Math.min(1, done / size);
        if (!(game.partShares[partIndex] >= share)) game.partShares[partIndex] = share;
        if (!partNo) game.partProgress = Math.floor(share * 100);
      }
      game.progress = wholeDownloadProgress(game);
      if (host.scripted) game.progressSeen.push(game.progress);  // for the walk's check
      game.partText = (partNo ? "part " + partNo[1] + ": " : "") + sizeText(done) + " of " +
                      zkValue(param1, "filesize_str") + " at " + zkValue(param1, "speed");
    } else {
      // A part the engine gave up on: the game's download is paused (outside this event, which
      // comes from inside the engine), so that Download tries the missing parts again.
      game.failed = "the download " + (partNo ? "of part " + partNo[1] + " " : "") + "failed";
      downloadsSay("The download of " + gameLabel(game) + " failed; the parts already downloaded are kept. " +
                   "Press Download to try again.");
      host.setTimeout(function () { pauseAfterFailure(game); }, 0);
    }
    showDownloadTile(game);
  } else if (event == "SetupProgress") {
    game = downloadGame(String(param1));
    game.setupPercent = Number(param2);
    showDownloadTile(game);
  } else if (event == "SetupEvent") {
    game = downloadGame(String(param1));
    var code = Number(param2);
    readDownloadStatus(game);
    if (code == 1 && game.problem) {
      // The hall did not run the installer: it or a part is not trusted, and the status says why.
      game.failed = "installation refused: " + game.problem;
      downloadsSay("The installation of " + gameLabel(game) + " was refused: " + game.problem + ".");
    } else if (code == 1 || code == 3) {
      game.failed = SETUP_RESULTS[code];
      downloadsSay("The " + (code == 1 ? "installation" : "uninstallation") + " of " + gameLabel(game) +
                   " failed; its downloaded parts are kept" + (code == 1 ? ": Install tries again, Delete removes it." : "."));
    } else {
      game.failed = "";
      downloadsSay(gameLabel(game) + ": " + (SETUP_RESULTS[code] || "setup result " + code) + ".");
    }
    showDownloadTile(game);
  }
}
addEventListener(onDownloadsEvent);

function pauseAfterFailure(game) {
  if (!hall || !readDownloadStatus(game) || game.state != 3 || !game.downloading) return;
  invoke(hall, "PCGameLogic", "PAUSEDOWNLOADGAME", game.id);
  readDownloadStatus(game);
  showDownloadTile(game);
}

// "%.0fB", "%.0fK" or "%.1fM", as the hall writes sizes.
function sizeText(v) {
  v = Number(v) || 0;
  if (v < 1024) return v.toFixed(0) + "B";
  if (v < 1048576) return (v / 1024).toFixed(0) + "K";
  return (v / 1048576).toFixed(1) + "M";
}

// The server configuration names the offered games as "downloads" ("hall:id,hall:id"); it is
// read as text, never run.
function takeDownloadOffers(script) {
  var list = /downloads\s*:\s*"([0-9:,\s]*)"/.exec(script);
  if (!list) { downloadsSay("The maker's servers offer no downloads."); return; }
  var entries = list[1].split(",");
  downloadOffers = [];
  for (var i = 0; i < entries.length; i++) {
    var m = /^\s*(\d+):(\d+)\s*$/.exec(entries[i]);
    if (!m || (Number(m[1]) != PC_HALL && Number(m[1]) != EMULATOR_HALL)) continue;
    downloadOffers.push({ hall: Number(m[1]), id: m[2] });
    var game = downloadGame(m[2]);
    game.hall = Number(m[1]);
    showDownloadTile(game);
  }
  if (downloadsOpened) openDownloadsPage();
  else downloadsSay(downloadOffers.length + " games offered by the maker's servers.");
}

// ---- the controls ---------------------------------------------------------------------------

function onSelectedDownload(action) {
  return function () {
    var id = selectedDownload();
    if (!id) { downloadsSay("Select a game first."); return; }
    action(id);
  };
}

var DOWNLOAD_ACTIONS = [
  ["dlDownload", "download", "Download", startDownload],
  ["dlPause", "pause", "Pause", pauseDownload],
  ["dlCancel", "cancel", "Cancel download", cancelDownload],
  ["dlInstall", "install", "Install", installGame],
  ["dlCancelInstall", "cancelinstall", "Cancel installation", cancelInstall],
  ["dlStart", "start", "Start", startDownloadedGame],
  ["dlUninstall", "uninstall", "Uninstall", uninstallGame],
  ["dlDelete", "delete", "Delete with files", deleteDownloadedGame],
  ["dlFolder", "folder", "Open folder", openDownloadFolder]
];
for (var da = 0; da < DOWNLOAD_ACTIONS.length; da++) {
  host.control(DOWNLOAD_ACTIONS[da][0]).onclick = onSelectedDownload(DOWNLOAD_ACTIONS[da][3]);
  host.control(DOWNLOAD_ACTIONS[da][0]).enabled = false;
  downloadTiles.addMenuItem(DOWNLOAD_ACTIONS[da][1], DOWNLOAD_ACTIONS[da][2]);
}
downloadTiles.onmenu = function (command, id) {
  for (var i = 0; i < DOWNLOAD_ACTIONS.length; i++) if (DOWNLOAD_ACTIONS[i][1] == command) DOWNLOAD_ACTIONS[i][3](id);
};
downloadTiles.onselect = function (index, id) { showDownloadDetails(downloadGame(id)); };
downloadTiles.onactivate = function (index, id) {
  var game = downloadGame(id);
  if (game.added && game.state == 6) startDownloadedGame(id); else startDownload(id);
};
