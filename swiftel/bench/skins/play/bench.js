// Creates the flash game hall as the real skin does, INITs it once the message loop runs, has
// the flash view play the movie named by "-movie" on the command line and prints a mark when
// the view has painted its first frame; then UNINIT and the end. The benchmark program times
// the marks on standard output.
var logic = host.create("{ADACBAD6-2198-4417-9374-082305D15C1C}");  // Swiftel.SwiftelLogic
if (logic !== null) host.connect(logic, function (event, param1, param2) {});
var view = host.addFlashView(0, 0, 400, 300);
host.print("bench: skin loaded");
host.setTimeout(function () {
  if (logic === null) { host.print("bench: no component"); host.exit(1); return; }
  host.call(logic, "INIT");
  var movie = host.call(logic, "GETCMDLINEPARAM", "movie");
  if (!movie || !view.load(movie)) { host.print("bench: the movie does not play"); host.exit(1); return; }
  var poll = function () {
    if (view.frames < 1) { host.setTimeout(poll, 1); return; }
    host.print("bench: first frame");
    host.call(logic, "UNINIT");
    host.print("bench: UNINIT answered " + host.lastHr);
    host.exit(0);
  };
  poll();
}, 0);
