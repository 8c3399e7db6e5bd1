// The halls' part of the scripted walk, through the Halls page (page_halls.js) as a person would
// use it: the halls of the install's hall list show as tiles, installed or not; a hall the skin
// shows itself (the PC games, a ".dll" hall) is raised as StartGame; the stand-in hall program
// and the flash game window are started as processes and their tiles say they run; a second
// start brings the running hall forward; the hall whose program is missing is offered for
// installation, installed from the content server with every step on the page, and started;
// the hall whose installer the servers lack fails with a readable message, and the hall whose
// installer nobody signed is refused unrun, with the reason on the page (the signed installer of
// the installable hall is the one the install trusts).

var HALLS_PC = 1000001, HALLS_FLASH = 1000002, HALLS_STANDIN = 1000007, HALLS_INSTALLABLE = 1000008;
var HALLS_UNPUBLISHED = 1000009, HALLS_UNSIGNED = 1000010;
var hallsStartGame = [];     // "hall|command line" of each StartGame event
var hallsStatuses = [];      // GameHallDownloadStatus codes, in order
var hallsProgress = null;    // the last progress object's "Per"
var hallsHaveList = false;

addWalkListener(function (source, event, param1, param2) {
  if (source != "LumoraCore") return;
  if (event == "StartGame") hallsStartGame.push(param1 + "|" + param2);
  if (event == "GameHallDownloadStatus") {
    hallsStatuses.push(param1);
    if (param1 == 2 && param2) hallsProgress = param2.Per;
  }
});

function hallsBadge(id) { return String(hallsPage.list.get(String(id), "badge")); }

function hallsCanLogout() { return String(invoke(core, "LumoraCore", "CANLOGOUT").result); }

function hallsFlashWindow() { return !!host.findWindow("Qorvin flash game"); }

// Waits until the hall's tile says it runs (the page asks the core as it would while shown).
function hallsTileRuns(id, what) {
  return { until: function () { hallsPageRefreshRuns(); return /running/.test(hallsBadge(id)); },
           timeoutMs: 20000, what: what };
}

// Waits until no hall runs and no flash game window is open, asking again now and then through
// the page's button: a hall that has only just started may not yet be connected to the box's
// peer when the first request goes out.
function hallsAllClosed(what) {
  var polls = 0;
  return { until: function () {
             hallsPageRefreshRuns();
             if (hallsCanLogout() == "" && !hallsFlashWindow()) return true;
             if (++polls % 10 == 0) hallsPageCloseAll();
             return false;
           }, timeoutMs: 30000, what: what };
}

// The steps the page listed for the installation, as one text.
function hallsStepsText() {
  var lines = [];
  for (var i = 0; i < hallsPage.steps.count; i++) lines.push(hallsPage.steps.itemText(i));
  return lines.join(" / ");
}

// Starts a missing hall whose installation is meant to fail and accepts the offer; the step
// waits until that installation has come to an end.
function hallsInstallThatFails(id, which) {
  if (!hallsHaveList || !hallsPageFind(id)) return undefined;
  hallsStatuses = [];
  if (hallsPageStart(id, "") != 6 || !hallsPageAcceptOffer()) {
    expect(false, "the " + which + " hall is offered for installation and its installation begins");
    return undefined;
  }
  return { until: function () { return hallsPage.installing === null; }, timeoutMs: 60000,
           what: "the " + which + " hall's installation came to an end" };
}

addWalkSteps([
  function () {
    if (!core) return;
    host.page = "halls";
    hallsHaveList = hallsPageLoad() > 0;
    if (!hallsHaveList) {
      expect(/no hall list/.test(hallsPage.status.text), "without a hall list the Halls page says so (" + hallsPage.status.text + ")");
      skipStep("the halls' steps: this install has no hall list");
      return;
    }
    // CLOSEALLGAME goes to every hall's window, the flash game window that runs beside the box
    // among them: its own walk is left to end first.
    return { until: function () { return !hallsFlashWindow(); }, timeoutMs: 90000,
             what: "the flash game window beside the box has ended its walk" };
  },
  function () {
    if (!hallsHaveList) return;
    var tiles = [];
    for (var i = 0; i < hallsPage.list.count; i++) {
      var key = hallsPage.list.keyAt(i);
      tiles.push(key + " " + hallsPage.list.get(key, "name") + " [" + hallsBadge(key) + "]");
    }
    say("  hall tiles: " + tiles.join("; "));
    expect(hallsPage.list.count == hallsPage.halls.length && hallsPageFind(HALLS_PC) && hallsPageFind(HALLS_FLASH) &&
           hallsPageFind(HALLS_STANDIN) && hallsPageFind(HALLS_INSTALLABLE),
           "the Halls page shows a tile for every hall of the list, the PC, flash, stand-in and installable halls among them");
    expect(/^installed/.test(hallsBadge(HALLS_STANDIN)) && /^not installed/.test(hallsBadge(HALLS_INSTALLABLE)),
           "the tiles say which hall programs are installed (stand-in: " + hallsBadge(HALLS_STANDIN) +
           "; installable: " + hallsBadge(HALLS_INSTALLABLE) + ")");
    expect(hallsCanLogout() == "", "CANLOGOUT: no hall runs yet");
    // A ".dll" hall is the skin's to show.
    var shown = hallsPageStart(HALLS_PC, "-gameid 1001");
    expect(shown == 0 && hallsStartGame.length == 1 && hallsStartGame[0].indexOf(HALLS_PC + "|-gameid 1001 -starttype mgr") == 0 &&
           /shows itself/.test(hallsPage.status.text),
           "starting the PC hall raises StartGame for the skin, and the page says so (" + hallsStartGame.join("; ") + ")");
    // The stand-in hall program, a process of its own, started as a person would: select, Start.
    hallsPage.list.selected = hallsPage.list.indexOf(String(HALLS_STANDIN));
    hallsPageShowInfo(HALLS_STANDIN);
    expect(hallsPageStartSelected() == 0 && /started/.test(hallsPage.status.text), "Start starts the selected stand-in hall");
    return hallsTileRuns(HALLS_STANDIN, "the stand-in hall's tile says it runs (CANLOGOUT names it)");
  },
  function () {
    if (!hallsHaveList) return;
    expect(hallsPageStart(HALLS_STANDIN, "-gameid 7002") == 3 && /brought to the front/.test(hallsPage.status.text),
           "a second start brings the running stand-in hall to the front (3): " + hallsPage.status.text);
    expect(hallsPageStart(HALLS_FLASH, "-gameid 2003 -gamename \"Link Up\"") == 0, "starting the flash hall opens its window");
    return hallsTileRuns(HALLS_FLASH, "the flash hall's tile says it runs (its game window opened)");
  },
  function () {
    if (!hallsHaveList) return;
    expect(hallsPageCloseAll() == 0, "Close all games asks every hall to close its games (CLOSEALLGAME)");
    return hallsAllClosed("the halls' processes ended (CANLOGOUT is empty again, no flash game window)");
  },
  function () {
    if (!hallsHaveList) return;
    hallsPageRefreshRuns();
    expect(!/running/.test(hallsBadge(HALLS_STANDIN)) && !/running/.test(hallsBadge(HALLS_FLASH)),
           "the tiles no longer say the closed halls run (" + hallsBadge(HALLS_STANDIN) + "; " + hallsBadge(HALLS_FLASH) + ")");
  }
]);

addWalkSteps([
  function () {
    if (!hallsHaveList) return;
    expect(hallsPageStart(HALLS_INSTALLABLE, "-gameid 8001 -gamename \"Installed game\"") == 6 && hallsPage.offer !== null &&
           hallsPage.offer.HallID == HALLS_INSTALLABLE && hallsPage.offerText.visible &&
           /Install Installable hall\?/.test(hallsPage.offerText.plainText),
           "the missing hall's start (6) shows the installation offer (ConfirmInstallHallFile): " + hallsPage.offerText.plainText);
    hallsStatuses = [];
    if (!hallsPageAcceptOffer()) return;
    expect(!hallsPage.offerText.visible && /installing/.test(hallsBadge(HALLS_INSTALLABLE)),
           "Install closes the offer and the tile says the hall is being installed");
    return { until: function () { for (var i = 0; i < hallsStatuses.length; i++) if (hallsStatuses[i] >= 4) return true; return false; },
             timeoutMs: 60000, what: "the hall's installer was downloaded and run" };
  },
  function () {
    if (!hallsHaveList) return;
    var seen = "," + hallsStatuses.join(",") + ",";
    expect(seen.indexOf(",1,") == 0 && seen.indexOf(",3,5,") >= 0 && seen.indexOf(",4,") < 0 && seen.indexOf(",6,") < 0,
           "GameHallDownloadStatus went 1, 2..., 3, 5 (" + hallsStatuses.join(" ") + "; last progress " + hallsProgress + "%)");
    var steps = hallsStepsText();
    expect(/Downloading the installer/.test(steps) && /Running the installer/.test(steps) && /has finished/.test(steps),
           "the page listed every step of the installation: " + steps);
    expect(/^installed/.test(hallsBadge(HALLS_INSTALLABLE)) && hallsPage.list.get(String(HALLS_INSTALLABLE), "progress") == -1 &&
           /is installed/.test(hallsPage.status.text),
           "the installed hall's tile says installed, its bar is gone (" + hallsBadge(HALLS_INSTALLABLE) + "; " + hallsPage.status.text + ")");
    return hallsTileRuns(HALLS_INSTALLABLE, "the installed hall was started with the first start's arguments, and its tile says it runs");
  },
  function () {
    if (!hallsHaveList) return;
    hallsPage.list.selected = hallsPage.list.indexOf(String(HALLS_INSTALLABLE));
    hallsPageShowInfo(HALLS_INSTALLABLE);
    host.page = "halls";
    say("page snapshot: " + (host.snapshot("page_halls.png") || "none"));
    hallsPageCloseAll();
    return hallsAllClosed("the installed hall closed on CLOSEALLGAME");
  },
  function () {
    // A hall whose installer the servers do not have: the failure is said on the page, and the
    // page goes on working.
    return hallsInstallThatFails(HALLS_UNPUBLISHED, "unpublished");
  },
  function () {
    if (!hallsHaveList || !hallsPageFind(HALLS_UNPUBLISHED)) return;
    expect(/failed|could not be run/.test(hallsPage.status.text) && /not installed/.test(hallsBadge(HALLS_UNPUBLISHED)),
           "the failed installation is said on the page (" + hallsPage.status.text + "; " + hallsStepsText() + ")");
    hallsPageDeclineOffer();  // the hall start after a failed installer asks again
    expect(hallsPageStart(HALLS_STANDIN, "") == 0, "the page still starts halls afterwards");
    hallsPageCloseAll();
    return hallsAllClosed("the stand-in hall closed again");
  },
  function () {
    // A hall whose installer carries neither a checksum nor a signature the install trusts: it
    // is downloaded but never run.
    return hallsInstallThatFails(HALLS_UNSIGNED, "unsigned");
  },
  function () {
    if (!hallsHaveList || !hallsPageFind(HALLS_UNSIGNED)) return;
    var seen = "," + hallsStatuses.join(",") + ",";
    var steps = hallsStepsText();
    expect(seen.indexOf(",3,6,5,") >= 0 && /could not be run: it is not signed/.test(steps) &&
           /not installed/.test(hallsBadge(HALLS_UNSIGNED)),
           "the unsigned hall installer was refused unrun, and the page says why (" + steps + ")");
    say("halls: the unsigned hall installer was refused: " + steps);
    hallsPageDeclineOffer();
  }
], { needsContentServer: true });
