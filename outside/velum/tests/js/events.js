// Engine test skin: drives the test component (VelumTestComponent.dll) through host.create,
// host.connect, direct calls and host.call, then the timers, files and window controls. Once
// the window's title ends in "ready", the test process selects a list item, posts message
// 1026 and clicks "Finish". Prints "ok"/"not ok" lines; ends with 42 when every check held.
var failures = 0;
function check(condition, what) {
  host.print((condition ? "ok - " : "not ok - ") + what);
  if (!condition) failures++;
}

check(host.scripted === true, "the run is scripted");
host.title = "Velum events test";
check(host.title === "Velum events test", "the title can be set and read");

// Components and their events, the same for a late-bound component and a dual one (which
// host.call reaches through its v-table, and direct calls through its type information).
check(host.create("VelumTest.NoSuchComponent") === null, "an unknown ProgID gives null");
check(host.create("{00000000-0000-0000-0000-00000000BAD1}") === null, "an unregistered CLSID gives null");
check(host.create("{not a guid") === null, "a malformed CLSID gives null");
check(host.create("{7B3E5A10-2C4D-4E8F-9A1B-3C5D7E9F1A2B}") !== null, "a component is created by CLSID");

var seen = {};  // events received, by ProgID
function exercise(progId) {
  var events = seen[progId] = [];
  var component = host.create(progId);
  check(component !== null, progId + ": created by ProgID");
  if (component === null) return;
  check(host.connect(component, function (name, p1, p2) { events.push(name + "/" + p1 + "/" + p2); }),
        progId + ": a script function is connected to its events");
  check(component.call("echo", "a", 5) === "a", progId + ": a direct call returns the component's result");
  check(events.join() === "Echo/a/5", progId + ": an event raised during a call arrives before it returns");
  component.call("eCHo", "b");
  check(events[1] === "Echo/b/undefined", progId + ": a parameter left out arrives empty (" + events[1] + ")");
  check(host.call(component, "Echo", "c", 2.5) === "c" && host.lastHr === 0, progId + ": host.call returns the result, lastHr S_OK");
  check(events[2] === "Echo/c/2.5", progId + ": host.call passes both parameters (" + events[2] + ")");
  host.call(component, "echo", true);
  check(events[3] === "Echo/true/undefined", progId + ": host.call leaves out what the script left out (" + events[3] + ")");
  check(host.call(component, "nosuch") === undefined && host.lastHr === 1, progId + ": an unknown method gives S_FALSE");
  host.call(component, "fail");
  check(host.lastHr === -2147024809, progId + ": a failure's HRESULT is kept in lastHr");
  var threw = false;
  try { component.call("FAIL"); } catch (e) { threw = true; }
  check(threw, progId + ": a failing direct call throws in the script");
  component.call("later", "x", 1);
  check(events.length === 4, progId + ": an event raised later is not delivered during the call");
}
exercise("VelumTest.Component");
exercise("VelumTest.Dual");

// Files of the skin package.
check(host.readFile("data.txt") === "Gr\u00fc\u00dfe\n", "a skin file is read as UTF-8 text");
check(host.readFile("DATA.TXT") === host.readFile("data.txt"), "skin file names ignore case");
check(host.readFile("missing.txt") === null, "a missing skin file gives null");

// Timers.
var order = [];
host.setTimeout(function () { order.push("once"); }, 30);
var ticks = 0;
var interval = host.setInterval(function () { ticks++; if (ticks === 3) host.clearTimer(interval); }, 10);
var cancelled = host.setTimeout(function () { order.push("cancelled"); }, 20);
host.clearTimer(cancelled);
host.setTimeout(controls, 400);

var selected = "", message = "";
function controls() {
  for (var progId in seen) {
    check(seen[progId][4] === "Later/x/1", progId + ": an event raised later arrives through the message loop");
  }
  check(order.join() === "once", "a timer fires once; a cleared timer never");
  check(ticks === 3, "an interval repeats until it is cleared");

  var list = host.addList(10, 10, 200, 100, function (index, text) { selected = index + ":" + text; });
  check(list.add("first") === 0 && list.add("second") === 1 && list.count === 2, "list items are added");
  list.selected = 0;
  check(list.selected === 0 && list.itemText(1) === "second", "the list selection and items can be read");
  var label = host.addLabel("label", 220, 10, 200, 20);
  label.text = "changed";
  check(label.text === "changed", "a label's text can be changed");
  var bar = host.addProgress(220, 40, 200, 16);
  bar.max = 10;
  bar.value = 4;
  check(bar.value === 4 && bar.max === 10, "a progress bar keeps its position and range");
  var log = host.addLog(10, 120, 410, 100);
  log.append("one");
  log.append(2);
  check(log.text === "one\r\n2", "a log appends lines");
  var threwOnWrongMember = false;
  try { label.append("x"); } catch (e) { threwOnWrongMember = true; }
  check(threwOnWrongMember, "a member a control does not have is a script error");
  host.onMessage(1026, function (wParam, lParam) { message = wParam + "," + lParam; });
  host.addButton("Finish", 10, 230, 80, 24, finish);
  host.title = "Velum events test ready";
}

function finish() {
  check(selected === "1:second", "a list selection calls onselect with index and text (" + selected + ")");
  check(message === "7,9", "a window message reaches its handler with wParam and lParam (" + message + ")");
  host.exit(failures === 0 ? 42 : 1);
}
