// The flash game window that QorvinPlay.exe shows for one flash game. It creates the flash game
// hall (SwiftelLogic), shows the game's information script, has the hall download the game's
// flash file and plays it in the engine's flash view, whose animation runs on the performance
// counter the hall speeds up, slows down and pauses. The tool bar under the game drives the hall
// as a player would: speed, pause, sound, snapshot, desktop shortcut and saving the game to the
// game box's library; the status line says what happened, failures included. With
// QORVIN_DEMO_SCRIPTED=1 the walk presses the same tool bar functions, checks what the window
// shows and ends with exit value 0 only when every step went as expected; QorvinPlay.exe exits
// with that value.

var SWIFTEL_LOGIC = "{ADACBAD6-2198-4417-9374-082305D15C1C}";  // Swiftel.SwiftelLogic
var SPEEDS = [0.25, 0.5, 1, 2, 4];
var NORMAL_SPEED = 2;  // index of 1 in SPEEDS
var INFO_WAIT_MS = 20000;

var nameLabel = host.control("gameName");
var speedLabel = host.control("speed");
var pauseButton = host.control("pause");
var soundButton = host.control("sound");
var statusLabel = host.control("status");
var downloadBar = host.control("download");
var snapshotLabel = host.control("snapshotFile");
var openSnapshotsButton = host.control("openSnapshots");
var infoText = host.control("gameInfo");

var logic = host.create(SWIFTEL_LOGIC);
var connected = false;
var gameId = "";          // the game this window shows
var gameName = "";
var flashUrl = "";        // where the game's flash file comes from
var infoSeen = false;     // "getflashinfo" came
var localFlash = "";      // the stored flash file, once there is one
var downloading = false;  // a flash download was asked for and has not ended
var gameDownloadFailed = false;  // the event being handled is that download's failure
var relatedIds = [];      // the related games' ids from "getrelate"
var shortcutMade = null;  // the shortcut path of "ShellLinkCreated"
var shortcutRefused = false;
var speedIndex = NORMAL_SPEED;
var paused = false;
var soundOn = true;
var snapshotFolder = "";  // where the last snapshot went
var infoScript = "";

function showStatus(text) {
  statusLabel.text = text;
  say("status: " + text);
}

// A value of the information script's object, read as text (the script is not run).
function scriptValue(text, key) {
  var match = new RegExp("\"" + key + "\"\\s*:\\s*(\"([^\"]*)\"|[0-9.]+)").exec(text);
  return match ? (match[2] !== undefined && match[2] !== "" ? match[2] : match[1].replace(/^"|"$/g, "")) : "";
}

function showName() {
  nameLabel.text = gameName ? gameName + (gameId ? "  (game " + gameId + ")" : "") :
                   gameId ? "Game " + gameId : "No game was given to this window";
}

function showInfo() {
  var lines = ["# " + (gameName || (gameId ? "Game " + gameId : "No game"))];
  if (infoScript) {
    var intro = scriptValue(infoScript, "intro");
    if (intro) lines.push(intro);
    lines.push("");
    var score = scriptValue(infoScript, "score"), version = scriptValue(infoScript, "version");
    var size = scriptValue(infoScript, "size");
    if (score) lines.push("**Score:** " + score);
    if (version) lines.push("**Version:** " + version);
    if (size) lines.push("**Size:** " + size + " KB");
  }
  if (localFlash) lines.push("**Stored as:** " + localFlash.replace(/^.*[\\\/]/, "").replace(/([\\*\[\]])/g, "\\$1"));
  if (relatedIds.length) lines.push("", "**More games:** " + relatedIds.join(", "));
  infoText.text = lines.join("\n");
}

function play(path) {
  localFlash = path;
  downloading = false;
  downloadBar.value = 100;
  var loaded = view.load(path);
  say("flash view: " + (loaded ? "playing " + path : "cannot play " + path));
  showStatus(loaded ? "Playing " + (gameName || gameId) : "The game's flash file cannot be played: " + path);
  showInfo();
}

function onEvent(event, param1, param2) {
  say("event: " + event + "(" + show(param1) + ", " + show(param2) + ")");
  if (event == "getflashinfo") {
    infoSeen = true;
    infoScript = String(param2);
    gameName = scriptValue(infoScript, "name") || gameName;
    // The command line's game URL wins; else the script's path on the server the URL names.
    if (!flashUrl) flashUrl = scriptValue(infoScript, "swf");
    showName();
    showInfo();
    if (param1) play(String(param1));
    // A person's window fetches the game at once; the walk does it as its own step.
    else if (!host.scripted && !localFlash && !downloading) downloadFlash();
  }
  if (event == "getrelate") {
    var ids = String(param1).match(/"gameid"\s*:\s*"(\d+)"/g) || [];
    relatedIds = [];
    for (var i = 0; i < ids.length; i++) relatedIds.push(ids[i].replace(/\D/g, ""));
    showInfo();
  }
  if (event == "ShellLinkCreated") {
    shortcutMade = String(param2);
    showStatus("Desktop shortcut made: " + shortcutMade);
  }
  if (event == "ShellLinkUncreated") {
    shortcutRefused = true;
    showStatus("The desktop shortcut could not be made.");
  }
  // The hall reports every failed download this way; while the game downloads it is the game's.
  if (event == "InstallLumoraError" && downloading) {
    downloading = false;
    gameDownloadFailed = true;
    showStatus("The game could not be downloaded: " + param1);
  }
  // The hall's other failures go to the message bar; a failed download of the game itself is
  // the game's, said on the status line above (the hall names every failed download alike).
  if (!(event == "InstallLumoraError" && gameDownloadFailed)) reportComponentProblem("SwiftelLogic", event, param1, param2);
  gameDownloadFailed = false;
  if (event == "BringToFront") host.bringToFront();
  if (event == "Refresh") showStatus("Another game was handed to this window: it shows after a restart.");
}

if (logic === null) {
  say("SwiftelLogic " + SWIFTEL_LOGIC + " cannot be created: is it registered?");
} else {
  connected = host.connect(logic, onEvent);
}

// The page's callback for the flash download.
function onFlashDownload(event, param1, param2) {
  if (event == "DownloadFlashStatus") {
    downloadBar.value = Number(param1) || 0;
    showStatus("Downloading the game: " + param1 + "%");
  }
  if (event == "DownloadFlashComplete") {
    say("callback: " + event + "(" + show(param1) + ")");
    // A later store of the same game (the shortcut's copy) leaves the running game alone.
    if (view.playing) {
      localFlash = String(param1);
      downloading = false;
      showInfo();
    } else {
      play(String(param1));
    }
  }
}

function call(method, p1, p2) { return logic ? invoke(logic, "SwiftelLogic", method, p1, p2) : { hr: -1 }; }

// The hall's argument form: game id, game URL and game name, separated like command-line arguments.
function gameArguments() { return gameId + " \"" + flashUrl + "\" \"" + (gameName || gameId) + "\""; }

function downloadFlash() {
  if (!flashUrl) { showStatus("The server named no flash file for this game."); return false; }
  call("SETCALLBACK", onFlashDownload);
  downloading = call("DOWNLOADFLASH", flashUrl).hr == 0;
  downloadBar.value = 0;
  showStatus(downloading ? "Downloading the game..." : "The game's download could not be started.");
  return downloading;
}

// ---- the tool bar: each button calls one of these -------------------------------------------
function speedText(factor) { return "x" + factor; }

function setSpeedIndex(index) {
  index = Math.max(0, Math.min(SPEEDS.length - 1, index));
  if (call("SETSPEED", SPEEDS[index]).hr != 0) {
    showStatus("The speed could not be changed.");
    return false;
  }
  speedIndex = index;
  speedLabel.text = speedText(SPEEDS[index]);
  host.control("slower").enabled = index > 0;
  host.control("faster").enabled = index < SPEEDS.length - 1;
  showStatus("Speed " + speedText(SPEEDS[index]) + (paused ? " (paused)" : ""));
  return true;
}
function slower() { return setSpeedIndex(speedIndex - 1); }
function faster() { return setSpeedIndex(speedIndex + 1); }
function normalSpeed() { return setSpeedIndex(NORMAL_SPEED); }

function togglePause() {
  if (call(paused ? "RESUME" : "PAUSE").hr != 0) {
    showStatus("The game cannot be " + (paused ? "resumed." : "paused."));
    return false;
  }
  paused = !paused;
  pauseButton.text = paused ? "Resume" : "Pause";
  showStatus(paused ? "Paused" : "Playing at " + speedText(SPEEDS[speedIndex]));
  return true;
}

// SETMUTE true lets the sound play, false switches it off.
function toggleSound() {
  if (call("SETMUTE", !soundOn).hr != 0) {
    showStatus("The sound cannot be switched " + (soundOn ? "off." : "on."));
    return false;
  }
  soundOn = !soundOn;
  soundButton.text = soundOn ? "Sound off" : "Sound on";
  showStatus(soundOn ? "Sound on" : "Sound off" + (view.tone ? "" : " (this machine has no audio output)"));
  return true;
}

// The hall takes the window under the mouse cursor, so a click on the tool bar's button is what
// puts the right window there.
function takeSnapshot() {
  var picture = call("SNAPSHOT", gameId ? "game" + gameId : "flash").result;
  var file = picture && picture.picFile ? String(picture.picFile) : "";
  if (!file) {
    showStatus("The snapshot could not be saved.");
    return "";
  }
  snapshotFolder = String(picture.picPath);
  snapshotLabel.text = "Snapshot: " + file;
  openSnapshotsButton.enabled = true;
  showStatus("Snapshot saved: " + file);
  return file;
}

function openSnapshots() {
  if (snapshotFolder) call("OPENFOLDER", snapshotFolder);
}

function makeShortcut() {
  if (!gameId || !flashUrl) { showStatus("There is no game to make a shortcut for."); return false; }
  shortcutMade = null;
  shortcutRefused = false;
  showStatus("Making the desktop shortcut...");
  return call("STOREFLASHGAME", gameArguments()).hr == 0;
}

// Saves the game to the game box's library; the box must be running to take it.
function saveToLibrary() {
  if (!gameId || !flashUrl) { showStatus("There is no game to save."); return false; }
  if (call("CHECKMAINGAME").result !== true) {
    showStatus("The game box is not running: start Qorvin to save this game to your library.");
    return false;
  }
  var saved = call("SAVETOLUMORA", gameArguments());
  var ok = saved.hr == 0 && saved.result === true;
  showStatus(ok ? "Saved to the game box's library: " + (gameName || gameId) : "The game could not be saved to the library.");
  return ok;
}

var toolbar = { slower: slower, faster: faster, normal: normalSpeed, pause: togglePause, sound: toggleSound,
                snapshot: takeSnapshot, shortcut: makeShortcut, save: saveToLibrary, openSnapshots: openSnapshots };
for (var button in toolbar) {
  (function (handler) { host.control(button).onclick = function () { handler(); }; })(toolbar[button]);
}
openSnapshotsButton.enabled = false;
// Made last, so that it is the window's first child: a snapshot takes that one.
var view = host.addFlashView(12, 36, 400, 300);
if (logic === null) showStatus("The flash game hall (Swiftel.dll) is not installed: no game can be played.");
else if (!connected) showStatus("The flash game hall does not answer with events: the game cannot be shown.");

function closeSkin(exitValue) {
  if (logic) call("UNINIT");
  flushLog();
  host.exit(exitValue);
}
host.onClose = function () { closeSkin(0); };

function startGame() {
  call("INIT");
  gameId = String(call("GETCURRENTFLASHGAMEID").result || "");
  var url = call("GETCMDLINEPARAM", "gameurl").result;
  if (url) flashUrl = String(url);
  var name = call("GETCMDLINEPARAM", "gamename").result;
  if (name) gameName = String(name);
  showName();
  showInfo();
  if (gameId) showStatus("Fetching the game's information...");
  else showStatus("No game was given to this window (QorvinPlay.exe -gameid <id>).");
}

// The information script did not come: said on the window, and the game is still fetched when
// the command line named its file.
function checkInfoArrived() {
  if (infoSeen || !gameId) return;
  if (flashUrl && !localFlash && !downloading) downloadFlash();
  if (!downloading && !localFlash) showStatus("The game's information did not arrive from the game server.");
}

// ---- the scripted walk ----------------------------------------------------------------------
// Measures how far the view's clock runs against real time between two steps.
var mark = null;
function markClock() { mark = { clock: view.clock, real: new Date().getTime() }; }
function clockRate() {
  var real = new Date().getTime() - mark.real;
  return real > 0 ? (view.clock - mark.clock) / real : 0;
}
function afterRealMs(ms, what) {
  var start = new Date().getTime();
  return { until: function () { return new Date().getTime() - start >= ms; }, timeoutMs: ms + 5000, what: what };
}
function playing() { return view.playing; }
// A step that needs the game on the screen; left out without it (which fails a strict walk).
function gameStep(step) {
  return function () {
    if (!gameId) { skipStep("this window was started without a game"); return undefined; }
    if (!infoSeen) { skipStep("no information script came (no game server)"); return undefined; }
    return step();
  };
}
// Measures the clock rate over a short wait when the game plays; the speed steps check it.
function measure(what) {
  if (!playing()) { skipStep(what + ": the game does not play"); return undefined; }
  markClock();
  return afterRealMs(1200, what);
}
function expectRate(low, high, what) {
  if (!playing()) { skipStep(what + ": the game does not play"); return; }
  var rate = clockRate();
  expect(rate > low && rate < high, what + " (clock rate " + rate.toFixed(2) + ")");
}
var pausedAt = 0;
var pausedFrames = 0;
var PAUSED_FRAMES = 25;  // about a second of the view's painting (a frame each 40 ms)
var SAVE_SENDS = 5;

if (host.scripted) {
  walk([
    function () { expect(logic !== null && connected, "SwiftelLogic created and connected"); },
    function () {
      startGame();
      expect(host.lastHr >= 0, "INIT answered without failure");
      expect(nameLabel.text != "", "the window names its game: " + nameLabel.text);
      if (!gameId) { skipStep("the game: this window was started without one"); return undefined; }
      return { until: function () { return infoSeen; }, timeoutMs: INFO_WAIT_MS, optional: true,
               what: "the game's information script arrives as getflashinfo" };
    },
    function () {
      checkInfoArrived();
      if (!infoSeen) {
        expect(!gameId || statusLabel.text != "", "without its information the window says so: " + statusLabel.text);
        return undefined;
      }
      expect(infoText.plainText.indexOf(gameName) >= 0 && /Score/.test(infoText.plainText),
             "the game's name and information show beside the game");
      if (!localFlash && !downloading) expect(downloadFlash(), "DOWNLOADFLASH starts the flash download");
      return { until: playing, timeoutMs: 60000, what: "the flash file is stored and the view plays it" };
    },
    gameStep(function () {
      expect(/^Playing /.test(statusLabel.text), "the status line says the game plays");
      return measure("a second of play");
    }),
    function () {
      expectRate(0.7, 1.3, "the game animates at normal speed");
      expect(faster() && speedLabel.text == "x2", "Faster: the tool bar shows x2");
      return measure("play at double speed");
    },
    function () {
      expectRate(1.6, 2.4, "the game runs at double speed");
      expect(slower() && slower() && speedLabel.text == "x0.5", "Slower twice: the tool bar shows x0.5");
      return measure("play at half speed");
    },
    function () {
      expectRate(0.35, 0.65, "the game runs at half speed");
      expect(slower() && slower() && speedLabel.text == "x0.25" && !host.control("slower").enabled,
             "at the slowest speed (x0.25) Slower is disabled");
      expect(normalSpeed() && speedLabel.text == "x1" && host.control("slower").enabled, "Normal: back to x1");
      expect(togglePause() && pauseButton.text == "Resume" && statusLabel.text == "Paused",
             "Pause: the button offers Resume and the status says Paused");
      pausedAt = view.clock;
      pausedFrames = view.frames;
      if (!playing()) { skipStep("the paused game: the game does not play"); return undefined; }
      // The view paints on its own timer and reads its clock for every frame: once it has
      // painted a second's frames, a clock that the pause does not hold would have moved.
      return { until: function () { return view.frames >= pausedFrames + PAUSED_FRAMES; }, timeoutMs: 15000,
               what: "the view painted " + PAUSED_FRAMES + " frames while paused" };
    },
    function () {
      if (playing()) expect(view.clock == pausedAt, "the paused game stands still (clock " + view.clock + " ms over " +
                            (view.frames - pausedFrames) + " frames)");
      var before = view.clock;
      expect(togglePause() && pauseButton.text == "Pause", "Resume: the button offers Pause again");
      if (playing()) {
        expect(view.clock - before < 300, "the game goes on from the paused moment without a jump (" + before +
               " -> " + view.clock + " ms)");
      }
      return measure("play after resuming");
    },
    function () {
      expectRate(0.7, 1.3, "the game plays on at normal speed after Resume");
      if (!playing()) skipStep("the game's tone: the game does not play");
      else if (view.audioOutput) expect(view.tone, "the game's tone plays on the machine's audio output");
      else skipForMachine("audio", "the game's tone");
      expect(toggleSound() && soundButton.text == "Sound on" && /^Sound off/.test(statusLabel.text),
             "Sound off: the sound is switched off and the button offers Sound on");
      expect(toggleSound() && soundButton.text == "Sound off", "Sound on: the sound is back");
      expect(saveToLibrary() || /not running|no game/i.test(statusLabel.text),
             "Save to library either saves or says why not: " + statusLabel.text);
    },
    gameStep(function () {
      host.bringToFront();
      view.pointAt();
      return afterRealMs(500, "the window in front, the cursor on the game");
    }),
    gameStep(function () {
      var file = takeSnapshot();
      expect(/game\d+_\d+_\d+\.bmp$/.test(file) && snapshotLabel.text.indexOf(file) >= 0 && openSnapshotsButton.enabled,
             "Snapshot: the picture is saved and the window names it: " + file);
      var page = host.snapshot("flash_window.png");
      say("window snapshot: " + (page || "none (no snapshot folder given)"));
      makeShortcut();
      return { until: function () { return shortcutMade !== null || shortcutRefused; }, timeoutMs: 30000,
               what: "Shortcut: the hall answers with its shortcut event" };
    }),
    gameStep(function () {
      expect(shortcutMade !== null && statusLabel.text.indexOf(shortcutMade) >= 0,
             "the desktop shortcut is made and named on the window: " + shortcutMade);
      expect(call("GETISSAVED").result >= 1, "GETISSAVED counts the shortcut");
      call("DOWNLOADRELATE", flashUrl.replace(/\/swf\/(\d+)\.swf$/, "/relate/$1.js"));
      return { until: function () { return relatedIds.length > 0; }, timeoutMs: 15000,
               what: "the related games arrive as getrelate" };
    }),
    gameStep(function () {
      expect(infoText.plainText.indexOf("More games: " + relatedIds[0]) >= 0, "the related games show in the information");
      expect(problemShown() == "", "nothing failed on the way: the message bar is hidden" +
             (problemShown() ? " (it says: " + problemShown() + ")" : ""));
      // The game box runs beside this window in the demo; without it there is no box to tell.
      return { until: function () { return call("CHECKMAINGAME").result === true; }, timeoutMs: 60000, optional: true,
               what: "the game box is running" };
    }),
    gameStep(function () {
      if (call("CHECKMAINGAME").result !== true) { skipStep("saving to the library: no game box to save the game in"); return; }
      // The box's peer links to this window's some time after the box has started, and a
      // command sent before that is lost: the game is handed over a few times, 2 s apart (the
      // box keeps one entry per game). The box's own walk checks that it arrived.
      var sends = 0, accepted = 0, last = 0;
      return { until: function () {
        var now = new Date().getTime();
        if (sends < SAVE_SENDS && now - last >= 2000) {
          if (saveToLibrary()) accepted++;
          sends++;
          last = now;
        }
        return sends == SAVE_SENDS && accepted == SAVE_SENDS && /^Saved to the game box/.test(statusLabel.text);
      }, timeoutMs: 2000 * SAVE_SENDS + 5000, what: "Save to library hands the game to the game box's library" };
    }),
    function () { expect(logic !== null && call("UNINIT").hr >= 0, "UNINIT answered without failure"); }
  ], null);
} else if (logic) {
  startGame();
  // The flash file is fetched once the information has come; the window says so when it does not.
  host.setTimeout(checkInfoArrived, INFO_WAIT_MS);
}
