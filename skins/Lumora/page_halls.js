// The "Halls" page of the main window: the halls of the install's hall list as tiles (name, and
// a badge saying whether the hall program is installed and whether it runs), a Start button
// (double click does the same), the installation offer the core makes when a hall program is
// missing (ConfirmInstallHallFile) with Install / Not now, and every step of an installation
// (GameHallDownloadStatus) in the steps list, the hall's tile bar and the status line. Failures
// (a failed download, an installer that cannot run, a hall at its limit) are said in plain words
// on the page. The walk (walk_halls.js) drives the page through the functions named hallsPage*.

var HALL_START_RESULTS = {
  0: "started",
  1: "the game's own window was brought to the front",
  2: "already runs as many games as it allows",
  3: "was already running and was brought to the front",
  6: "is not installed"
};

var hallsPage = {
  list: host.control("hallList"),
  status: host.control("hallsStatus"),
  info: host.control("hallInfo"),
  steps: host.control("hallSteps"),
  offerText: host.control("hallOffer"),
  offerInstall: host.control("hallOfferInstall"),
  offerDecline: host.control("hallOfferDecline"),
  startButton: host.control("hallStart"),
  halls: [],          // { id, name, desc, path, downurl, limit, logincheck, installed, run } in list order
  loaded: false,
  offer: null,        // the ConfirmInstallHallFile object waiting for the person's answer
  installing: null,   // the hall being installed: { id, name }
  installedOnce: {},  // hall id -> true once its installer has run in this session
  lastQuarter: -1,    // the last quarter of the download progress put in the steps list
  shownIn: {}         // hall id -> command line of the last StartGame (halls the box shows itself)
};

// The install's folders, from where the skin package lies (<install>\Skin\Lumora.fsp).
function hallsPageInstallFolder() {
  var skin = String(host.skinPath);
  var skinFolder = skin.substring(0, skin.lastIndexOf("\\"));
  return skinFolder.substring(0, skinFolder.lastIndexOf("\\"));
}

// The hall list the core reads ("Config\Hall\HallList.xml" of the install), as a list of halls;
// empty when there is none.
function hallsPageReadList() {
  var halls = [];
  var file = hallsPageInstallFolder() + "\\Config\\Hall\\HallList.xml";
  var fso = new ActiveXObject("Scripting.FileSystemObject");
  if (!fso.FileExists(file)) return halls;
  var stream = fso.OpenTextFile(file, 1);
  var text = stream.AtEndOfStream ? "" : stream.ReadAll();
  stream.Close();
  var field = function (body, name) {
    var m = new RegExp("<" + name + ">([^<]*)</" + name + ">").exec(body);
    return m ? m[1].replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, "\"").replace(/&amp;/g, "&") : "";
  };
  var re = /<hall\s+id="(-?\d+)"\s*>([\s\S]*?)<\/hall>/g;
  var m;
  while ((m = re.exec(text)) !== null) {
    var id = Number(m[1]);
    var seen = false;
    for (var i = 0; i < halls.length; i++) if (halls[i].id == id) seen = true;
    if (seen) continue;  // as the core: a later duplicate id does not replace the first
    halls.push({ id: id, name: field(m[2], "hallname"), desc: field(m[2], "desc"), path: field(m[2], "path"),
                 downurl: field(m[2], "downurl"), limit: Number(field(m[2], "limit")) || 1,
                 logincheck: Number(field(m[2], "logincheck")) || 0, installed: false, run: "", startedAt: 0 });
  }
  return halls;
}

function hallsPageFind(id) {
  for (var i = 0; i < hallsPage.halls.length; i++) if (hallsPage.halls[i].id == id) return hallsPage.halls[i];
  return null;
}

function hallsPageNameOf(id) {
  var h = hallsPageFind(id);
  return h && h.name ? h.name : "hall " + id;
}

// Whether the hall's program is where the core looks for it (the program folder and `path`).
function hallsPageIsInstalled(h) {
  if (!h.path || /(^|[\\\/])\.\.([\\\/]|$)|:/.test(h.path)) return false;
  var fso = new ActiveXObject("Scripting.FileSystemObject");
  return fso.FileExists(hallsPageInstallFolder() + "\\Program\\" + h.path);
}

// The tile's badge: installed or not, and what is known of its run.
function hallsPageBadge(h) {
  if (hallsPage.installing && hallsPage.installing.id == h.id) return "installing";
  var text = h.installed ? "installed" : "not installed";
  if (h.run) text += " \u00b7 " + h.run;
  return text;
}

function hallsPageShowTile(h) {
  if (hallsPage.list.indexOf(String(h.id)) < 0) hallsPage.list.add(String(h.id), h.name || ("Hall " + h.id), null, hallsPageBadge(h));
  else hallsPage.list.set(String(h.id), "badge", hallsPageBadge(h));
}

function hallsPageSay(text) {
  hallsPage.status.text = text;
  say("  halls page: " + text);
}

function hallsPageStep(text) {
  hallsPage.steps.add(text);
  hallsPage.steps.selected = hallsPage.steps.count - 1;  // keeps the newest step in view
}

// Reads the hall list (again) and shows every hall.
function hallsPageLoad() {
  var halls = [];
  try {
    halls = hallsPageReadList();
  } catch (e) {
    hallsPageSay("The hall list cannot be read: " + e.message);
  }
  var old = {};
  for (var i = 0; i < hallsPage.halls.length; i++) old[hallsPage.halls[i].id] = hallsPage.halls[i].run;
  hallsPage.halls = halls;
  hallsPage.loaded = true;
  for (var j = 0; j < halls.length; j++) {
    halls[j].installed = hallsPageIsInstalled(halls[j]);
    halls[j].run = old[halls[j].id] || "";
    hallsPageShowTile(halls[j]);
  }
  if (!halls.length) hallsPageSay("This installation has no hall list (Config\\Hall\\HallList.xml): there are no halls to start.");
  else if (hallsPage.status.text == "The halls of this installation.") hallsPageSay(halls.length + " halls in the hall list.");
  hallsPageRefreshRuns();
  return halls.length;
}

// What runs: the core names the first running hall that blocks logging out (CANLOGOUT); a flash
// game window of our own flash skin means the flash hall runs. A hall seen running and then no
// longer is shown as closed; a start not seen within a while is taken back. Other halls keep
// their last start's word.
function hallsPageRefreshRuns() {
  if (!core || !hallsPage.halls.length) return;
  var running = String(host.call(core, "CANLOGOUT"));
  var flashOpen = !!host.findWindow("Qorvin flash game");
  var now = new Date().getTime();
  for (var i = 0; i < hallsPage.halls.length; i++) {
    var h = hallsPage.halls[i];
    var before = h.run;
    var seen = h.logincheck ? running !== "" && running == h.name
             : /(^|\\)QorvinPlay\.exe$/i.test(h.path) ? flashOpen : null;
    if (seen === true) h.run = "running";
    else if (seen === false && (h.run == "running" || (h.run == "started" && now - h.startedAt > 20000))) h.run = "";
    if (h.run != before) hallsPageShowTile(h);
  }
}

function hallsPageShowInfo(id) {
  var h = hallsPageFind(id);
  if (!h) return;
  var lines = ["# " + (h.name || "Hall " + h.id), "**Hall " + h.id + "**" + (h.desc ? ": " + h.desc : ""),
               "Program: " + (h.path || "(none)") + (h.installed ? " (installed)" : " (not installed)"),
               "At most " + h.limit + (h.limit == 1 ? " process" : " processes") + " at once"];
  if (!h.installed) lines.push(h.downurl ? "Start it to install it from the servers." : "The hall list names no download for it.");
  hallsPage.info.text = lines.join("\n");
  hallsPage.startButton.text = h.installed ? "Start" : "Install and start";
}

function hallsPageSelected() {
  var index = hallsPage.list.selected;
  return index >= 0 ? Number(hallsPage.list.keyAt(index)) : 0;
}

// Starts a hall the way the box starts one (STARTGAME); returns the start result, or -1 when
// the core refused the call. A missing hall program brings the installation offer.
function hallsPageStart(id, commandLine) {
  var h = hallsPageFind(id);
  if (!core) {
    hallsPageSay("The game box core is not running: no hall can be started.");
    return -1;
  }
  delete hallsPage.shownIn[id];  // a ".dll" hall answers with StartGame during the call
  var call = invoke(core, "LumoraCore", "STARTGAME", id, commandLine || "");
  var name = hallsPageNameOf(id);
  if (call.hr != 0) {
    hallsPageSay(name + " could not be started (the box answered " + hex(call.hr) + ").");
    return -1;
  }
  var result = Number(call.result);
  if (h) {
    if (result == 0) h.run = hallsPage.shownIn[id] === undefined ? "started" : "opened in the box";
    h.startedAt = new Date().getTime();
    if (result == 1 || result == 3) h.run = "running";
    if (result == 2) h.run = "at its limit";
    if (result == 6) h.installed = false;
    hallsPageShowTile(h);
  }
  if (result == 6) {
    if (!hallsPage.offer) hallsPageSay(name + " is not installed.");
  } else if (hallsPage.shownIn[id] !== undefined && result == 0) {
    hallsPageSay(name + " is a hall the box shows itself (StartGame): " + hallsPage.shownIn[id]);
  } else if (result == 2) {
    hallsPageSay(name + " already runs as many games as it allows (" + (h ? h.limit : 1) + "). Close one of them first.");
  } else {
    hallsPageSay(name + " " + (HALL_START_RESULTS[result] || "answered " + result) + ".");
  }
  hallsPageRefreshRuns();
  return result;
}

function hallsPageStartSelected() {
  var id = hallsPageSelected();
  if (!id) {
    hallsPageSay("Select a hall first.");
    return -1;
  }
  return hallsPageStart(id, "");
}

function hallsPageShowOffer(offer) {
  hallsPage.offer = offer;
  // A closed offer's controls belong to no page that is ever shown, so that showing the Halls
  // page does not bring them back.
  var page = offer ? "halls" : "halls (no offer)";
  hallsPage.offerText.page = page;
  hallsPage.offerInstall.page = page;
  hallsPage.offerDecline.page = page;
  if (!offer) return;
  var name = String(offer.HallName || hallsPageNameOf(offer.HallID));
  hallsPage.offerText.text = "# Install " + name + "?\n" +
      (hallsPage.installedOnce[offer.HallID] ? "**Its installer has already run, but the hall program is still missing.** " : "") +
      "The hall program is not installed. The box downloads its installer, runs it and then starts the hall.";
  hallsPageSay(name + " is not installed: the box offers to install it.");
}

// The person accepted the offer: the core downloads and runs the installer (INSTALLGAMEHALLFILE).
// Returns true when the installation was asked for.
function hallsPageAcceptOffer() {
  var offer = hallsPage.offer;
  if (!offer || !core) return false;
  if (hallsPage.installing) {
    hallsPageSay("The installation of " + hallsPage.installing.name + " is still running: wait for it to finish.");
    return false;
  }
  var id = Number(offer.HallID);
  var name = String(offer.HallName || hallsPageNameOf(id));
  hallsPageShowOffer(null);
  hallsPage.installing = { id: id, name: name };
  hallsPage.lastQuarter = -1;
  hallsPage.steps.clear();
  var h = hallsPageFind(id);
  if (h) hallsPageShowTile(h);
  var hr = invoke(core, "LumoraCore", "INSTALLGAMEHALLFILE", offer).hr;
  if (hr != 0) {
    hallsPage.installing = null;
    hallsPageSay("The installation of " + name + " could not be started (the box answered " + hex(hr) + ").");
    if (h) hallsPageShowTile(h);
    return false;
  }
  if (hallsPage.installing && hallsPage.steps.count == 0) {
    // No step came back: the core knows no download for that hall.
    hallsPage.installing = null;
    hallsPageSay("The box could not begin to install " + name + ": the hall list gives it no download.");
    if (h) hallsPageShowTile(h);
    return false;
  }
  return true;
}

function hallsPageDeclineOffer() {
  var offer = hallsPage.offer;
  hallsPageShowOffer(null);
  if (offer) hallsPageSay(String(offer.HallName || hallsPageNameOf(offer.HallID)) + " was not installed.");
}

// Asks every hall to close its games (CLOSEALLGAME); returns the call's HRESULT.
function hallsPageCloseAll() {
  if (!core) return -1;
  var hr = invoke(core, "LumoraCore", "CLOSEALLGAME").hr;
  hallsPageSay(hr == 0 ? "Every hall was asked to close its games." : "The halls could not be asked to close (" + hex(hr) + ").");
  return hr;
}

// Why an installer could not be run, from its Windows error code.
function hallsPageInstallerError(code) {
  var reasons = {
    2: "the downloaded file is gone", 5: "access was denied", 193: "the downloaded file is not a program",
    577: "it is not the installer the hall list names (its checksum differs), so it was deleted",
    1223: "its start was cancelled", 1460: "it did not finish in time and was stopped",
    // Refused before it ran: it carries no checksum, so it must be signed by a publisher the
    // install trusts (the file is kept).
    "-2146762496": "it is not signed, and the hall list names no checksum for it",
    "-2146762748": "it is signed by a publisher this install does not trust",
    "-2146869232": "it was changed after it was signed",
    "-2146889721": "its signature is not valid"
  };
  var shown = code < 0 ? "0x" + (code >>> 0).toString(16).toUpperCase() : String(code);
  return (reasons[code] || "Windows error " + shown) + " (error " + shown + ")";
}

// One GameHallDownloadStatus: the step in the list, the bar on the hall's tile, the status line.
function hallsPageOnStatus(code, detail) {
  var job = hallsPage.installing || { id: 0, name: detail && detail.HallName ? String(detail.HallName) : "the hall" };
  var key = String(job.id);
  var tile = job.id && hallsPage.list.indexOf(key) >= 0;
  if (code == 1) {
    hallsPageStep("Downloading the installer of " + job.name + "...");
    if (tile) hallsPage.list.set(key, "progress", 0);
    hallsPageSay("Downloading the installer of " + job.name + "...");
  } else if (code == 2 && detail) {
    var per = Number(detail.Per) || 0;
    var kbs = Math.round((Number(detail.Speed) || 0) * 1000 / 1024);
    if (tile) hallsPage.list.set(key, "progress", per);
    hallsPage.status.text = "Downloading " + job.name + ": " + per + "% (" + kbs + " KB/s)";
    var quarter = Math.floor(per / 25);
    if (quarter != hallsPage.lastQuarter) {
      hallsPage.lastQuarter = quarter;
      hallsPageStep("  " + per + "% downloaded (" + kbs + " KB/s)");
    }
  } else if (code == 3) {
    if (tile) hallsPage.list.set(key, "progress", 100);
    hallsPageStep("Downloaded. Running the installer of " + job.name + "...");
    hallsPageSay("Running the installer of " + job.name + "...");
  } else if (code == 4) {
    hallsPageStep("The download of the installer of " + job.name + " failed.");
    hallsPageSay("The download of " + job.name + " failed: the hall was not installed. Check the connection and try again.");
    hallsPageEndInstall(job);
  } else if (code == 6) {
    job.notRun = true;
    hallsPageStep("The installer of " + job.name + " could not be run: " + hallsPageInstallerError(Number(detail)) + ".");
    hallsPageSay("The installer of " + job.name + " could not be run: " + hallsPageInstallerError(Number(detail)) + ".");
  } else if (code == 5) {
    hallsPageStep(job.notRun ? "The installation of " + job.name + " has ended; the hall is not installed."
                             : "The installer of " + job.name + " has finished; the box starts the hall.");
    hallsPageEndInstall(job);
    var h = hallsPageFind(job.id);
    if (h && h.installed) hallsPageSay(job.name + " is installed.");
    else if (hallsPage.status.text.indexOf("could not be run") < 0) hallsPageSay("The installer of " + job.name + " ran, but the hall program is still missing.");
  }
}

function hallsPageEndInstall(job) {
  hallsPage.installing = null;
  if (!job.id) return;
  hallsPage.installedOnce[job.id] = true;
  var h = hallsPageFind(job.id);
  if (hallsPage.list.indexOf(String(job.id)) >= 0) hallsPage.list.set(String(job.id), "progress", -1);
  if (h) {
    h.installed = hallsPageIsInstalled(h);
    hallsPageShowTile(h);
  }
}

addEventListener(function (source, event, param1, param2) {
  if (source != "LumoraCore") return;
  if (event == "ConfirmInstallHallFile" && param1) {
    hallsPageShowOffer(param1);
    host.page = "halls";
  } else if (event == "GameHallDownloadStatus") {
    hallsPageOnStatus(Number(param1), param2);
  } else if (event == "StartGame") {
    hallsPage.shownIn[Number(param1)] = String(param2);
  }
}, ["ConfirmInstallHallFile", "GameHallDownloadStatus", "StartGame"]);

hallsPage.list.onselect = function (index, key) { hallsPageShowInfo(Number(key)); };
hallsPage.list.onactivate = function (index, key) { hallsPageStart(Number(key), ""); };
hallsPage.startButton.onclick = function () { hallsPageStartSelected(); };
host.control("hallCloseAll").onclick = function () { hallsPageCloseAll(); };
hallsPage.offerInstall.onclick = function () { hallsPageAcceptOffer(); };
hallsPage.offerDecline.onclick = function () { hallsPageDeclineOffer(); };
hallsPageShowOffer(null);

// The page keeps itself current while it is shown: the list once, then the halls' runs.
host.setInterval(function () {
  if (host.page != "halls" || !core) return;
  if (!hallsPage.loaded) hallsPageLoad();
  else hallsPageRefreshRuns();
}, 1500);
