// The demo's flash game skin: the window QorvinPlay.exe shows for one flash game. It creates
// the flash game hall (SwiftelLogic), listens to its events and shows what it calls and
// receives. With QORVIN_DEMO_SCRIPTED=1 it walks a short path and ends with exit value 0 only
// when every step went as expected; QorvinPlay.exe exits with that value.

var SWIFTEL_LOGIC = "{ADACBAD6-2198-4417-9374-082305D15C1C}";  // Swiftel.SwiftelLogic

host.addLabel("Flash game window: demo skin", 12, 10, 400, 20);
var status = host.addLabel("", 12, 36, 616, 20);
logBox = host.addLog(12, 64, 616, 312);
host.addButton("Close", 12, 384, 104, 28, function () { closeSkin(0); });

var logic = host.create(SWIFTEL_LOGIC);
var connected = false;
if (logic === null) {
  say("SwiftelLogic " + SWIFTEL_LOGIC + " cannot be created: is it registered?");
} else {
  connected = host.connect(logic, function (event, param1, param2) {
    say("event: " + event + "(" + show(param1) + ", " + show(param2) + ")");
  });
}
status.text = logic === null ? "SwiftelLogic: missing" : connected ? "SwiftelLogic: running" : "SwiftelLogic: no events";

function closeSkin(exitValue) {
  if (logic) invoke(logic, "SwiftelLogic", "UNINIT");
  host.exit(exitValue);
}
host.onClose = function () { closeSkin(0); };

if (host.scripted) {
  walk([
    function () { expect(logic !== null && connected, "SwiftelLogic created and connected"); },
    function () { expect(logic !== null && invoke(logic, "SwiftelLogic", "INIT").hr >= 0, "INIT answered without failure"); },
    function () { expect(logic !== null && invoke(logic, "SwiftelLogic", "UNINIT").hr >= 0, "UNINIT answered without failure"); }
  ], null);
} else if (logic) {
  invoke(logic, "SwiftelLogic", "INIT");
}
