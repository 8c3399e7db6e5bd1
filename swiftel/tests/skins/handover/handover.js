// Test skin of the window hand-over: creates the flash game hall, prints every event with the
// game the window shows and how it was started, INITs it once the message loop runs, and ends
// when its window is handed another game ("Refresh"), or after a minute at the latest.
var logic = host.create("{ADACBAD6-2198-4417-9374-082305D15C1C}");  // Swiftel.SwiftelLogic
function finish(code) {
  host.call(logic, "UNINIT");
  host.exit(code);
}
if (logic === null) {
  host.print("handover: no component");
  host.exit(1);
} else {
  host.connect(logic, function (event, param1, param2) {
    host.print("handover: event " + event + " game " + host.call(logic, "GETCURRENTFLASHGAMEID") +
               " starttype " + host.call(logic, "GETSTARTTYPE"));
    if (event == "Refresh") host.setTimeout(function () { finish(0); }, 0);
  });
  host.setTimeout(function () {
    host.call(logic, "INIT");
    host.print("handover: ready");
  }, 0);
  host.setTimeout(function () { finish(2); }, 60000);
}
