// The Settings page's part of the scripted walk (the store folder move is in walk_extras.js, as
// it needs the demo's folders): the page shows the core's boss key and start-with-Windows state;
// a new boss key, the start-with-Windows toggle and speed limits are applied through the page's
// own functions and read back from the core; bad input is refused with a message on the page.
// Everything changed is put back, so the machine keeps its settings. Runs with or without the
// content server.

var settingsBefore = null;  // { bossKey, autoStart, down, up } as the walk found them

addWalkSteps([
  function () {
    if (!core) return;
    host.page = "settings";
    openSettingsPage();
    settingsBefore = { bossKey: bossKeyText(), autoStart: autoStartOn(),
                       down: configValue("DownloadSpeedLimit", "0"), up: configValue("UploadSpeedLimit", "0") };
    expect(bossKeyEdit.text == settingsBefore.bossKey && /^[A-Z0-9]$/.test(settingsBefore.bossKey),
           "the page shows the boss key GETBOSSKEY gives (" + settingsBefore.bossKey + ")");
    expect(autoStartButton.text == "Start with Windows: " + (settingsBefore.autoStart ? "on" : "off"),
           "the page shows start with Windows as GETAUTOSTARTSTATUS gives it (" + autoStartButton.text + ")");

    // Bad input of each kind: refused on the page, nothing reaches the core.
    var bad = [
      [storePathEdit, "", moveStoreFolder, storeStatus, /Type the new folder/],
      [storePathEdit, "Games\\Store", moveStoreFolder, storeStatus, /not a full path/],
      [storePathEdit, "C:\\Games|Store", moveStoreFolder, storeStatus, /cannot have/],
      [storePathEdit, "D:\\", moveStoreFolder, storeStatus, /drive root/],
      [storePathEdit, "C:\\Games\\..\\Windows", moveStoreFolder, storeStatus, /without/],
      [bossKeyEdit, "", applyBossKey, bossKeyStatus, /one letter or digit/],
      [bossKeyEdit, "F1", applyBossKey, bossKeyStatus, /one letter or digit/],
      [downloadLimitEdit, "fast", applySpeedLimits, speedStatus, /whole number/],
      [downloadLimitEdit, "-5", applySpeedLimits, speedStatus, /whole number/]
    ];
    for (var i = 0; i < bad.length; i++) {
      bad[i][0].text = bad[i][1];
      var accepted = bad[i][2]();
      expect(!accepted && bad[i][4].test(bad[i][3].text), "\"" + bad[i][1] + "\" is refused: " + bad[i][3].text);
    }
    expect(bossKeyText() == settingsBefore.bossKey, "the boss key is unchanged after the refusals");
    openSettingsPage();
  },
  function () {
    if (!core) return;
    var key = settingsBefore.bossKey == "K" ? "J" : "K";
    bossKeyEdit.text = key.toLowerCase();
    var registered = applyBossKey();
    // Another program (or desktop) may hold Alt+key; then the page must say so.
    expect(registered ? bossKeyText() == key && bossKeyEdit.text == key && /is the boss key now/.test(bossKeyStatus.text)
                      : /could not be registered/.test(bossKeyStatus.text),
           "a new boss key (typed in lower case) is applied and shown: " + bossKeyStatus.text);
    bossKeyEdit.text = settingsBefore.bossKey;
    applyBossKey();
    expect(bossKeyText() == settingsBefore.bossKey, "the boss key is back to " + settingsBefore.bossKey);

    expect(toggleAutoStart() && autoStartOn() != settingsBefore.autoStart &&
           autoStartButton.text == "Start with Windows: " + (settingsBefore.autoStart ? "off" : "on"),
           "the toggle changes start with Windows and shows it (" + autoStartButton.text + ")");
    expect(toggleAutoStart() && autoStartOn() == settingsBefore.autoStart, "a second toggle puts it back");

    downloadLimitEdit.text = "512";
    uploadLimitEdit.text = " 64 ";
    expect(applySpeedLimits() && configValue("DownloadSpeedLimit", "") == "512" && configValue("UploadSpeedLimit", "") == "64" &&
           speedStatus.text == "Download limit: 512 KB/s; upload limit: 64 KB/s.",
           "speed limits are applied, kept in the settings file and shown: " + speedStatus.text);
    downloadLimitEdit.text = settingsBefore.down;
    uploadLimitEdit.text = settingsBefore.up;
    expect(applySpeedLimits() && configValue("DownloadSpeedLimit", "") == String(speedLimitValue(settingsBefore.down)),
           "the speed limits are back (" + speedStatus.text + ")");
    openSettingsPage();
    say("page snapshot: " + (host.snapshot("page_settings.png") || "none"));
  }
]);
