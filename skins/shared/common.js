// Helpers shared by the demo skins' scripts (packed into every skin package): a log that goes
// both to the window and to standard output, HRESULT formatting, calls that report their
// HRESULT, and the scripted walk with its checklist.

var logBox = null;          // the window's log control, once main.js has made it
var walkFailures = [];      // what went wrong on the scripted walk
var featureSteps = [];      // walk steps of the features, run between INIT and UNINIT
var eventListeners = [];    // feature scripts' event handlers: function (source, event, p1, p2)

var closingSteps = [];      // feature steps that must come after every other feature's
var walkEndRequested = false; // a step asked to end the walk now (see endWalk)

var contentServerUp = false; // the maker's servers (the demo's content server) answered

// A feature's script (walk_<feature>.js, listed in the skin file before main.js) adds its part of
// the scripted walk here; the steps run in the order the scripts are listed, after the core's own.
// Steps that need the maker's servers pass { needsContentServer: true }: a run without the
// content server (the engine's own tests run the walk too) reports them as skipped. Steps that
// end the game box's run (handing it to the update program) pass { closing: true }: they run
// after every feature's steps, right before UNINIT.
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
    say("  --    skipped: this run has no content server");
    return undefined;
  };
}

// A feature's script sees every component event through this, as main.js does.
function addEventListener(listener) { eventListeners.push(listener); }

// Writes one line to the window's log and to standard output.
function say(text) {
  if (logBox) logBox.append(text);
  host.print(text);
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
  return { hr: hr, result: result };
}

// Runs `steps` (functions) one after another from the message loop, as a person's clicks
// would, then ends the UI: exit value 0 when every expect() held, else 1. `progress` (a
// progress bar, or null) follows the walk.
// A step may return { until: function, timeoutMs: n, what: text }: the walk then waits (polling
// from the message loop, so events keep arriving) until `until()` holds or the time is up, and
// expects it to have held.
function walk(steps, progress) {
  var next = 0;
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
          // not failed, when it did not come.
          if (held || !wait.optional) expect(held, wait.what);
          else say("  --    " + wait.what + ": not seen in this run (no content server)");
          host.setTimeout(runNextStep, 100);
        };
        host.setTimeout(poll, 100);
        return;
      }
      host.setTimeout(runNextStep, 100);
      return;
    }
    say(walkFailures.length == 0 ? "scripted walk: everything went as expected"
                                 : "scripted walk: " + walkFailures.length + " step(s) failed");
    host.exit(walkFailures.length == 0 ? 0 : 1);
  };
  host.setTimeout(runNextStep, 100);
}
