// The Settings page: the store folder (moved with the game box core's CHANGESTOREPATH, its
// progress polled with GETCHANGEFOLDERSTATE, cancelled with CANCELCHANGEFOLDER), the boss key
// (GETBOSSKEY, SETBOSSKEY), start with Windows (GETAUTOSTARTSTATUS, SETAUTOSTART) and the
// download engine's speed limits (SETSPEEDLIMIT; the core cannot read them back, so the page
// keeps them as free settings of "MD.cfg" and applies them again at every start). Bad input
// and refusals are written beside the setting they concern. The scripted walk calls the same
// functions the buttons call.

var storePathEdit = host.control("storePath");
var storeProgress = host.control("storeProgress");
var storeStatus = host.control("storeStatus");
var bossKeyEdit = host.control("bossKey");
var bossKeyStatus = host.control("bossKeyStatus");
var autoStartButton = host.control("autoStart");
var autoStartStatus = host.control("autoStartStatus");
var downloadLimitEdit = host.control("downloadLimit");
var uploadLimitEdit = host.control("uploadLimit");
var speedStatus = host.control("speedStatus");

// The move in progress (or the last one): { from, to, timer, state, copyprogress, done, error }.
var storeMove = null;
var STORE_PHASES = ["Counting the files", "Copying", "Updating the games' records", "Moved"];

var pageOpeners;
if (!pageOpeners) pageOpeners = {};
pageOpeners.settings = openSettingsPage;

function settingsSay(label, text) {
  label.text = text;
  say("settings: " + text);
}

function configValue(key, fallback) {
  if (!core) return fallback;
  var value = host.call(core, "GETCONFIG", key, fallback);
  return host.lastHr == 0 && value !== null && value !== undefined ? String(value) : fallback;
}

// Shows what the core holds now.
function openSettingsPage() {
  if (!core) {
    settingsSay(storeStatus, "The game box core (LumoraCore) is not available: no settings can be read.");
    return;
  }
  if (!storeMove || storeMove.done) {
    // What the page says about the store folder: where it is now, and how the last move ended.
    var store = configValue("StorePath", "");
    storePathEdit.text = store;
    storeStatus.text = (store ? "Games are stored in " + store + ". Type another folder and press Move to move them."
                              : "No store folder is set yet: type one and press Move to use it.") +
                       (storeMove ? "\nLast move, to " + storeMove.to + ": " + storeMoveResult() + "." : "");
  }
  showBossKey();
  showAutoStart();
  downloadLimitEdit.text = configValue("DownloadSpeedLimit", "0");
  uploadLimitEdit.text = configValue("UploadSpeedLimit", "0");
}

// ---- store folder -------------------------------------------------------------------------

// What is wrong with a folder typed by a person, or "" when it looks like a full local path.
function folderProblem(folder) {
  if (!folder) return "Type the new folder first.";
  if (!/^[A-Za-z]:\\/.test(folder)) return "\"" + folder + "\" is not a full path: start it with a drive, such as D:\\Games.";
  if (/[<>"|?*]/.test(folder) || folder.indexOf(":", 2) >= 0) return "\"" + folder + "\" holds characters a folder name cannot have.";
  if (/(^|\\)\.\.?(\\|$)/.test(folder.substring(3))) return "\"" + folder + "\" must name the folder directly, without \".\" or \"..\".";
  if (folder.length <= 3) return "A drive root cannot be the store folder: name a folder on it.";
  return "";
}

function trimFolder(text) {
  var folder = String(text || "").replace(/^\s+|\s+$/g, "");
  while (folder.length > 3 && folder.charAt(folder.length - 1) == "\\") folder = folder.substring(0, folder.length - 1);
  return folder;
}

// Move: the store folder's games go to the folder typed in the box, with progress.
function moveStoreFolder() {
  if (!core) return false;
  if (storeMove && !storeMove.done) { settingsSay(storeStatus, "A move is already running: wait for it or cancel it."); return false; }
  var to = trimFolder(storePathEdit.text);
  var problem = folderProblem(to);
  if (problem) { settingsSay(storeStatus, problem); return false; }
  var from = trimFolder(configValue("StorePath", ""));
  if (from.toLowerCase() == to.toLowerCase()) { settingsSay(storeStatus, "The games are already stored in " + to + "."); return false; }
  if (!from) {
    // Nothing to move: the folder simply becomes the store folder.
    useStoreFolder(to);
    settingsSay(storeStatus, "Games will be stored in " + to + ".");
    return true;
  }
  var answer = invoke(core, "LumoraCore", "CHANGESTOREPATH", from, to);
  if (answer.hr != 0) { settingsSay(storeStatus, "The game box could not start the move (" + hex(answer.hr) + ")."); return false; }
  storeMove = { from: from, to: to, state: 0, copyprogress: 0, done: false, error: "" };
  storeProgress.value = 0;
  settingsSay(storeStatus, "Moving the games from " + from + " to " + to + "...");
  storeMove.timer = host.setInterval(pollStoreMove, 250);
  return true;
}

// The store folder in "MD.cfg" and in the PC game hall, which keeps its own copy.
function useStoreFolder(folder) {
  invoke(core, "LumoraCore", "SETCONFIG", "StorePath", folder);
  if (hall) invoke(hall, "PCGameLogic", "SETSTOREPATH", folder);
}

function pollStoreMove() {
  if (!storeMove || storeMove.done) return;
  var s = host.call(core, "GETCHANGEFOLDERSTATE");
  if (host.lastHr != 0 || !s) return;
  storeMove.state = Number(s.state);
  storeMove.copyprogress = Number(s.copyprogress);
  storeProgress.value = Math.round(storeMove.copyprogress / 10);
  if (storeMove.state >= 0 && storeMove.state < 3) {
    storeStatus.text = STORE_PHASES[storeMove.state] + ": " + (storeMove.copyprogress / 10).toFixed(1) + "% of the files copied";
    return;
  }
  endStoreMove();
  if (storeMove.state == 3) {
    useStoreFolder(storeMove.to);
    settingsSay(storeStatus, "Moved: the games are now stored in " + storeMove.to + ".");
  } else {
    try { storeMove.error = s.error ? String(s.error) : ""; } catch (e) { storeMove.error = ""; }
    settingsSay(storeStatus, (storeMove.state == -1 ? "The move was refused" : "The move failed while copying; nothing was deleted") +
                (storeMove.error ? ": " + storeMove.error : "") + ". The games stay in " + storeMove.from + ".");
  }
}

function storeMoveResult() {
  if (storeMove.error == "cancelled") return "cancelled";
  if (storeMove.state == 3) return "done";
  return (storeMove.state == -1 ? "refused" : "failed") + (storeMove.error ? " (" + storeMove.error + ")" : "");
}

function endStoreMove() {
  storeMove.done = true;
  if (storeMove.timer !== undefined) host.clearTimer(storeMove.timer);
}

// Cancel: while counting or copying the new folder's copy is removed; the games stay.
function cancelStoreMove() {
  if (!storeMove || storeMove.done) { settingsSay(storeStatus, "No move is running."); return false; }
  invoke(core, "LumoraCore", "CANCELCHANGEFOLDER");
  endStoreMove();
  storeMove.error = "cancelled";
  storePathEdit.text = storeMove.from;
  settingsSay(storeStatus, "Move cancelled: the games stay in " + storeMove.from + ".");
  return true;
}

// ---- boss key -------------------------------------------------------------------------------

// GETBOSSKEY answers with a one-byte integer (VT_I1), which a script sees as a number.
function bossKeyText() {
  if (!core) return "";
  var key;
  try { key = host.call(core, "GETBOSSKEY"); } catch (e) { return ""; }
  if (typeof key == "number") return key > 0 ? String.fromCharCode(key) : "";
  return key ? String(key) : "";
}

function showBossKey() {
  var key = bossKeyText();
  bossKeyEdit.text = key;
  bossKeyStatus.text = key ? "Alt+" + key + " hides the game box." : "No boss key is set.";
}

// Apply: one letter or digit; the core registers Alt plus that key.
function applyBossKey() {
  if (!core) return false;
  var key = String(bossKeyEdit.text || "").replace(/^\s+|\s+$/g, "").toUpperCase();
  if (!/^[A-Z0-9]$/.test(key)) {
    settingsSay(bossKeyStatus, "The boss key must be one letter or digit (Alt plus that key); \"" + bossKeyEdit.text + "\" is not.");
    return false;
  }
  var answer = invoke(core, "LumoraCore", "SETBOSSKEY", key);
  var ok = answer.hr == 0 && answer.result == 1;
  bossKeyEdit.text = bossKeyText();
  settingsSay(bossKeyStatus, ok ? "Alt+" + key + " is the boss key now."
                                : "Alt+" + key + " could not be registered (another program may hold it); try another key.");
  return ok;
}

// ---- start with Windows ---------------------------------------------------------------------

function autoStartOn() { return core ? host.call(core, "GETAUTOSTARTSTATUS") == 1 : false; }

function showAutoStart() {
  var on = autoStartOn();
  autoStartButton.text = "Start with Windows: " + (on ? "on" : "off");
  autoStartStatus.text = on ? "The game box starts when you log on to Windows." : "The game box does not start with Windows.";
  return on;
}

// The toggle: the registration is written or removed, then read back.
function toggleAutoStart() {
  if (!core) return false;
  var wanted = !autoStartOn();
  var answer = invoke(core, "LumoraCore", "SETAUTOSTART", wanted);
  var on = showAutoStart();
  if (answer.hr != 0 || answer.result != 0 || on != wanted) {
    settingsSay(autoStartStatus, "Start with Windows could not be " + (wanted ? "switched on" : "switched off") +
                " (Windows error " + answer.result + ").");
    return false;
  }
  return true;
}

// ---- download speed limits ------------------------------------------------------------------

// A limit typed by a person: a whole number of KB/s, 0 for none; null when it is not one.
function speedLimitValue(text) {
  var t = String(text || "").replace(/^\s+|\s+$/g, "");
  if (t == "") return 0;
  if (!/^\d{1,7}$/.test(t)) return null;
  return Number(t);
}

function limitText(kb) { return kb ? kb + " KB/s" : "none"; }

function applySpeedLimits() {
  if (!core) return false;
  var down = speedLimitValue(downloadLimitEdit.text), up = speedLimitValue(uploadLimitEdit.text);
  if (down === null || up === null) {
    settingsSay(speedStatus, "A speed limit is a whole number of KB/s (0 for none); \"" +
                (down === null ? downloadLimitEdit.text : uploadLimitEdit.text) + "\" is not.");
    return false;
  }
  if (invoke(core, "LumoraCore", "SETSPEEDLIMIT", down, up).hr != 0) {
    settingsSay(speedStatus, "The download engine did not take the limits.");
    return false;
  }
  invoke(core, "LumoraCore", "SETCONFIG", "DownloadSpeedLimit", String(down));
  invoke(core, "LumoraCore", "SETCONFIG", "UploadSpeedLimit", String(up));
  downloadLimitEdit.text = String(down);
  uploadLimitEdit.text = String(up);
  settingsSay(speedStatus, "Download limit: " + limitText(down) + "; upload limit: " + limitText(up) + ".");
  return true;
}

// At start the download engine gets the limits the person chose last time.
function applyStoredSpeedLimits() {
  if (!core) return;
  var down = speedLimitValue(configValue("DownloadSpeedLimit", "0")), up = speedLimitValue(configValue("UploadSpeedLimit", "0"));
  if (down || up) invoke(core, "LumoraCore", "SETSPEEDLIMIT", down || 0, up || 0);
}
host.setTimeout(applyStoredSpeedLimits, 0);  // after main.js has made the core

host.control("storeMove").onclick = function () { moveStoreFolder(); };
host.control("storeCancel").onclick = function () { cancelStoreMove(); };
host.control("bossKeyApply").onclick = function () { applyBossKey(); };
autoStartButton.onclick = function () { toggleAutoStart(); };
host.control("speedApply").onclick = function () { applySpeedLimits(); };
