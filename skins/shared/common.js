// Helpers shared by the demo skins' scripts (packed into every skin package): a log that goes
// both to the window and to standard output, HRESULT formatting, calls that report their
// HRESULT, the message bar that shows the components' failures to the person at the window,
// and the scripted walk with its checklist.

var logBox = null;          // the window's log control, once main.js has made it
var walkFailures = [];      // what went wrong on the scripted walk
var featureSteps = [];      // walk steps of the features, run between INIT and UNINIT
var eventListeners = [];    // feature scripts' event handlers: { fn: function (source, event, p1, p2), events }

var closingSteps = [];      // feature steps that must come after every other feature's
var walkEndRequested = false; // a step asked to end the walk now (see endWalk)

var contentServerUp = false; // the maker's servers (the demo's content server) answered

// The test command runs the walk strict (host.strict): there a step left out, or an optional
// wait that did not hold, fails the walk, because a walk that passes by skipping proves nothing.
// A person's scripted run (and the engine's own tests, which have no content server) keeps them
// as notes. In either mode a part that needs what this machine cannot provide, one of
// MACHINE_LACKS, is left out with the reason printed (skipForMachine), never failed.
var strictWalk = host.strict === true;
var MACHINE_LACKS = { audio: "this machine has no audio device" };
var machineLeftOut = [];    // what the machine's lacks left out, with the reason

// A step, or a part of one, that this run cannot do: a note, or a failure in a strict walk.
function skipStep(what) {
  if (strictWalk) expect(false, "nothing is left out of the strict walk, yet this was: " + what);
  else say("  --    skipped: " + what);
}

// A part left out for what this machine lacks (a key of MACHINE_LACKS); any other reason is a
// failure, so that the list stays the short one above.
function skipForMachine(lack, what) {
  if (!MACHINE_LACKS.hasOwnProperty(lack)) {
    expect(false, what + ": left out for \"" + lack + "\", which is not something a machine may lack");
    return;
  }
  say("  --    skipped (" + MACHINE_LACKS[lack] + "): " + what);
  machineLeftOut.push(what + " (" + MACHINE_LACKS[lack] + ")");
}

// A feature's script (walk_<feature>.js, listed in the skin file before main.js) adds its part of
// the scripted walk here; the steps run in the order the scripts are listed, after the core's own.
// Steps that need the maker's servers pass { needsContentServer: true }: a run without the
// content server (the engine's own tests run the walk too) reports them as skipped (a strict
// walk fails them). Steps that end the game box's run (handing it to the update program) pass
// { closing: true }: they run after every feature's steps, right before UNINIT.
function addWalkSteps(steps, options) {
  var needsServer = options && options.needsContentServer;
  var list = options && options.closing ? closingSteps : featureSteps;
  for (var i = 0; i < steps.length; i++) {
    list.push(needsServer ? onlyWithContentServer(steps[i]) : steps[i]);
  }
}

// Ends the walk after the current step (and its wait): the remaining steps are skipped, the exit
// value is as usual. The step that calls it has done its own UNINIT.
function endWalk() { walkEndRequested = true; }

function onlyWithContentServer(step) {
  return function () {
    if (contentServerUp) return step();
    skipStep("this run has no content server");
    return undefined;
  };
}

// A feature's script sees every component event through this, as main.js does.
// `events`, when given, names the only events the listener wants: a large library's load
// raises two events per game, and listeners that ignore them are then not called for them.
function addEventListener(listener, events) {
  var wanted = null;
  if (events) {
    wanted = {};
    for (var i = 0; i < events.length; i++) wanted[events[i]] = true;
  }
  eventListeners.push({ fn: listener, events: wanted });
}
// Hands an event to every listener that wants it.
function notifyListeners(source, event, param1, param2) {
  for (var i = 0; i < eventListeners.length; i++) {
    var listener = eventListeners[i];
    if (!listener.events || listener.events.hasOwnProperty(event)) listener.fn(source, event, param1, param2);
  }
}
// The scripted walk's own bookkeeping listens only in scripted mode: a person's box does not
// pay for it on every event.
function addWalkListener(listener) { if (host.scripted) addEventListener(listener); }

// ---- the message bar ---------------------------------------------------------------------
// A skin that declares, outside its pages, a text control "problemBar" and a button
// "problemDismiss" gets a bar that shows on every page: showProblem(text) puts a readable
// message there (the newest one, with a count of the earlier ones not yet dismissed), the
// button hides it again. Without those controls a problem still reaches the log. invoke()
// reports failed calls here, and reportComponentProblem() the components' failure events.
var problems = [];        // messages shown since the bar was last dismissed, oldest first
var problemsSeen = 0;     // every problem of this run, dismissed or not

function showProblem(text) {
  text = String(text);
  problems.push(text);
  if (problems.length > 50) problems.shift();  // the bar shows the newest; the count stays honest
  problemsSeen++;
  say("problem: " + text);
  var bar = host.control("problemBar"), dismiss = host.control("problemDismiss");
  if (!bar) return;
  var earlier = problems.length - 1;
  bar.text = "**Problem:** " + markupEscape(text) +
             (earlier > 0 ? " (" + earlier + " earlier " + (earlier == 1 ? "one" : "ones") + ")" : "");
  bar.visible = true;
  if (dismiss) dismiss.visible = true;
}

// The Dismiss button: hides the bar and forgets what it showed.
function dismissProblems() {
  problems = [];
  var bar = host.control("problemBar"), dismiss = host.control("problemDismiss");
  if (bar) { bar.text = ""; bar.visible = false; }
  if (dismiss) dismiss.visible = false;
}

// What the bar shows now ("" when it is hidden), as a reader sees it.
function problemShown() {
  var bar = host.control("problemBar");
  return bar && bar.visible ? String(bar.plainText) : "";
}

// Markup characters in a component's text stay plain text on the bar.
function markupEscape(text) { return String(text).replace(/([\\*\[\]\(\)#])/g, "\\$1"); }

(function () {
  var dismiss = host.control("problemDismiss");
  if (dismiss) dismiss.onclick = function () { dismissProblems(); };
  dismissProblems();
})();

// "a value given is not valid (0x80070057)": a failed call's HRESULT as a person reads it.
function failureText(hr) {
  var known = { "-2147024809": "a value given is not valid", "-2147467259": "it did not work out",
                "-2147024882": "there is not enough memory", "-2147024891": "access was denied",
                "-2147024894": "a file was not found", "-2147467263": "it is not supported",
                "-2147418113": "something unexpected happened" };
  return (known[String(hr)] || "it failed") + " (" + hex(hr) + ")";
}

// The components' events that tell of a failure, as messages for the bar; null for any other
// event. The texts a component sends itself are shown as they came.
function problemFromEvent(source, event, param1, param2) {
  switch (event) {
    case "ErroMethod": return source + " does not know the request it was sent.";
    // Both also end an update whose files could not be downloaded or did not match.
    case "HallAutoUpdateFailed": return "The automatic update failed: no update could be fetched from the update server.";
    case "HallManualUpdateFailed":
      if (typeof param2 == "string" && param2.length) return "The update was not installed: " + param2;
      return "The update failed: no update could be fetched from the update server (see the Update page).";
    case "GameHallDownloadStatus":
      if (param1 == 4) return "The hall could not be downloaded.";
      if (param1 == 6) return "The hall's installer could not be started (Windows error " + param2 + ").";
      return null;
    case "SetupEvent":
      if (param2 == 1) return "Game " + param1 + " could not be installed.";
      if (param2 == 3) return "Game " + param1 + " could not be uninstalled.";
      return null;
    case "InstallLumoraError": return "The companion program could not be installed: " + param1;
    case "BossKeyFail": return "The boss key is not available: another program holds it.";
    case "ShellLinkUncreated": return "The desktop shortcut could not be made.";
  }
  return null;
}

// Skins call this for every component event; a failure goes to the bar.
function reportComponentProblem(source, event, param1, param2) {
  var text = problemFromEvent(source, event, param1, param2);
  if (text !== null) showProblem(text);
}

// Writes one line to the window's log and to standard output. Lines reach the window's log in
// batches, once per turn of the message loop: a log control rewrites its text on every append,
// and a large library announces itself with two events per game. Standard output gets them in
// the same batches too, except in a scripted walk, whose output is its evidence and goes out
// line by line (a step that hangs must still show how far it came).
var pendingLogLines = [];
var pendingPrintLines = [];
var logFlushSet = false;
function say(text) {
  if (host.scripted) host.print(text);
  else pendingPrintLines.push(text);
  if (logBox) pendingLogLines.push(text);
  if (!logFlushSet && (pendingPrintLines.length || pendingLogLines.length)) {
    logFlushSet = true;
    host.setTimeout(flushLog, 0);
  }
}
function flushLog() {
  logFlushSet = false;
  if (pendingPrintLines.length) {
    var printed = pendingPrintLines;
    pendingPrintLines = [];
    host.print(printed.join("\n"));
  }
  if (!logBox || pendingLogLines.length == 0) return;
  var lines = pendingLogLines;
  pendingLogLines = [];
  logBox.append(lines.join("\r\n"));
}

// "0x00000001" for S_FALSE, "0x80070057" for E_INVALIDARG.
function hex(hr) {
  var n = hr < 0 ? hr + 0x100000000 : hr;
  var digits = n.toString(16).toUpperCase();
  while (digits.length < 8) digits = "0" + digits;
  return "0x" + digits;
}

// Shows what a script sees of a VARIANT: strings quoted, objects as [object].
function show(value) {
  if (value === undefined) return "(nothing)";
  if (value === null) return "null";
  if (typeof value == "string") return "\"" + value + "\"";
  if (typeof value == "object" || typeof value == "unknown") return "[object]";
  return String(value);
}

// One step of the scripted walk: logs it and remembers a failure.
function expect(condition, what) {
  say((condition ? "  ok    " : "  FAIL  ") + what);
  if (!condition) walkFailures.push(what);
}

// Calls `method` on a component through host.call, which never throws: it returns the
// result and leaves the HRESULT in host.lastHr. Returns { hr, result }.
function invoke(component, name, method, param1, param2) {
  var result;
  if (param2 !== undefined) result = host.call(component, method, param1, param2);
  else if (param1 !== undefined) result = host.call(component, method, param1);
  else result = host.call(component, method);
  var hr = host.lastHr;
  var meaning = hr == 0 ? "S_OK" : hr == 1 ? "S_FALSE (no such method yet)" : "failed";
  say(name + ".call(\"" + method + "\") -> " + hex(hr) + " " + meaning + ", result " + show(result));
  if (hr < 0) showProblem(name + " could not do " + method + ": " + failureText(hr) + ".");
  return { hr: hr, result: result };
}

// Runs `steps` (functions) one after another from the message loop, as a person's clicks
// would, then ends the UI: exit value 0 when every expect() held, else 1. `progress` (a
// progress bar, or null) follows the walk.
// A step may return { until: function, timeoutMs: n, what: text }: the walk then waits (polling
// from the message loop, so events keep arriving) until `until()` holds or the time is up, and
// expects it to have held. With optional: true a wait that did not hold is a note (see skipStep).
function walk(steps, progress) {
  var next = 0;
  var began = new Date().getTime();
  if (strictWalk) say("strict walk: every step must run; only what this machine lacks may be left out");
  var runNextStep = function () {
    if (walkEndRequested) next = steps.length;
    if (next < steps.length) {
      say("step " + (next + 1) + " of " + steps.length);
      var wait = steps[next]();
      next++;
      if (progress) progress.value = Math.round(100 * next / steps.length);
      if (wait && wait.until) {
        var deadline = new Date().getTime() + (wait.timeoutMs || 10000);
        var poll = function () {
          var held = wait.until();
          if (!held && new Date().getTime() < deadline) {
            host.setTimeout(poll, 100);
            return;
          }
          // An optional wait (something only a run with the content server shows) is reported,
          // not failed, when it did not come, except in a strict walk.
          if (held || !wait.optional) expect(held, wait.what);
          else skipStep(wait.what + ": not seen in this run");
          host.setTimeout(runNextStep, 100);
        };
        host.setTimeout(poll, 100);
        return;
      }
      host.setTimeout(runNextStep, 100);
      return;
    }
    // The walk's time, for the benchmark that reads it from standard output.
    say("scripted walk time: " + (new Date().getTime() - began) + " ms for " + steps.length + " steps");
    if (machineLeftOut.length) say("scripted walk: left out for what this machine lacks: " + machineLeftOut.join("; "));
    say(walkFailures.length == 0 ? "scripted walk: everything went as expected"
                                 : "scripted walk: " + walkFailures.length + " step(s) failed");
    host.exit(walkFailures.length == 0 ? 0 : 1);
  };
  host.setTimeout(runNextStep, 100);
}
