// The demo's main skin: the game box window. It creates the game box core (LumoraCore) and
// the PC game hall (PCGameLogic), listens to their events and shows every call it makes and
// every event it receives. With QORVIN_DEMO_SCRIPTED=1 it walks a fixed path without a
// person at the screen and ends with exit value 0 only when every step went as expected.

// ---- the window -------------------------------------------------------------------------
host.addLabel("Qorvin game box: demo skin", 12, 10, 400, 20);
var components = host.addList(12, 36, 220, 120);
var progress = host.addProgress(12, 166, 220, 16);
logBox = host.addLog(244, 36, 464, 452);
host.addButton("INIT", 12, 196, 104, 28, function () { initAll(); });
host.addButton("UNINIT", 128, 196, 104, 28, function () { uninitAll(); });
host.addButton("Close", 12, 460, 104, 28, function () { closeSkin(0); });
// What the game box core tells about itself and what the servers sent.
var peerIdLabel = host.addLabel("Peer id: (after INIT)", 12, 236, 220, 20);
var versionLabel = host.addLabel("Version: (after INIT)", 12, 260, 220, 20);
var serverCfgLabel = host.addLabel("Server configuration: (five seconds after INIT)", 12, 284, 220, 160);
var serverCfgText = null;  // the ServerCfg event's text, once it came

// ---- the components ---------------------------------------------------------------------
// Components are created by class identifier (their ProgIDs would do as well).
var LUMORA_CORE = "{BE814092-6B59-4308-ABCB-D9625644A4AC}";   // Lumora.LumoraCore
var PC_GAME_LOGIC = "{5DE1DD06-F76B-4081-B0DD-56219A487050}"; // Deskara.PCGameLogic
var core = null;  // the game box core
var hall = null;  // the PC game hall

// Every component's Notify events arrive here, with the component's name bound first.
function onEvent(source, event, param1, param2) {
  say("event from " + source + ": " + event + "(" + show(param1) + ", " + show(param2) + ")");
  for (var i = 0; i < eventListeners.length; i++) eventListeners[i](source, event, param1, param2);
  // A second start of Qorvin.exe asks the running box to come forward.
  if (event == "ActivateMainWnd") host.bringToFront();
  // The server configuration script, fetched by the core after INIT.
  if (source == "LumoraCore" && event == "ServerCfg") {
    serverCfgText = String(param1);
    contentServerUp = true;
    serverCfgLabel.text = "Server configuration:\n" + serverCfgText;
  }
}

// Shows the core's peer id and version; returns them.
function showCoreIdentity() {
  if (!core) return { peerId: "", version: "" };
  var peerId = invoke(core, "LumoraCore", "GETPEERID").result;
  var version = invoke(core, "LumoraCore", "GETVERSIONSTRING").result;
  peerIdLabel.text = "Peer id: " + peerId;
  versionLabel.text = "Version: " + version;
  return { peerId: String(peerId), version: String(version) };
}

function createComponent(classId, name) {
  var component = host.create(classId);
  if (component === null) {
    say(name + " " + classId + " cannot be created: is it registered?");
    components.add(name + ": missing");
    return null;
  }
  var connected = host.connect(component, function (event, param1, param2) {
    onEvent(name, event, param1, param2);
  });
  say(name + " created" + (connected ? ", events connected" : ", but its events cannot be connected"));
  components.add(name + (connected ? ": running" : ": no events"));
  return connected ? component : null;
}

function initAll() {
  var ok = true;
  if (core) ok = invoke(core, "LumoraCore", "INIT", 0).hr >= 0 && ok;
  showCoreIdentity();
  if (hall) ok = invoke(hall, "PCGameLogic", "INIT").hr >= 0 && ok;
  return ok;
}

function uninitAll() {
  var ok = true;
  if (hall) ok = invoke(hall, "PCGameLogic", "UNINIT").hr >= 0 && ok;
  if (core) ok = invoke(core, "LumoraCore", "UNINIT").hr >= 0 && ok;
  return ok;
}

function closeSkin(exitValue) {
  uninitAll();
  host.exit(exitValue);
}

// Closing the window is the same as the Close button.
host.onClose = function () { closeSkin(0); };

// ---- start ------------------------------------------------------------------------------
say("Velum demo skin " + host.skinPath);
core = createComponent(LUMORA_CORE, "LumoraCore");
hall = createComponent(PC_GAME_LOGIC, "PCGameLogic");

if (host.scripted) {
  // The scripted walk (see walk() in common.js).
  walk([
    function () {
      expect(core !== null, "LumoraCore created and connected");
      expect(hall !== null, "PCGameLogic created and connected");
    },
    function () { expect(initAll(), "INIT answered without failure"); },
    function () {
      if (core) {
        var lower = invoke(core, "LumoraCore", "nosuchmethod").hr;
        var mixed = invoke(core, "LumoraCore", "NoSuchMethod").hr;
        expect(lower == 1 && mixed == 1, "an unknown method gives S_FALSE in any case");
      }
    },
    function () {
      var identity = showCoreIdentity();
      expect(/^[0-9A-Za-z]{1,31}Z$/.test(identity.peerId) || identity.peerId == "0000000000000000",
             "GETPEERID gives a peer id (" + identity.peerId + ")");
      expect(/^\d+\.\d+\.\d+\.\d+$/.test(identity.version), "GETVERSIONSTRING gives four numbers (" + identity.version + ")");
      if (core) expect(invoke(core, "LumoraCore", "CHANGESTOREPATH", 1, 2).hr == -2147024809,
                       "CHANGESTOREPATH with numbers gives E_INVALIDARG");
    },
    function () {
      return { until: function () { return serverCfgText !== null; }, timeoutMs: 20000, optional: true,
               what: "the server configuration arrived (ServerCfg) and is shown" };
    },
    function () {
      if (serverCfgText !== null)
        expect(serverCfgText.indexOf("ServerCfg") >= 0, "the server configuration is the demo's script");
      if (core) expect(invoke(core, "LumoraCore", "ADDSTAT", "500", "u3=demo").hr == 0, "ADDSTAT queues a statistic");
    }
  ].concat(featureSteps).concat(closingSteps).concat([
    function () { expect(uninitAll(), "UNINIT answered without failure"); },
    function () {
      // The end statistic leaves on the sender's thread; give it a moment before the process ends.
      var until = new Date().getTime() + 1500;
      return { until: function () { return new Date().getTime() >= until; }, timeoutMs: 3000,
               what: "the statistics sender had time to send the end statistic" };
    }
  ]), progress);
} else {
  initAll();
  progress.value = 100;
}
