// The module update on the scripted walk, through the Update page as a person uses it (the
// page's own functions, see page_update.js): check for the latest version, download it while the
// page follows the progress, stop a download, see a tampered release refused, and install the
// release. Installing hands the box to LumoraUpdate.exe, which ends this Qorvin.exe, applies the
// files and starts Qorvin.exe again. The restarted box walks this script again: the service now
// has nothing newer than what runs, and the version text is the one the release announced. It
// reports that as statistic 900 ("u3=update-applied", its failures in "u4") for scripts/demo.sh,
// then ends its walk.
// A content server told to (scripts/demo.sh does) answers the first check with a release whose
// files are tampered with; the walk then expects the page to show that update refused and the
// box to go on as before.

var updateWalk = {
  running: "",       // the version this box ran before anything was downloaded
  tampered: false,   // the answer offers the release from the server's tampered files
  stoppedAt: -1      // progress events when the download was stopped
};

// Waits until the page has left `phase`.
function updatePageLeaves(phase, timeoutMs, what) {
  return { until: function () { return updatePage.phase != phase; }, timeoutMs: timeoutMs, what: what };
}

// Where the answer says the files come from.
function offeredBaseUrl() {
  try {
    return String(updatePage.answer.update_info.baseurl);
  } catch (e) {
    return "";
  }
}

// The page's check, then a wait for its answer.
function walkCheckForUpdate() {
  expect(checkForUpdate(), "the Update page asked for the latest version (GETMODULELATESTVERSION)");
  return updatePageLeaves("checking", 30000, "the update service answered the Update page's check");
}

// The page offers a release: its version differs from the running one, and it can be downloaded.
function expectOffer() {
  expect(updatePage.phase == "offered" && updatePage.offered != "" && updatePage.offered != updateWalk.running,
         "the Update page offers version " + updatePage.offered + " (running " + updateWalk.running + ")");
  expect(updateOfferText.plainText.indexOf("Version " + updatePage.offered) >= 0 && updateButtons.download.enabled,
         "the page shows the offered release and its Download button");
  updateWalk.tampered = offeredBaseUrl().indexOf("/update/tampered/") >= 0;
}

addWalkSteps([
  function () {
    showUpdatePage();
    updateWalk.running = updatePage.running;
    return walkCheckForUpdate();
  },
  function () {
    if (updatePage.phase != "uptodate") return undefined;
    // Nothing differs: this is the box that the update program started again.
    var running = String(invoke(core, "LumoraCore", "GETVERSIONSTRING").result);
    var applied = updatePage.offered != "" && updatePage.offered == running;
    expect(applied, "the restarted game box runs the release's version (" + running + ")");
    expect(updateVersionLabel.text.indexOf(running) >= 0 && updateStatusLabel.text.indexOf("up to date") >= 0,
           "the Update page shows version " + running + " as up to date");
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
  // A tampered release: downloaded, refused, and the box goes on.
  function () {
    expectOffer();
    if (!updateWalk.tampered) {
      skipStep("the tampered release: this run's update service offers none");
      return undefined;
    }
    downloadUpdate();
    return updatePageLeaves("downloading", 60000, "the tampered release's download ended");
  },
  function () {
    if (!updateWalk.tampered) return undefined;
    expect(updatePage.phase == "refused" && updateStatusLabel.text.indexOf("Update refused") == 0,
           "the Update page says the tampered update was refused: " + updateStatusLabel.text);
    expect(!updateButtons.install.enabled && updateButtons.check.enabled, "nothing to install; the page can check again");
    expect(String(invoke(core, "LumoraCore", "GETVERSIONSTRING").result) == updateWalk.running,
           "the box still runs version " + updateWalk.running);
    say("update: the tampered release was refused");
    return walkCheckForUpdate();
  },
  // A download stopped halfway reports nothing more.
  function () {
    if (updateWalk.tampered) expectOffer();
    expect(!updateWalk.tampered, "the second check offers the release itself");
    downloadUpdate();
    return { until: function () { return updatePage.percent > 0 || updatePage.phase != "downloading"; },
             timeoutMs: 30000, what: "the download shows progress on the Update page" };
  },
  function () {
    expect(updatePage.phase == "downloading" && updateProgressLabel.text.indexOf("%") > 0,
           "the page shows the download's progress (" + updateProgressLabel.text + ")");
    stopUpdateDownload();
    updateWalk.stoppedAt = updatePage.progressEvents;
    // Longer than a file of the release takes to download.
    var until = new Date().getTime() + 3000;
    return { until: function () { return new Date().getTime() >= until; }, timeoutMs: 5000,
             what: "a while after the stop" };
  },
  function () {
    expect(updatePage.phase == "stopped" && updatePage.progressEvents == updateWalk.stoppedAt &&
           updateStatusLabel.text.indexOf("stopped") >= 0,
           "the stopped download reported nothing more and the page says it stopped");
    return walkCheckForUpdate();
  },
  // The release, downloaded and checked.
  function () {
    expectOffer();
    downloadUpdate();
    return updatePageLeaves("downloading", 120000, "the release was downloaded and checked (HallManualUpdateFileReady)");
  },
  function () {
    expect(updatePage.phase == "ready", "the download ended ready to install: " + updateStatusLabel.text);
    say("update: " + updatePage.progressEvents + " progress event(s), last at " + Math.round(updatePage.percent) + "%");
    expect(updatePage.progressEvents > 0 && !updatePage.fellBack && updatePage.afterReady == 0,
           "the overall percent only rose, and ended before HallManualUpdateFileReady");
    expect(updateProgressBar.value == 100 && updateButtons.install.enabled,
           "the page's progress bar is full and Install is offered");
    var picture = host.snapshot("page_update.png");
    say("page snapshot: " + (picture || "none"));
  }
], { needsContentServer: true });

// After every other feature: installing ends this run of the box.
addWalkSteps([
  function () {
    if (updatePage.phase != "ready") return undefined;
    say("update: the game box hands over to LumoraUpdate.exe");
    expect(installUpdate(), "INSTALLMODULELATESTVERSION started the update program");
    expect(updatePage.phase == "installing", "the Update page says the box closes for the update program");
    // The update program gives the box three seconds to end before it ends it: close now, with
    // a short moment for the end statistic to leave.
    expect(uninitAll(), "UNINIT answered without failure");
    endWalk();
    var until = new Date().getTime() + 600;
    return { until: function () { return new Date().getTime() >= until; }, timeoutMs: 2000,
             what: "the box closed for the update program" };
  }
], { needsContentServer: true, closing: true });
