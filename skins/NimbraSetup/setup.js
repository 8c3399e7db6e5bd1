// The demo's setup skin: the window NimbraSetup.exe shows from an install bundle. It shows
// where the setup runs from (the engine's base folder) and comes forward when a second
// NimbraSetup.exe is started (that one posts message 1026 to this window and exits).
// With QORVIN_DEMO_SCRIPTED=1 it checks its own set-up and ends.

var SETUP_TITLE = "{ED688B19-48E5-42f4-8EDD-91E954D590E0}";
var ACTIVATE = 1026;  // WM_USER + 2

host.addLabel("Qorvin game box setup: demo skin", 12, 10, 400, 20);
host.addLabel("Setup folder: " + host.basePath, 12, 36, 496, 20);
var progress = host.addProgress(12, 64, 496, 16);
logBox = host.addLog(12, 90, 496, 180);
host.addButton("Close", 12, 282, 104, 28, function () { host.exit(0); });

host.onMessage(ACTIVATE, function (wParam, lParam) {
  say("message " + ACTIVATE + ": another setup was started; coming forward");
  host.bringToFront();
});

say("setup skin " + host.skinPath + " in " + host.basePath);

if (host.scripted) {
  walk([
    function () { expect(host.title == SETUP_TITLE, "the window carries the setup title"); },
    function () { expect(host.basePath != "", "the setup knows its folder"); }
  ], progress);
} else {
  progress.value = 100;
}
