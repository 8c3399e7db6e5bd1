// Deskara.dll's component created from the platform's JScript engine by both its ProgIDs, and
// driven through `call` as a skin drives it.
var byName = new ActiveXObject("Deskara.PCGameLogic");
ok(typeof byName === "object", "created by the version-independent ProgID");
var byVersion = new ActiveXObject("Deskara.PCGameLogic.1");
ok(typeof byVersion === "object", "created by the versioned ProgID");
eq(typeof byName.call("NOSUCHMETHOD"), "undefined", "an unknown method gives no result and no error");
eq(typeof byVersion.call("nosuchmethod", 1, "two"), "undefined", "whatever its parameters");
