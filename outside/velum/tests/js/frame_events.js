// Engine test skin for a component built on the system's component frame (the frame's own
// test component): method names in mixed case reach the same handler, and the events it
// raises reach the script. Prints "ok"/"not ok" lines; ends with 42 when every check held.
var failures = 0;
function check(condition, what) {
  host.print((condition ? "ok - " : "not ok - ") + what);
  if (!condition) failures++;
}

var events = [];
var component = host.create("{535FD692-2C16-41DA-8A7A-ACE9642CAD38}");  // FrameTestObject
check(component !== null, "the frame-based component is created by CLSID");
check(host.connect(component, function (name, p1, p2) { events.push(name + "/" + p1 + "/" + p2); }),
      "its events are connected");

// INIT answers how often it was called, so one counter shows that all three names reach it.
var counts = [host.call(component, "init"), host.call(component, "Init"), component.call("INIT")];
check(counts.join() === "1,2,3", "init, Init and INIT reach the same handler (" + counts.join() + ")");
host.call(component, "INIT ");
check(host.lastHr === 1, "a name with a trailing blank is unknown: S_FALSE");

component.call("fire", "Ping");
check(events[0] === "Ping/undefined/undefined", "an event without data arrives with empty parameters (" + events[0] + ")");
host.call(component, "FireData", "x", 7);
check(events[1] === "Data/x/7", "an event's parameters arrive in order (" + events[1] + ")");
host.exit(failures === 0 ? 42 : 1);
