// The "Update" page of the main skin: the version this box runs, the check for a newer one
// (GETMODULELATESTVERSION), the release the update service offers, its download with the
// overall progress (DOWNLOADMODULELATESTVERSION, STOPDOWNLOADMODULELATESTVERSION) and its
// installation (INSTALLMODULELATESTVERSION: the box closes, LumoraUpdate.exe applies the release
// and starts the box again). What the page shows comes from the core's update events; a check
// that fails or an update the core refuses (a file that does not match its checksum, or that
// could not be downloaded) is said on the page, and the box goes on as before.
// The buttons call the named functions below; the scripted walk (walk_update.js) calls the same.

// What the page knows, from the core's events.
var updatePage = {
  phase: "idle",     // idle, checking, uptodate, offered, checkFailed, downloading, stopped,
                     // refused, ready, installing
  running: "",       // the version this box runs (GETVERSIONSTRING)
  answer: null,      // the update service's answer (HallManualUpdateSvrResp's second parameter)
  offered: "",       // the version the answer announces
  percent: 0,        // the last overall percent of this download
  progressEvents: 0, // HallManualUpdateDownloadStatus events of this download
  fellBack: false,   // this download's overall percent went back (or left 0 to 100)
  afterReady: 0,     // progress events after HallManualUpdateFileReady
  refusals: 0        // updates the core refused in this run
};

var updateVersionLabel = host.control("updateVersion");
var updateStatusLabel = host.control("updateStatus");
var updateProgressBar = host.control("updateProgress");
var updateProgressLabel = host.control("updateProgressText");
var updateOfferText = host.control("updateOffer");
var updateButtons = {
  check: host.control("updateCheck"),
  download: host.control("updateDownload"),
  stop: host.control("updateStop"),
  install: host.control("updateInstall")
};

// Which buttons a person may press in each phase.
var UPDATE_BUTTONS = {
  idle: ["check"], checking: [], uptodate: ["check"], offered: ["check", "download"],
  checkFailed: ["check"], downloading: ["stop"], stopped: ["check"], refused: ["check"],
  ready: ["check", "install"], installing: []
};

function setUpdatePhase(phase, status) {
  updatePage.phase = phase;
  updateStatusLabel.text = status;
  var allowed = UPDATE_BUTTONS[phase] || [];
  for (var name in updateButtons) {
    var enabled = false;
    for (var i = 0; i < allowed.length; i++) if (allowed[i] == name) enabled = true;
    updateButtons[name].enabled = enabled;
  }
}

// The version text of this box, shown at the top of the page.
function showBoxVersion() {
  if (!core) return "";
  var version = host.call(core, "GETVERSIONSTRING");
  if (host.lastHr != 0 || version === null || version === undefined) return updatePage.running;
  updatePage.running = String(version);
  updateVersionLabel.text = "This box runs version " + updatePage.running;
  return updatePage.running;
}

// Markup shows a backslash, star, bracket or hash at a line's start only when escaped.
function markupLiteral(text) { return String(text).replace(/([\\*\[\]#])/g, "\\$1"); }

// A text member of the answer, or "".
function answerText(value) {
  if (value === null || value === undefined) return "";
  if (typeof value == "object" || typeof value == "unknown") return "";
  return String(value);
}

// The "file" elements of the answer's file list: one map when there is one file, a list of
// { file: ... } when there are more.
function answerFiles(info) {
  var files = [];
  try {
    var list = info ? info.filelist : null;
    if (!list || typeof list != "object") return files;
    if (list.file) {
      files.push(list.file);
    } else {
      for (var i = 0; i < list.length; i++) if (list[i] && list[i].file) files.push(list[i].file);
    }
  } catch (e) {
    // An answer of another shape lists no files.
  }
  return files;
}

// What a file's "type" bits mean for the box.
function updateKindText(kind) {
  var bits = Number(kind) || 0, what = [];
  if (bits & 1) what.push("a package the update program runs");
  if (bits & 2) what.push("replaces the installed file");
  if (bits & 4) what.push("unpacked from a zip first");
  return what.length ? what.join(", ") : "kind " + kind;
}

// Shows the release the answer describes.
function showOffer(answer, differs) {
  var info = answer ? answer.update_info : null;
  var lines = [];
  if (!info) {
    updateOfferText.text = "The update service's answer carries no release.";
    return;
  }
  var files = answerFiles(info);
  lines.push("# Version " + markupLiteral(updatePage.offered || "(not named)"));
  lines.push(differs ? "**" + files.length + " file(s) in the release; the box downloads those that differ from its own.**"
                     : "**The files of this release are the ones the box has.**");
  lines.push("");
  // The answer reaches the script five levels deep: the fields of one file among several are
  // beyond that (null), so only a single file's can be listed.
  for (var i = 0; i < files.length; i++) {
    var path = files[i] ? answerText(files[i].path) : "";
    if (path) lines.push(markupLiteral(path) + ": " + updateKindText(answerText(files[i].type)));
  }
  if (answerText(info.reboot) == "1") lines.push("", "The box starts again once the release is applied.");
  updateOfferText.text = lines.join("\n");
}

function showUpdateProgress(percent, speed) {
  updateProgressBar.value = Math.round(percent);
  var text = Math.floor(percent) + "%";
  if (speed !== undefined && speed > 0) text += " at " + Math.round(speed * 1000 / 1024) + " KB/s";
  updateProgressLabel.text = text;
}

// ---- what the buttons do ---------------------------------------------------------------------

function showUpdatePage() {
  host.page = "update";
  showBoxVersion();
}

// "Check for update".
function checkForUpdate() {
  showBoxVersion();
  updatePage.answer = null;
  updatePage.offered = "";
  showUpdateProgress(0);
  updateProgressLabel.text = "";
  setUpdatePhase("checking", "Asking the update service for the latest version...");
  var hr = invoke(core, "LumoraCore", "GETMODULELATESTVERSION").hr;
  if (hr != 0) setUpdatePhase("checkFailed", "The box could not ask for the latest version (" + hex(hr) + ").");
  return hr == 0;
}

// "Download".
function downloadUpdate() {
  if (updatePage.phase != "offered") return false;
  updatePage.percent = 0;
  updatePage.progressEvents = 0;
  updatePage.fellBack = false;
  updatePage.afterReady = 0;
  showUpdateProgress(0);
  var hr = invoke(core, "LumoraCore", "DOWNLOADMODULELATESTVERSION").hr;
  if (hr != 0) setUpdatePhase("offered", "The download could not start (" + hex(hr) + ").");
  return hr == 0;
}

// "Stop".
function stopUpdateDownload() {
  var hr = invoke(core, "LumoraCore", "STOPDOWNLOADMODULELATESTVERSION").hr;
  if (updatePage.phase == "downloading") {
    setUpdatePhase("stopped", "The download was stopped at " + Math.floor(updatePage.percent) +
                   "%. Nothing was installed; check again to start over.");
  }
  return hr == 0;
}

// "Install and restart": hands the box to the update program, which waits for the box to end.
function installUpdate() {
  if (updatePage.phase != "ready") return false;
  var hr = invoke(core, "LumoraCore", "INSTALLMODULELATESTVERSION").hr;
  if (hr != 0) {
    setUpdatePhase("ready", "The update program could not be started (" + hex(hr) + ").");
    return false;
  }
  setUpdatePhase("installing", "The update program applies version " + updatePage.offered +
                 ": the box closes now and starts again as the new version.");
  return true;
}

updateButtons.check.onclick = function () { checkForUpdate(); };
updateButtons.download.onclick = function () { downloadUpdate(); };
updateButtons.stop.onclick = function () { stopUpdateDownload(); };
// A person's click also closes the box, so the update program need not end it.
updateButtons.install.onclick = function () {
  if (installUpdate()) host.setTimeout(function () { closeSkin(0); }, 300);
};

// ---- what the core reports -------------------------------------------------------------------

addEventListener(function (source, event, param1, param2) {
  if (source != "LumoraCore") return;
  if (event == "HallManualUpdateSvrResp") {
    updatePage.answer = param2 || null;
    var info = updatePage.answer ? updatePage.answer.update_info : null;
    updatePage.offered = info ? answerText(info.version) : "";
    showBoxVersion();
    showOffer(updatePage.answer, param1 >= 1);
    if (param1 >= 1) {
      setUpdatePhase("offered", "Version " + (updatePage.offered || "(not named)") +
                     " is available. Download it to install it.");
    } else {
      updateOfferText.text = updatePage.offered ? updateOfferText.text : "";
      setUpdatePhase("uptodate", "This box is up to date: the update service has nothing newer than version " +
                     updatePage.running + ".");
    }
  } else if (event == "HallManualUpdateFailed") {
    if (typeof param2 == "string" && param2.length) {
      // An install asked for before the files were ready: refused, and the download goes on.
      setUpdatePhase(updatePage.phase, param2);
    } else if (updatePage.phase == "downloading") {
      updatePage.refusals++;
      setUpdatePhase("refused", "Update refused: a file of version " + updatePage.offered +
                     " did not match the checksum the update service gave for it, or could not be downloaded. " +
                     "It was deleted and nothing was installed; the box keeps running version " + updatePage.running + ".");
      showUpdateProgress(updatePage.percent);
      updateProgressLabel.text = "refused";
    } else {
      setUpdatePhase("checkFailed", "The update check failed: the update service could not be reached, or its " +
                     "answer named files outside the box. The box keeps running version " + updatePage.running +
                     "; try again later.");
    }
  } else if (event == "HallManualUpdateDownloadBegin") {
    setUpdatePhase("downloading", "Downloading version " + updatePage.offered + "...");
  } else if (event == "HallManualUpdateDownloadStatus") {
    updatePage.progressEvents++;
    if (param1 < updatePage.percent || param1 > 100) updatePage.fellBack = true;
    if (updatePage.phase == "ready") updatePage.afterReady++;
    updatePage.percent = param1;
    showUpdateProgress(param1, param2);
  } else if (event == "HallManualUpdateFileReady") {
    showUpdateProgress(100);
    setUpdatePhase("ready", "Version " + updatePage.offered + " is downloaded and checked. Install it: the box " +
                   "closes, the update program applies it and starts the box again.");
  }
}, ["HallManualUpdateSvrResp", "HallManualUpdateFailed", "HallManualUpdateDownloadBegin", "HallManualUpdateDownloadStatus",
    "HallManualUpdateFileReady"]);

setUpdatePhase("idle", "Check for a newer version of the box.");
// Once main.js has made the core.
host.setTimeout(showBoxVersion, 0);
