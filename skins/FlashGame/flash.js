// The demo's flash game skin: the window QorvinPlay.exe shows for one flash game. It creates
// the flash game hall (SwiftelLogic), asks it for the game's information, has it download the
// game's flash file and plays that file in the engine's flash view, whose animation runs on
// the performance counter the hall speeds up, slows down and pauses. The buttons drive the
// hall as a player would. With QORVIN_DEMO_SCRIPTED=1 it walks the flash hall's path (speed,
// pause, sound, snapshot, shortcut, saving to the box) and ends with exit value 0 only when
// every step went as expected; QorvinPlay.exe exits with that value.

var SWIFTEL_LOGIC = "{ADACBAD6-2198-4417-9374-082305D15C1C}";  // Swiftel.SwiftelLogic

host.addLabel("Flash game window: demo skin", 12, 10, 400, 20);
var status = host.addLabel("", 12, 34, 400, 20);
logBox = host.addLog(424, 10, 284, 500);

var logic = host.create(SWIFTEL_LOGIC);
var connected = false;
var gameId = "";          // the game this window shows
var gameName = "";
var flashUrl = "";        // where the game's flash file comes from
var infoSeen = false;     // "getflashinfo" came
var localFlash = "";      // the stored flash file, once there is one
var relatedSeen = false;
var shortcutMade = null;  // the shortcut path of "ShellLinkCreated"
var shortcutRefused = false;

// A value of the information script's object, read as text (the script is not run).
function scriptValue(text, key) {
  var match = new RegExp("\"" + key + "\"\\s*:\\s*\"([^\"]*)\"").exec(text);
  return match ? match[1] : "";
}

function play(path) {
  localFlash = path;
  var loaded = view.load(path);
  say("flash view: " + (loaded ? "playing " + path : "cannot play " + path));
  status.text = loaded ? "Playing " + (gameName || gameId) : "The flash file cannot be played";
}

if (logic === null) {
  say("SwiftelLogic " + SWIFTEL_LOGIC + " cannot be created: is it registered?");
} else {
  connected = host.connect(logic, function (event, param1, param2) {
    say("event: " + event + "(" + show(param1) + ", " + show(param2) + ")");
    if (event == "getflashinfo") {
      infoSeen = true;
      var script = String(param2);
      gameName = scriptValue(script, "name") || gameName;
      // The command line's game URL wins; else the script's path on the server the URL names.
      if (!flashUrl) flashUrl = scriptValue(script, "swf");
      if (param1) play(String(param1));
    }
    if (event == "getrelate") relatedSeen = true;
    if (event == "ShellLinkCreated") shortcutMade = String(param2);
    if (event == "ShellLinkUncreated") shortcutRefused = true;
    if (event == "BringToFront") host.bringToFront();
  });
}

// The page's callback for the flash download.
function onFlashDownload(event, param1, param2) {
  if (event == "DownloadFlashStatus") status.text = "Downloading the game: " + param1 + "%";
  if (event == "DownloadFlashComplete") {
    say("callback: " + event + "(" + show(param1) + ")");
    play(String(param1));
  }
}

function call(method, p1, p2) { return logic ? invoke(logic, "SwiftelLogic", method, p1, p2) : { hr: -1 }; }
function downloadFlash() {
  if (!flashUrl) { say("no flash file is known for this game"); return false; }
  call("SETCALLBACK", onFlashDownload);
  return call("DOWNLOADFLASH", flashUrl).hr == 0;
}

// Buttons for a person at the screen.
var buttons = [
  ["x2", function () { call("SETSPEED", 2); }], ["x0.5", function () { call("SETSPEED", 0.5); }],
  ["x1", function () { call("SETSPEED", 1); }], ["Pause", function () { call("PAUSE"); }],
  ["Resume", function () { call("RESUME"); }], ["Sound off", function () { call("SETMUTE", false); }],
  ["Sound on", function () { call("SETMUTE", true); }], ["Snapshot", function () { call("SNAPSHOT", "flash"); }],
  ["Shortcut", function () { call("STOREFLASHGAME", gameId + " \"" + flashUrl + "\" \"" + (gameName || gameId) + "\""); }],
  ["Save", function () { call("SAVETOLUMORA", gameId + " \"" + flashUrl + "\" \"" + (gameName || gameId) + "\""); }]
];
for (var b = 0; b < buttons.length; b++) {
  host.addButton(buttons[b][0], 12 + (b % 5) * 82, 372 + Math.floor(b / 5) * 34, 76, 28, buttons[b][1]);
}
host.addButton("Close", 12, 480, 76, 28, function () { closeSkin(0); });
// Made last, so that it is the window's first child: a snapshot takes that one.
var view = host.addFlashView(12, 60, 400, 300);
status.text = logic === null ? "SwiftelLogic: missing" : connected ? "SwiftelLogic: running" : "SwiftelLogic: no events";

function closeSkin(exitValue) {
  if (logic) call("UNINIT");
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
var gameSteps = [];  // run only when the window shows a game of the content server
function gameStep(step) {
  gameSteps.push(step);
  return function () {
    if (!gameId) { say("  --    skipped: this window was started without a game"); return undefined; }
    if (!infoSeen) { say("  --    skipped: no information script came (no content server)"); return undefined; }
    return step();
  };
}
var pausedAt = 0;
var SAVE_SENDS = 5;

if (host.scripted) {
  walk([
    function () { expect(logic !== null && connected, "SwiftelLogic created and connected"); },
    function () {
      startGame();
      expect(host.lastHr >= 0, "INIT answered without failure");
      if (!gameId) return undefined;
      return { until: function () { return infoSeen; }, timeoutMs: 20000, optional: true,
               what: "the game's information script arrives as getflashinfo" };
    },
    gameStep(function () {
      expect(flashUrl != "", "the game's flash file is known: " + flashUrl);
      if (!localFlash) expect(downloadFlash(), "DOWNLOADFLASH starts the flash download");
      return { until: function () { return view.playing; }, timeoutMs: 60000,
               what: "the flash file is stored and the view plays it" };
    }),
    gameStep(function () { markClock(); return afterRealMs(1000, "a second of play"); }),
    gameStep(function () {
      expect(clockRate() > 0.7 && clockRate() < 1.3 && view.frames > 5,
             "the game animates at normal speed (clock rate " + clockRate().toFixed(2) + ", " + view.frames + " frames)");
      expect(call("SETSPEED", 2).hr == 0, "SETSPEED 2");
      markClock();
      return afterRealMs(1500, "1.5 s at double speed");
    }),
    gameStep(function () {
      var rate = clockRate();
      expect(rate > 1.6 && rate < 2.4, "the game runs at double speed (clock rate " + rate.toFixed(2) + ")");
      expect(call("SETSPEED", 0.5).hr == 0, "SETSPEED 0.5");
      markClock();
      return afterRealMs(1500, "1.5 s at half speed");
    }),
    gameStep(function () {
      var rate = clockRate();
      expect(rate > 0.35 && rate < 0.65, "the game runs at half speed (clock rate " + rate.toFixed(2) + ")");
      call("SETSPEED", 1);
      call("PAUSE");
      pausedAt = view.clock;
      return afterRealMs(1000, "a second paused");
    }),
    gameStep(function () {
      expect(view.clock == pausedAt, "PAUSE holds the game still (clock " + view.clock + " ms)");
      call("RESUME");
      var resumed = view.clock;
      expect(resumed >= pausedAt && resumed - pausedAt < 300,
             "RESUME goes on from the paused moment without a jump (" + pausedAt + " -> " + resumed + " ms)");
      markClock();
      return afterRealMs(800, "play after resuming");
    }),
    gameStep(function () {
      expect(clockRate() > 0.7 && clockRate() < 1.3, "the game plays on at normal speed after RESUME");
      expect(call("SETMUTE", false).hr == 0, "SETMUTE false switches the game's sound off" +
             (view.tone ? "" : " (this machine has no audio output: nothing to hear)"));
      expect(call("SETMUTE", true).hr == 0, "SETMUTE true switches it on again");
      host.bringToFront();
      view.pointAt();
      return afterRealMs(500, "the window in front, the cursor on the game");
    }),
    gameStep(function () {
      var picture = call("SNAPSHOT", "flashdemo").result;
      var file = picture ? String(picture.picFile) : "";
      expect(file.indexOf("flashdemo_") >= 0, "SNAPSHOT writes a bitmap of the game: " + file);
      var stored = call("STOREFLASHGAME", gameId + " \"" + flashUrl + "\" \"" + (gameName || gameId) + "\"").result;
      return { until: function () { return shortcutMade !== null || shortcutRefused; }, timeoutMs: 30000,
               what: "STOREFLASHGAME answers with its shortcut event" };
    }),
    gameStep(function () {
      expect(shortcutMade !== null, "the desktop shortcut is made: " + shortcutMade);
      expect(call("GETISSAVED").result >= 1, "GETISSAVED counts the shortcut");
      call("DOWNLOADRELATE", flashUrl.replace(/\/swf\/(\d+)\.swf$/, "/relate/$1.js"));
      return { until: function () { return relatedSeen; }, timeoutMs: 15000, what: "the related games arrive as getrelate" };
    }),
    gameStep(function () {
      // The game box runs beside this window in the demo; without it there is no box to tell.
      return { until: function () { return call("CHECKMAINGAME").result === true; }, timeoutMs: 60000, optional: true,
               what: "the game box is running" };
    }),
    gameStep(function () {
      if (call("CHECKMAINGAME").result !== true) { say("  --    skipped: no game box to save the game in"); return; }
      // The box's peer links to this window's some time after the box has started, and a
      // command sent before that is lost: the game is handed over a few times, 2 s apart (the
      // box keeps one entry per game). The box's own walk checks that it arrived.
      var sends = 0, accepted = 0, last = 0;
      return { until: function () {
        var now = new Date().getTime();
        if (sends < SAVE_SENDS && now - last >= 2000) {
          var saved = call("SAVETOLUMORA", gameId + " \"" + flashUrl + "\" \"" + (gameName || gameId) + "\"");
          if (saved.hr == 0 && saved.result === true) accepted++;
          sends++;
          last = now;
        }
        return sends == SAVE_SENDS && accepted == SAVE_SENDS;
      }, timeoutMs: 2000 * SAVE_SENDS + 5000, what: "SAVETOLUMORA hands the game to the game box's library" };
    }),
    function () { expect(logic !== null && call("UNINIT").hr >= 0, "UNINIT answered without failure"); }
  ], null);
} else if (logic) {
  startGame();
  // A person starts the game: the flash file is fetched once the information has come.
  host.setTimeout(function () { if (!localFlash) downloadFlash(); }, 1500);
}
