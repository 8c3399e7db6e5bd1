// Lumora.dll's component created from the platform's JScript engine by both its ProgIDs, and
// driven through `call` as a skin drives it.
var byName = new ActiveXObject("Lumora.LumoraCore");
ok(typeof byName === "object", "created by the version-independent ProgID");
var byVersion = new ActiveXObject("Lumora.LumoraCore.1");
ok(typeof byVersion === "object", "created by the versioned ProgID");
eq(typeof byName.call("NOSUCHMETHOD"), "undefined", "an unknown method gives no result and no error");
eq(typeof byVersion.call("nosuchmethod", 1, "two"), "undefined", "whatever its parameters");

// The core's own methods through the registered DLL: the product version of its version
// resource (not the file version) and the type rules of the methods that take strings.
eq(byName.call("GETVERSIONSTRING"), "2.1.0.0", "GETVERSIONSTRING gives the product version");
var peerId = byName.call("GETPEERID");
ok(typeof peerId === "string" && peerId.length >= 16, "GETPEERID gives a peer id: " + peerId);
var E_INVALIDARG = 0x80070057 - 0x100000000;
function failureOf(method, p1, p2) {
  try {
    byName.call(method, p1, p2);
  } catch (e) {
    return e.number;
  }
  return 0;
}
eq(failureOf("CHANGESTOREPATH", 1, "b"), E_INVALIDARG, "CHANGESTOREPATH with a number fails with E_INVALIDARG");
eq(failureOf("ADDSTAT", 500, ""), E_INVALIDARG, "ADDSTAT with a number fails with E_INVALIDARG");
eq(failureOf("FEEDBACK", "text", 1), E_INVALIDARG, "FEEDBACK with a number fails with E_INVALIDARG");
eq(failureOf("ADDSTAT", "500", ""), 0, "ADDSTAT with two strings succeeds");
eq(failureOf("LOADDLL", "..\\no_such_library.dll"), 0, "LOADDLL of a missing library raises no exception");
