// The halls' part of the scripted walk: the halls of the install's hall list are shown, a hall
// the skin shows itself (the PC games, a ".dll" hall) is raised as StartGame, the stand-in hall
// program and the flash game window are started as processes and come and go (seen through
// CANLOGOUT, which names a running hall that blocks logging out), and the hall whose program is
// missing is offered for installation, installed from the content server and then started.

var HALLS_PC = 1000001, HALLS_FLASH = 1000002, HALLS_STANDIN = 1000007, HALLS_INSTALLABLE = 1000008;
var hallsListed = [];        // { id, name, path } from Config\Hall\HallList.xml
var hallsStartGame = [];     // "hall|command line" of each StartGame event
var hallsOffer = null;       // the object of the last ConfirmInstallHallFile
var hallsStatuses = [];      // GameHallDownloadStatus codes, in order
var hallsProgress = null;    // the last progress object's "Per"

addEventListener(function (source, event, param1, param2) {
  if (source != "LumoraCore") return;
  if (event == "StartGame") hallsStartGame.push(param1 + "|" + param2);
  if (event == "ConfirmInstallHallFile") hallsOffer = param1;
  if (event == "GameHallDownloadStatus") {
    hallsStatuses.push(param1);
    if (param1 == 2 && param2) hallsProgress = param2.Per;
  }
});

// The install's hall list, read the way any script reads a file; empty when there is none (the
// engine's own tests lay out no install).
function hallsReadList() {
  var halls = [];
  try {
    var skin = String(host.skinPath);
    var file = skin.substring(0, skin.lastIndexOf("\\")) + "\\..\\Config\\Hall\\HallList.xml";
    var fso = new ActiveXObject("Scripting.FileSystemObject");
    if (!fso.FileExists(file)) return halls;
    var stream = fso.OpenTextFile(file, 1);
    var text = stream.ReadAll();
    stream.Close();
    var re = /<hall id="(\d+)">[\s\S]*?<hallname>([^<]*)<\/hallname>[\s\S]*?<path>([^<]*)<\/path>/g;
    var m;
    while ((m = re.exec(text)) !== null) halls.push({ id: Number(m[1]), name: m[2], path: m[3] });
  } catch (e) {
    say("  the hall list could not be read: " + e.message);
  }
  return halls;
}

function hallsHave(id) {
  for (var i = 0; i < hallsListed.length; i++) if (hallsListed[i].id == id) return true;
  return false;
}

function hallsCanLogout() { return String(invoke(core, "LumoraCore", "CANLOGOUT").result); }

function hallsStart(hallId, line) { return invoke(core, "LumoraCore", "STARTGAME", hallId, line).result; }

function hallsFlashWindow() { return !!host.findWindow("Qorvin flash game"); }

// Waits until no hall runs and no flash game window is open, asking again now and then: a hall
// that has only just started may not yet be connected to the box's peer when the first request
// goes out.
function hallsAllClosed(what) {
  var polls = 0;
  return { until: function () {
             if (hallsCanLogout() == "" && !hallsFlashWindow()) return true;
             if (++polls % 10 == 0) invoke(core, "LumoraCore", "CLOSEALLGAME");
             return false;
           }, timeoutMs: 30000, what: what };
}

addWalkSteps([
  function () {
    if (!core) return;
    hallsListed = hallsReadList();
    if (!hallsListed.length) {
      say("  --    skipped: this run has no hall list");
      return;
    }
    // CLOSEALLGAME goes to every hall's window, the flash game window that runs beside the box
    // among them: its own walk is left to end first.
    return { until: function () { return !hallsFlashWindow(); }, timeoutMs: 90000,
             what: "the flash game window beside the box has ended its walk" };
  },
  function () {
    if (!hallsListed.length) return;
    for (var i = 0; i < hallsListed.length; i++)
      say("  hall " + hallsListed[i].id + " \"" + hallsListed[i].name + "\" (" + hallsListed[i].path + ")");
    expect(hallsHave(HALLS_PC) && hallsHave(HALLS_FLASH) && hallsHave(HALLS_STANDIN) && hallsHave(HALLS_INSTALLABLE),
           "the hall list names the PC, flash, stand-in and installable halls");
    expect(hallsCanLogout() == "", "CANLOGOUT: no hall runs yet");
    // A ".dll" hall is the skin's to show.
    var shown = hallsStart(HALLS_PC, "-gameid 1001");
    expect(shown == 0 && hallsStartGame.length == 1 && hallsStartGame[0].indexOf(HALLS_PC + "|-gameid 1001 -starttype mgr") == 0,
           "STARTGAME of the PC hall raises StartGame for the skin (" + hallsStartGame.join("; ") + ")");
    // The stand-in hall program, a process of its own.
    expect(hallsStart(HALLS_STANDIN, "-gameid 7001 -gamename \"Stand-in game\"") == 0, "STARTGAME starts the stand-in hall");
    return { until: function () { return hallsCanLogout() == "Stand-in hall"; }, timeoutMs: 15000,
             what: "the stand-in hall's process runs (CANLOGOUT names it)" };
  },
  function () {
    if (!hallsListed.length) return;
    expect(hallsStart(HALLS_STANDIN, "-gameid 7002") == 3, "a second start brings the running stand-in hall to the front (3)");
    expect(hallsStart(HALLS_FLASH, "-gameid 2003 -gamename \"Link Up\"") == 0, "STARTGAME of the flash hall starts its window");
    return { until: hallsFlashWindow, timeoutMs: 20000, what: "the flash hall's game window opened" };
  },
  function () {
    if (!hallsListed.length) return;
    expect(invoke(core, "LumoraCore", "CLOSEALLGAME").hr == 0, "CLOSEALLGAME asks every hall to close its games");
    return hallsAllClosed("the halls' processes ended (CANLOGOUT is empty again, no flash game window)");
  }
]);

addWalkSteps([
  function () {
    if (!hallsListed.length) return;
    hallsOffer = null;
    expect(hallsStart(HALLS_INSTALLABLE, "-gameid 8001 -gamename \"Installed game\"") == 6 && hallsOffer !== null &&
           hallsOffer.HallID == HALLS_INSTALLABLE && hallsOffer.HallName == "Installable hall",
           "the missing hall's start (6) offers its installation (ConfirmInstallHallFile)");
    if (!hallsOffer) return;
    hallsStatuses = [];
    invoke(core, "LumoraCore", "INSTALLGAMEHALLFILE", hallsOffer);
    return { until: function () { for (var i = 0; i < hallsStatuses.length; i++) if (hallsStatuses[i] >= 4) return true; return false; },
             timeoutMs: 60000, what: "the hall's installer was downloaded and run" };
  },
  function () {
    if (!hallsListed.length || !hallsOffer) return;
    var seen = "," + hallsStatuses.join(",") + ",";
    expect(seen.indexOf(",1,") == 0 && seen.indexOf(",3,5,") >= 0 && seen.indexOf(",4,") < 0 && seen.indexOf(",6,") < 0,
           "GameHallDownloadStatus went 1, 2..., 3, 5 (" + hallsStatuses.join(" ") + "; last progress " + hallsProgress + "%)");
    return { until: function () { return hallsCanLogout() == "Installable hall"; }, timeoutMs: 15000,
             what: "the installed hall was started with the first start's arguments" };
  },
  function () {
    if (!hallsListed.length || !hallsOffer) return;
    invoke(core, "LumoraCore", "CLOSEALLGAME");
    return hallsAllClosed("the installed hall closed on CLOSEALLGAME");
  }
], { needsContentServer: true });
