// Creates the game box core as the real skin does, answers its first INIT once the window's
// message loop runs, then UNINIT, and ends. Each mark goes to standard output, where the
// benchmark program times it.
var core = host.create("{BE814092-6B59-4308-ABCB-D9625644A4AC}");  // Lumora.LumoraCore
if (core !== null) host.connect(core, function (event, param1, param2) {});
host.print("bench: skin loaded");
host.setTimeout(function () {
  if (core === null) { host.print("bench: no core"); host.exit(1); return; }
  host.call(core, "INIT", 0);
  host.print("bench: INIT answered " + host.lastHr);
  host.call(core, "UNINIT");
  host.print("bench: UNINIT answered " + host.lastHr);
  host.exit(0);
}, 0);
