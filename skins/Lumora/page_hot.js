// The "Hot games" page of the main window: one button per category of the servers' hot lists
// (their names come with the server configuration, ServerCfg's hotCategories), the hot games of
// the chosen category as tiles with their icons (AddHotGame, IconDownloadComplete), what is known
// of the selected game, and "Add to library" (ADDGAME: the game then shows on the Library page).
// A game tile dragged out of the list becomes the core's game item drag (ONDRAGGAMEITEM): where
// it is dropped it leaves a shortcut that starts the game through the box. The walk
// (walk_extras.js) drives the page through the functions named hotPage*.

var hotPage = {
  tiles: host.control("hotGames"),
  status: host.control("hotStatus"),
  info: host.control("hotInfo"),
  buttons: {},       // category -> its button
  names: {},         // category -> its name
  order: [],         // categories in button order
  current: 0,        // the category shown; 0 before the first
  started: false,    // STARTGETHOTGAME was called
  games: {},         // game id -> { name, hallid, game_type, score } of the category shown
  count: 0,          // games of the category shown
  icons: {},         // game id -> icon file, from IconDownloadComplete
  infoId: "",        // the game whose information the page shows
  loadToken: 0       // which load a late "nothing arrived" check belongs to
};

function hotPageCategoryName(n) { return hotPage.names[n] || "Category " + n; }

function hotPageSay(text) {
  hotPage.status.text = text;
  say("  hot games page: " + text);
}

// One button per category, left to right above the tiles; a category named again keeps its button.
function hotPageAddCategory(n, name) {
  if (name) hotPage.names[n] = name;
  var button = hotPage.buttons[n];
  if (!button) {
    var x = 12 + hotPage.order.length * 116;
    button = host.addButton(hotPageCategoryName(n), x, 36, 110, 28, function () { hotPageShowCategory(n); });
    button.page = "hot";
    hotPage.buttons[n] = button;
    hotPage.order.push(n);
  }
  button.text = (n == hotPage.current ? "\u00bb " : "") + hotPageCategoryName(n);
}

// The server configuration names the categories: hotCategories: "1=Name;2=Other name".
function hotPageReadCategories(configText) {
  var m = /hotCategories\s*:\s*"([^"]*)"/.exec(configText);
  if (!m) return 0;
  var found = 0;
  var parts = m[1].split(";");
  for (var i = 0; i < parts.length && hotPage.order.length < 6; i++) {
    var pair = /^\s*(\d{1,9})\s*=\s*(.*\S)\s*$/.exec(parts[i]);
    if (!pair) continue;
    hotPageAddCategory(Number(pair[1]), pair[2]);
    found++;
  }
  return found;
}

// Shows category n: its tiles go, and the core fetches its list (STARTGETHOTGAME the first
// time for the core's first category, CHANGEHOTGAMECLS otherwise).
function hotPageShowCategory(n) {
  if (!core) {
    hotPageSay("The game box core is not running: there are no hot games.");
    return false;
  }
  var before = hotPage.current;
  hotPage.current = n;
  if (before && hotPage.buttons[before]) hotPage.buttons[before].text = hotPageCategoryName(before);
  hotPageAddCategory(n);
  hotPage.tiles.clear();
  hotPage.games = {};
  hotPage.count = 0;
  hotPage.infoId = "";
  hotPage.info.text = "Select a hot game to see it. Drag a game out of the list to leave its shortcut where you drop it.";
  var hr;
  if (!hotPage.started && n == 1) {
    hotPage.started = true;
    hr = invoke(core, "LumoraCore", "STARTGETHOTGAME").hr;
  } else {
    hr = invoke(core, "LumoraCore", "CHANGEHOTGAMECLS", n).hr;
  }
  if (hr != 0) {
    hotPageSay("The hot games of " + hotPageCategoryName(n) + " cannot be fetched (the box answered " + hex(hr) + ").");
    return false;
  }
  hotPageSay("Loading the hot games of " + hotPageCategoryName(n) + "...");
  var token = ++hotPage.loadToken;
  host.setTimeout(function () {
    if (token == hotPage.loadToken && hotPage.count == 0)
      hotPageSay("No hot games arrived for " + hotPageCategoryName(n) + ": the servers did not answer. Choose the category again to retry.");
  }, 15000);
  return true;
}

function hotPageBadge(g) {
  var hall = Number(g.hallid);
  return (hall ? hallName(hall) : "no hall") + (g.score ? " \u00b7 " + g.score : "");
}

function hotPageOnGame(game) {
  var id = String(game.gameid);
  if (!id || id == "undefined") return;
  var g = { name: game.name === undefined ? id : String(game.name), hallid: game.hallid === undefined ? "" : String(game.hallid),
            game_type: game.game_type === undefined ? "" : String(game.game_type),
            score: game.score === undefined ? "" : String(game.score) };
  if (hotPage.games[id] === undefined) hotPage.count++;
  hotPage.games[id] = g;
  if (hotPage.tiles.indexOf(id) < 0) hotPage.tiles.add(id, g.name, hotPage.icons[id] || null, hotPageBadge(g));
  else {
    hotPage.tiles.set(id, "name", g.name);
    hotPage.tiles.set(id, "badge", hotPageBadge(g));
  }
  hotPage.status.text = hotPage.count + " hot games in " + hotPageCategoryName(hotPage.current);
}

function hotPageShowInfo(id) {
  var g = hotPage.games[id];
  if (!g) return;
  hotPage.infoId = id;
  var lines = ["# " + g.name, "**" + (Number(g.hallid) ? hallName(Number(g.hallid)) : "No hall") + "**, game " + id];
  if (g.score) lines.push("Score: " + g.score);
  lines.push(games.indexOf(id) >= 0 ? "In your library." : "Not in your library yet: [add it](add:" + id + ").");
  hotPage.info.text = lines.join("\n");
}

function hotPageSelected() {
  var index = hotPage.tiles.selected;
  return index >= 0 ? String(hotPage.tiles.keyAt(index)) : "";
}

// Adds a hot game to the library (ADDGAME); returns true when it is there afterwards.
function hotPageAddToLibrary(id) {
  var g = hotPage.games[id];
  if (!g) {
    hotPageSay("Select a hot game first.");
    return false;
  }
  var hall = Number(g.hallid);
  if (!hall) {
    hotPageSay(g.name + " names no hall the box knows, so it cannot go into the library.");
    return false;
  }
  if (games.indexOf(id) >= 0) {
    hotPageSay(g.name + " is already in your library.");
    return true;
  }
  var hr = core ? invoke(core, "LumoraCore", "ADDGAME", { HallID: hall, GameID: id, name: g.name }).hr : -1;
  var added = hr == 0 && games.indexOf(id) >= 0;
  hotPageSay(added ? g.name + " was added to your library." :
             g.name + " could not be added to the library" + (hr == 0 ? "." : " (the box answered " + hex(hr) + ")."));
  hotPageShowInfo(id);
  return added;
}

// Drags a hot game out of the window (ONDRAGGAMEITEM, a modal drag while the button is held);
// returns the call's HRESULT.
function hotPageDragGame(id) {
  var g = hotPage.games[id];
  if (!g || !core) return -1;
  var item = { _hallid: String(Number(g.hallid) || 0), _name: g.name, _iconfile: hotPage.icons[id] || "" };
  var hr = invoke(core, "LumoraCore", "ONDRAGGAMEITEM", id, item).hr;
  hotPageSay(hr == 0 ? "Dragged " + g.name + ": where it was dropped, its shortcut starts it through the box." :
             g.name + " cannot be dragged out (the box answered " + hex(hr) + ").");
  return hr;
}

addEventListener(function (source, event, param1, param2) {
  if (source != "LumoraCore") return;
  if (event == "AddHotGame" && param1) {
    hotPageOnGame(param1);
  } else if (event == "IconDownloadComplete" && param2) {
    var id = String(param2.gameid);
    hotPage.icons[id] = String(param2.file);
    if (hotPage.tiles.indexOf(id) >= 0 && !hotPage.tiles.set(id, "icon", hotPage.icons[id]))
      say("  the hot game icon of " + id + " cannot be shown: " + hotPage.tiles.error);
  } else if (event == "ServerCfg") {
    hotPageReadCategories(String(param1));
  } else if (event == "AddGame" && param1 && hotPage.infoId && String(param1.id) == hotPage.infoId) {
    // The game whose information the page shows entered the library: say so there.
    hotPageShowInfo(String(param1.id));
  }
}, ["AddHotGame", "IconDownloadComplete", "ServerCfg", "AddGame"]);

hotPage.tiles.onselect = function (index, key) { hotPageShowInfo(String(key)); };
hotPage.tiles.onactivate = function (index, key) { hotPageAddToLibrary(String(key)); };
hotPage.tiles.addMenuItem("add", "Add to library");
hotPage.tiles.onmenu = function (command, key) { if (command == "add") hotPageAddToLibrary(String(key)); };
host.control("hotAdd").onclick = function () { hotPageAddToLibrary(hotPageSelected()); };
hotPage.info.onlink = function (target) {
  if (String(target).indexOf("add:") == 0) hotPageAddToLibrary(String(target).substring(4));
};
try {
  // A tile dragged out of the list: the engine offers it where it can.
  hotPage.tiles.ondragout = function (index, key) { hotPageDragGame(String(key)); };
} catch (e) {
  say("  hot games page: this engine offers no drag out of a tile list");
}
hotPageAddCategory(1);  // the core's first category, until the server configuration names them

// The first showing of the page fetches the first category.
host.setInterval(function () {
  if (host.page == "hot" && core && !hotPage.current) hotPageShowCategory(hotPage.order[0]);
}, 500);
