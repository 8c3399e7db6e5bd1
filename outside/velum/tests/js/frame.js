// Engine test skin for the system's own components: creates the game box core and the PC game
// hall, connects their events through their type information and calls them with method names
// in mixed case. Prints "ok"/"not ok" lines; ends with 42 when every check held.
var failures = 0;
function check(condition, what) {
  host.print((condition ? "ok - " : "not ok - ") + what);
  if (!condition) failures++;
}

var events = [];
var core = host.create("Lumora.LumoraCore");
var hall = host.create("{5DE1DD06-F76B-4081-B0DD-56219A487050}");
check(core !== null, "LumoraCore is created by ProgID");
check(hall !== null, "PCGameLogic is created by CLSID");
check(host.connect(core, function (e, p1, p2) { events.push("core:" + e); }), "LumoraCore's events are connected");
check(host.connect(hall, function (e, p1, p2) { events.push("hall:" + e); }), "PCGameLogic's events are connected");

var names = ["nosuchmethod", "NoSuchMethod", "NOSUCHMETHOD"];
for (var i = 0; i < names.length; i++) {
  var result = host.call(core, names[i], 1, "two");
  check(host.lastHr === 1 && result === undefined, "call(\"" + names[i] + "\") gives S_FALSE and no result");
}
check(core.call("NoSuchMethod") === undefined, "a direct call of an unknown method returns nothing");
host.print("events seen: " + events.join());
host.exit(failures === 0 ? 42 : 1);
