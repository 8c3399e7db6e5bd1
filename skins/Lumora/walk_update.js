// The module update on the scripted walk, as a person uses the update page: ask for the latest
// version, download it (the page follows the progress events), install it. Installing hands the
// box to LumoraUpdate.exe, which ends this Qorvin.exe, applies the files and starts Qorvin.exe
// again. The restarted box walks this script again: the service now has nothing newer than what
// runs, and the version text is the one the release announced. It reports that as statistic 900
// ("u3=update-applied", its failures in "u4") for scripts/demo.sh, then ends its walk.

var update = {
  answered: false,   // HallManualUpdateSvrResp came
  result: -1,        // its first parameter: the mode, 0 when nothing differs
  offered: "",       // the version the service's answer announces
  failed: false,     // HallManualUpdateFailed came
  began: false,      // HallManualUpdateDownloadBegin
  ready: false,      // HallManualUpdateFileReady
  progress: 0,       // HallManualUpdateDownloadStatus events
  percent: 0,        // the last overall percent
  fellBack: false,   // an overall percent below the one before it (or outside 0 to 100)
  afterReady: 0,     // progress events after HallManualUpdateFileReady
  phase: "none"      // "download": a release to install; "applied": this box is the release
};

// The version element of the answer (a script object of the whole response), or "".
function offeredVersion(answer) {
  try {
    if (answer && answer.update_info && answer.update_info.version) return String(answer.update_info.version);
  } catch (e) {
  }
  return "";
}

addEventListener(function (source, event, param1, param2) {
  if (source != "LumoraCore") return;
  if (event == "HallManualUpdateSvrResp") {
    update.answered = true;
    update.result = param1;
    update.offered = offeredVersion(param2);
  } else if (event == "HallManualUpdateFailed") {
    update.failed = true;
  } else if (event == "HallManualUpdateDownloadBegin") {
    update.began = true;
  } else if (event == "HallManualUpdateDownloadStatus") {
    update.progress++;
    if (param1 < update.percent || param1 > 100) update.fellBack = true;
    if (update.ready) update.afterReady++;
    update.percent = param1;
  } else if (event == "HallManualUpdateFileReady") {
    update.ready = true;
  }
});

addWalkSteps([
  function () {
    invoke(core, "LumoraCore", "GETMODULELATESTVERSION");
    return { until: function () { return update.answered || update.failed; }, timeoutMs: 30000,
             what: "the update service answered the update page's check" };
  },
  function () {
    var running = String(invoke(core, "LumoraCore", "GETVERSIONSTRING").result);
    if (!update.answered) return undefined;
    if (update.result >= 1) {
      update.phase = "download";
      expect(update.offered != "" && update.offered != running,
             "the update page offers version " + update.offered + " (running " + running + ")");
      invoke(core, "LumoraCore", "DOWNLOADMODULELATESTVERSION");
      return { until: function () { return update.ready || update.failed; }, timeoutMs: 120000,
               what: "the release was downloaded and checked (HallManualUpdateFileReady)" };
    }
    // Nothing differs: this is the box that the update program started again.
    update.phase = "applied";
    var applied = update.offered != "" && update.offered == running;
    expect(applied, "the restarted game box runs the release's version (" + running + ")");
    if (applied) versionLabel.text = "Version: " + running + " (updated)";
    invoke(core, "LumoraCore", "ADDSTAT", "900",
           "u3=" + (applied ? "update-applied" : "update-not-applied") + "&u4=" + walkFailures.length);
    uninitAll();
    endWalk();
    // The statistics leave on the sender's thread; give them a moment before the box ends.
    var until = new Date().getTime() + 1500;
    return { until: function () { return new Date().getTime() >= until; }, timeoutMs: 3000,
             what: "the statistics sender had time to report the applied update" };
  },
  function () {
    if (update.phase != "download") return;
    expect(update.began && !update.failed, "the download began (HallManualUpdateDownloadBegin) and did not fail");
    say("update: " + update.progress + " progress event(s), last at " + Math.round(update.percent) + "%");
    expect(update.progress > 0, "the update page saw download progress (HallManualUpdateDownloadStatus)");
    expect(!update.fellBack && update.percent > 0,
           "the overall percent only rose (last " + Math.round(update.percent) + "%)");
    expect(update.ready && update.afterReady == 0,
           "the download ended in HallManualUpdateFileReady, after the last progress event");
  }
], { needsContentServer: true });

// After every other feature: installing ends this run of the box.
addWalkSteps([
  function () {
    if (update.phase != "download" || !update.ready) return;
    say("update: the game box hands over to LumoraUpdate.exe");
    expect(invoke(core, "LumoraCore", "INSTALLMODULELATESTVERSION").hr == 0,
           "INSTALLMODULELATESTVERSION started the update program");
    // The update program gives the box three seconds to end before it ends it: close now, with
    // a short moment for the end statistic to leave.
    expect(uninitAll(), "UNINIT answered without failure");
    endWalk();
    var until = new Date().getTime() + 600;
    return { until: function () { return new Date().getTime() >= until; }, timeoutMs: 2000,
             what: "the box closed for the update program" };
  }
], { needsContentServer: true, closing: true });
